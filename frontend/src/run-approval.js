// The user's approval of an unconfined command run. Such a run has the user's full permissions,
// so it starts only with a proof that the user allowed that exact command line on its card: the
// card shows the command as it will run, and on Allow the page sends the proof with the call. The
// proof's token is "sha256:" and the hex SHA-256 of the command line with its surrounding white
// space trimmed, as the back end computes it for the command it is about to run; a token for any
// other line is refused there.

import {argsOf} from './tool-view.js';

// The tools that never run without the approval of their exact command, whatever the agent's
// binding says about approvals.
export const APPROVED_COMMAND_TOOLS = new Set(['shell_run_privileged']);

const EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

// The command line the call would run, trimmed, or null when it names none.
export function commandOf(call) {
  const command = argsOf(call && call.arguments).command;
  if (typeof command !== 'string') return null;
  const trimmed = command.replace(EDGE_SPACE, '');
  return trimmed ? trimmed : null;
}

export async function approvalToken(command, subtle = globalThis.crypto && globalThis.crypto.subtle) {
  if (!subtle) throw new Error('this page cannot compute the approval of a command (no SHA-256)');
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(command.replace(EDGE_SPACE, '')));
  return 'sha256:' + [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The proof the call carries once the user allowed `command` on its card.
export async function approvalProof(command, now = new Date()) {
  return {approved_by: 'user', approved_at: now.toISOString(), approval_token: await approvalToken(command)};
}
