// Paints a streamed answer into one element of its own, outside the framework's diff: a delta
// changes the run, the run asks for one animation frame, and that frame paints every delta that
// arrived since the last one. The message list around it is never rendered again for a delta.
//
// Each painted delta is recorded as a performance measure "qm:delta-paint" from its arrival to
// the frame that painted it, so the end-to-end harness can read the delays from the page.

import {STOPPABLE_TOOLS, liveRun, runStatus, statusText} from './run-cards.js';
import {callOutcome, callView, cardOpen, cardKey, fillToolDetail, parsedResult, rememberCard, toolTitle} from './tool-view.js';
import {answerLayout, roundOf, waitView} from './chat.js';
import {MEDIA_TOOLS, liveMedia, mediaProgress} from './media-cards.js';

// The card texts of a painter given none (the screens give them in the interface language).
const DETAIL_TEXTS = Object.freeze({path: 'Path:', denied: () => 'Refused by the sandbox.', whole: 'The whole content it writes:',
  unchanged: (n) => `⋯ ${n} unchanged lines`, more: (n) => `… ${n} more lines`});

// The status lines of a command run's card, likewise.
const RUN_TEXTS = Object.freeze({running: (time) => `running… ${time}`, exit: (code, time) => `exit code ${code} · ${time}`,
  budget: (time, limit) => `killed: it ran over its time budget${limit ? ` of ${limit} s` : ''} · ${time}`,
  stopped: (time) => `stopped by you · ${time}`, signal: (time) => `ended by a signal · ${time}`});

const frame = (cb) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(() => cb(performance.now()), 16));
const cancelFrame = (id) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id));

export class StreamPainter {
  // `host` is an empty element the painter owns; `render(text)` turns Markdown into sanitised HTML;
  // `texts` gives the painter's labels ({thinking, tool, failed, ask, askEdit, askCommand, askFolder(folder),
  // askFolderRoot, askSshHint, allow, deny, stop,
  // run: the status lines of a command run (RUN_TEXTS),
  // usage(run), stopped, error(message), waiting, detail: the texts of fillToolDetail});
  // `beforePaint()` and `afterPaint(state)` run around each painted frame (the view keeps the
  // newest line in sight with them). Optional texts: title({action, what, done} | {text}) for a
  // card's title in words, describe(name) for a tool's description, deniedByYou, details,
  // waitReason(reason), waitNext({next, of, seconds}), waitTrying({next, of}), stopWaiting.
  // `reveal(card)` brings a card that asks the user into view (after the frame's own scrolling);
  // `onStopWaiting()` is the wait's "Stop waiting".
  constructor(host, render, texts, {beforePaint, afterPaint, reveal, onStopWaiting} = {}) {
    this.beforePaint = beforePaint;
    this.afterPaint = afterPaint;
    this.reveal = reveal || ((el) => { if (typeof el.scrollIntoView === 'function') el.scrollIntoView({block: 'center'}); });
    this.onStopWaiting = onStopWaiting || null;
    this.toReveal = null;
    this.ticker = 0;
    this.host = host;
    this.render = render;
    this.texts = texts;
    this.run = null;
    this.scheduled = 0;
    this.paintedText = null;
    this.paintedThinking = null;
    const doc = host.ownerDocument;
    this.root = doc.createElement('div');
    this.root.className = 'message role-assistant streaming';
    this.phase = doc.createElement('p');
    this.phase.className = 'muted small phase';
    this.thinking = doc.createElement('details');
    this.thinking.className = 'thinking';
    const summary = doc.createElement('summary');
    summary.textContent = texts.thinking;
    this.thinkingText = doc.createElement('div');
    this.thinkingText.className = 'thinking-text';
    this.thinking.append(summary, this.thinkingText);
    // The cards in the order the model acted: each round's words, then the calls it made.
    this.tools = doc.createElement('div');
    this.tools.className = 'tool-cards';
    this.cards = [];
    this.leads = new Map();  // round -> its words before its cards
    this.paintedLeads = new Map();
    this.body = doc.createElement('div');
    this.body.className = 'message-body';
    this.footer = doc.createElement('p');
    this.footer.className = 'muted small usage';
    // While the turn waits for the provider: why, which attempt comes and when, and a way out.
    this.waitStop = doc.createElement('button');
    this.waitStop.type = 'button';
    this.waitStop.className = 'wait-stop';
    this.waitStop.hidden = true;
    this.waitStop.textContent = texts.stopWaiting ?? 'Stop waiting';
    this.waitStop.addEventListener('click', () => { if (this.onStopWaiting) this.onStopWaiting(); });
    this.root.append(this.phase, this.waitStop, this.thinking, this.tools, this.body, this.footer);
    this.root.setAttribute('aria-busy', 'true');
    host.append(this.root);
  }

  attach(run) {
    this.detach();
    this.run = run;
    this.paintedText = null;
    this.paintedThinking = null;
    run.onChange = () => this.schedule();
    this.paint(performance.now());
  }

  detach() {
    if (this.run && this.run.onChange) this.run.onChange = null;
    this.run = null;
    if (this.scheduled) cancelFrame(this.scheduled);
    this.scheduled = 0;
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = frame((at) => {
      this.scheduled = 0;
      this.paint(at);
    });
  }

  paint(at) {
    const run = this.run;
    if (!run) return;
    const state = this.beforePaint ? this.beforePaint() : undefined;
    const layout = answerLayout(run);
    if (layout.body !== this.paintedText) {
      this.body.innerHTML = this.render(layout.body);
      this.paintedText = layout.body;
    }
    if (run.thinking !== this.paintedThinking) {
      this.thinkingText.textContent = run.thinking;
      this.thinking.hidden = !run.thinking;
      this.paintedThinking = run.thinking;
    }
    this.paintTools(run.tools);
    // The local lane's phase while it prepares, or, while the back end waits to ask the provider
    // again, that the turn waits for it.
    const waiting = !!run.waiting && !run.finished;
    this.phase.hidden = !((run.phase && !run.finished) || waiting);
    if (waiting) this.phase.textContent = this.waitText(run.waiting, at);
    else if (!this.phase.hidden) this.phase.textContent = this.phaseText(run.phase);
    if (run.phase && !run.finished) this.root.dataset.phase = run.phase.phase;
    else delete this.root.dataset.phase;
    this.root.classList.toggle('waiting', waiting);
    // Which failed attempt the wait follows, for the styles and the window's checks.
    if (waiting) this.root.dataset.retryAttempt = String(run.waiting.attempt);
    else delete this.root.dataset.retryAttempt;
    if (waiting && run.waiting.reason) this.root.dataset.waitReason = run.waiting.reason;
    else delete this.root.dataset.waitReason;
    this.waitStop.hidden = !waiting || !this.onStopWaiting;
    // The countdown goes on while nothing arrives (a wait without a reason shows none).
    const counting = waiting && !!run.waiting.reason;
    if (counting && !this.ticker) this.ticker = setInterval(() => this.schedule(), 1000);
    else if (!counting && this.ticker) { clearInterval(this.ticker); this.ticker = 0; }
    const notes = [];
    if (run.usage) notes.push(this.texts.usage(run));
    if (run.stopped) notes.push(this.texts.stopped);
    else if (run.error) notes.push(this.texts.error(run.error.message || run.error.code));
    if (run.notice) notes.push(run.notice);
    this.footer.textContent = notes.join(' · ');
    this.footer.classList.toggle('error', !!run.error && !run.stopped);
    const busy = !run.finished || run.tools.some((c) => c.running || c.awaiting);
    this.root.setAttribute('aria-busy', busy ? 'true' : 'false');
    // The delays, measured in the frame that painted them.
    const now = performance.now();
    for (const arrived of run.pending) {
      if (typeof performance.measure === 'function') {
        try { performance.measure('qm:delta-paint', {start: arrived, end: Math.max(arrived, now)}); } catch { /* older engines */ }
      }
    }
    run.pending.length = 0;
    if (this.afterPaint) this.afterPaint(state);
    if (this.toReveal) {
      const card = this.toReveal;
      this.toReveal = null;
      this.reveal(card);
    }
  }

  // The phase in the page's words when its texts give them, else as the back end names it.
  phaseText(phase) {
    const said = this.texts.phase ? this.texts.phase(phase) : null;
    return said || phase.phase + (phase.progress != null ? ` ${phase.progress}%` : '');
  }

  // The wait in words: its reason, then the attempt that comes and the seconds to it. A back end
  // that names no reason is said to wait, no more.
  waitText(waiting, at) {
    const view = waitView(waiting, at ?? performance.now());
    const t = this.texts;
    if (!view.reason || !t.waitReason) return t.waiting ?? '…';
    const next = view.of === null ? '' : view.seconds > 0 ? t.waitNext(view) : t.waitTrying(view);
    return `${t.waitReason(view.reason)} ${next}`.trim();
  }

  // One card per call: its name, what it touches (path, read preview, diff, a refusal of the
  // sandbox), its arguments and, once it ran, its result, all as plain text (names, arguments
  // and results come from the model and the tools: never markup).
  paintTools(tools) {
    const doc = this.tools.ownerDocument;
    while (this.cards.length < tools.length) {
      const card = doc.createElement('details');
      card.className = 'tool-card';
      const call = tools[this.cards.length];
      card.dataset.key = cardKey(this.run ? this.run.sessionId : '', call.id, this.cards.length);
      card.open = cardOpen(card.dataset.key, false);
      // A toggle by the user is kept (one made by the painter is remembered the same way).
      card.addEventListener('toggle', () => rememberCard(card.dataset.key, card.open));
      const title = doc.createElement('summary');
      const detail = doc.createElement('div');
      detail.className = 'tool-detail';
      // The call's raw arguments and answer, behind a toggle of their own.
      const raw = doc.createElement('details');
      raw.className = 'tool-raw';
      const rawTitle = doc.createElement('summary');
      rawTitle.className = 'small muted';
      rawTitle.textContent = this.texts.details ?? 'Details';
      const rawName = doc.createElement('p');
      rawName.className = 'tool-name small muted';
      rawName.textContent = call.name;
      const args = doc.createElement('pre');
      args.className = 'tool-args';
      const result = doc.createElement('pre');
      result.className = 'tool-result';
      result.hidden = true;
      raw.append(rawTitle, rawName, args, result);
      // The question of a call that needs the user's approval.
      const ask = doc.createElement('div');
      ask.className = 'tool-ask';
      ask.hidden = true;
      const question = doc.createElement('span');
      question.textContent = this.texts.ask ?? 'Allow this call?';
      const index = this.cards.length;
      const button = (label, yes, cls) => {
        const b = doc.createElement('button');
        b.type = 'button';
        b.className = cls;
        b.textContent = label;
        b.addEventListener('click', () => {
          const call = this.run && this.run.tools[index];
          if (call && call.decide) call.decide(yes);
        });
        return b;
      };
      // The exact command line a call runs with the user's full permissions, as it will run.
      const command = doc.createElement('pre');
      command.className = 'tool-command';
      command.hidden = true;
      // Beside an unconfined run of the editor: the folder it runs in, and what guards it.
      const note = doc.createElement('p');
      note.className = 'tool-ask-note';
      note.hidden = true;
      ask.append(question, command, note, button(this.texts.allow ?? 'Allow', true, 'primary tool-allow'),
        button(this.texts.deny ?? 'Deny', false, 'tool-deny'));
      // A command run's live part: its output as it streams, its status line and its Stop.
      const live = doc.createElement('div');
      live.className = 'run-live';
      live.hidden = true;
      const output = doc.createElement('pre');
      output.className = 'run-output';
      const status = doc.createElement('span');
      status.className = 'run-status small';
      const stop = doc.createElement('button');
      stop.type = 'button';
      stop.className = 'run-stop';
      stop.textContent = this.texts.stop ?? 'Stop';
      stop.addEventListener('click', () => {
        const call = this.run && this.run.tools[index];
        if (call && call.stop) call.stop();
      });
      live.append(output, status, stop);
      card.append(title, detail, ask, live, raw);
      // The first card of a round follows what the model said in that round.
      const round = this.run ? roundOf(this.run, this.cards.length) : 0;
      if (!this.leads.has(round)) {
        const lead = doc.createElement('div');
        lead.className = 'round-text';
        lead.dataset.round = String(round);
        lead.hidden = true;
        this.leads.set(round, lead);
        this.tools.append(lead);
      }
      this.cards.push(card);
      this.tools.append(card);
    }
    const layout = this.run ? answerLayout(this.run) : {leads: new Map()};
    for (const [round, lead] of this.leads) {
      const text = layout.leads.get(round) || '';
      if (this.paintedLeads.get(round) === text) continue;
      this.paintedLeads.set(round, text);
      lead.innerHTML = this.render(text);
      lead.hidden = !text;
    }
    tools.forEach((call, i) => {
      const card = this.cards[i];
      const [title, detail, ask, live, raw] = card.children;
      const [, rawName, args, result] = raw.children;
      if (rawName.textContent !== call.name) rawName.textContent = call.name;
      // A call that waits for the user's answer is open and brought into view, once per question.
      if (call.awaiting && card.dataset.asking !== '1') {
        card.dataset.asking = '1';
        card.open = true;
        this.toReveal = card;
      } else if (!call.awaiting) delete card.dataset.asking;
      ask.hidden = !call.awaiting;
      const question = call.proposal ? (this.texts.askEdit ?? this.texts.ask)
        : call.command !== undefined ? (this.texts.askCommand ?? 'Run this command with your full permissions?')
          : (this.texts.ask ?? 'Allow this call?');
      if (ask.firstChild.textContent !== question) ask.firstChild.textContent = question;
      const command = ask.children[1];
      command.hidden = call.command === undefined;
      const line = call.command ?? '';
      if (command.textContent !== line) command.textContent = line;
      const note = ask.children[2];
      note.hidden = call.folder === undefined;
      const noted = call.folder === undefined ? '' : `${call.folder === null
        ? (this.texts.askFolderRoot ?? 'Runs in the workspace folder.')
        : (this.texts.askFolder ? this.texts.askFolder(call.folder) : `Runs in the folder ${call.folder}.`)} ${
        this.texts.askSshHint ?? 'The check of this command for .ssh paths is a hint, not a wall: your approval of '
          + 'exactly this command, its environment and its folder is what guards it.'}`;
      if (note.textContent !== noted) note.textContent = noted;
      fillToolDetail(detail, callView(call.name, call.args, call.result ? call.result.content : null,
        {proposal: call.proposal, failed: !!(call.result && call.result.error)}), this.texts.detail ?? DETAIL_TEXTS);
      const outcome = callOutcome(call.result);
      const failed = outcome === 'denied' ? ` · ${this.texts.deniedByYou ?? 'denied by you'}`
        : outcome === 'failed' || outcome === 'stopped' ? ` · ${this.texts.failed ?? 'failed'}` : '';
      const running = !(call.done && !call.running);
      const text = this.texts.title
        ? `${this.texts.title(toolTitle(call.name, call.args, {done: !running && !!call.result, outcome, asking: !!call.awaiting,
          description: this.texts.describe ? this.texts.describe(call.name) : null}))}${failed}`
        : `${this.texts.tool} ${call.name}${running ? ' …' : ''}${failed}`;
      if (title.textContent !== text) title.textContent = text;
      card.dataset.outcome = outcome ?? (call.awaiting ? 'asking' : 'running');
      if (args.textContent !== call.args) args.textContent = call.args;
      const content = call.result ? String(call.result.content ?? '') : '';
      if (result.textContent !== content) result.textContent = content;
      result.hidden = !call.result;
      if (STOPPABLE_TOOLS.has(call.name)) result.hidden = this.paintRun(live, call) || result.hidden;
      if (MEDIA_TOOLS.has(call.name)) this.paintMedia(live, call);
      card.classList.toggle('failed', outcome === 'failed' || outcome === 'stopped');
      card.classList.toggle('denied', outcome === 'denied');
    });
  }

  // Paints the live part of a command run or another stoppable call; true when it shows the run's
  // output (the raw result then stays folded away).
  paintRun(live, call) {
    const [output, status, stop] = live.children;
    const run = liveRun(call.id);
    const result = call.result && !call.stopped ? parsedResult(call.result.content) : null;
    const ran = result && typeof result.output === 'string';
    live.hidden = !run && !ran && !call.stopped && !(call.running && call.stop);
    if (live.hidden) return false;
    const text = ran ? result.output : run ? run.output : '';
    if (output.textContent !== text) {
      output.textContent = text;
      output.scrollTop = output.scrollHeight;
    }
    const state = runStatus(run, ran ? result : null, {stopped: !!call.stopped});
    const line = statusText(state, this.texts.run ?? RUN_TEXTS, run && run.timeout);
    if (status.textContent !== line) status.textContent = line;
    status.dataset.state = state.state;
    stop.hidden = !(call.running && call.stop);
    return !!ran;
  }

  // Paints the progress of a generation waiting on the queue and its cancel, while it runs.
  paintMedia(live, call) {
    const [output, status, stop] = live.children;
    live.hidden = !(call.running && call.stop);
    live.classList.add('media-live');
    output.hidden = true;
    if (live.hidden) return;
    const progress = mediaProgress(liveMedia(call.id));
    const texts = this.texts.mediaProgress;
    const line = texts ? texts(progress) : progress.state;
    if (status.textContent !== line) status.textContent = line;
    status.dataset.state = progress.state;
    const label = this.texts.mediaCancel ?? 'Cancel';
    if (stop.textContent !== label) stop.textContent = label;
    stop.hidden = false;
  }

  remove() {
    if (this.ticker) { clearInterval(this.ticker); this.ticker = 0; }
    this.detach();
    this.root.remove();
  }
}
