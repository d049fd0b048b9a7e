// The user's approval of a call that runs only with the user's proof: a command run with the
// user's full permissions, or a capture of the screen that is sent to the model. The card shows
// what will run, and on Allow the page sends the proof with the call. For a command the proof's
// token is "sha256:" and the hex SHA-256 of the command line with its surrounding white space
// trimmed, followed, for each added environment variable in byte order of the names, by a NUL and
// "NAME=value", and (for the editor's shell_run_privileged) by two NULs and the working folder the
// call names, trimmed. The back end computes the same for the command it is about to run; a token
// for any other line, environment or folder is refused there.

import {argsOf} from './tool-view.js';

const EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

// The command line the call would run, trimmed, or null when it names none.
export function commandOf(call) {
  const command = argsOf(call && call.arguments).command;
  if (typeof command !== 'string') return null;
  const trimmed = command.replace(EDGE_SPACE, '');
  return trimmed ? trimmed : null;
}

// The environment a desktop run_command call adds, as [name, value] pairs in byte order of the
// names (code point order is UTF-8 byte order; the default sort of UTF-16 units is not).
export function envOf(call) {
  const env = argsOf(call && call.arguments).env;
  if (!env || typeof env !== 'object' || Array.isArray(env)) return [];
  const byCodePoint = (a, b) => {
    const x = [...a].map((c) => c.codePointAt(0));
    const y = [...b].map((c) => c.codePointAt(0));
    for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
    return x.length - y.length;
  };
  return Object.keys(env).sort(byCodePoint).map((name) => [name, String(env[name])]);
}

// The working folder a call names, trimmed, or null when it names none (the workspace's own).
export function folderOf(call) {
  const cwd = argsOf(call && call.arguments).cwd;
  if (typeof cwd !== 'string') return null;
  const trimmed = cwd.replace(EDGE_SPACE, '');
  return trimmed ? trimmed : null;
}

// The tools that never run without the user's proof, whatever the agent's binding says about
// approvals: for each, what its card shows (undefined: the call's own view is enough) and the
// text whose digest is the proof's token (null: the proof carries none). An unconfined run of the
// editor also names its folder (`folder`: the call's, or null for the workspace's own), which the
// card shows beside the note that its .ssh check is only a hint.
export const PROOF_TOOLS = {
  shell_run_privileged: (call) => {
    const command = commandOf(call);
    const env = envOf(call).map(([name, value]) => `${name}=${value}`);
    const folder = folderOf(call);
    return {shown: command === null ? null : [...env, command].join('\n'), folder,
      token: command === null ? null : [command, ...env].join('\0') + (folder === null ? '' : `\0\0${folder}`)};
  },
  run_command: (call) => {
    const command = commandOf(call);
    const env = envOf(call).map(([name, value]) => `${name}=${value}`);
    return {shown: command === null ? null : [...env, command].join('\n'),
      token: command === null ? null : [command, ...env].join('\0')};
  },
  take_screenshot: () => ({shown: undefined, token: null}),
};

async function digestToken(text, subtle) {
  if (!subtle) throw new Error('this page cannot compute the approval of a command (no SHA-256)');
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
  return 'sha256:' + [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export async function approvalToken(command, subtle = globalThis.crypto && globalThis.crypto.subtle) {
  return digestToken(command.replace(EDGE_SPACE, ''), subtle);
}

// The proof the call carries once the user allowed it on its card (`token`: PROOF_TOOLS' text).
export async function approvalProof(token, now = new Date(), subtle = globalThis.crypto && globalThis.crypto.subtle) {
  const proof = {approved_by: 'user', approved_at: now.toISOString()};
  return token === null ? proof : {...proof, approval_token: await digestToken(token, subtle)};
}
