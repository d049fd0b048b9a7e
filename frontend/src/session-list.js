// The sessions list of the sidebar, held once for the whole page so that it always says what the
// store holds: every change the page makes (a new chat, a stored answer, a rename, an archive, a
// move, a delete) and every change the back end reports through its events (chatLabelChanged for a
// generated title, chatSessionChanged for the rest) is applied to the list at once
// and then confirmed by reloading the pages already shown.
import {signal} from '@preact/signals';
import {EVENTS} from './events.js';

export const PAGE = 20;

export class SessionList {
  // `load({offset, limit, search})` reads one page ({sessions, has_more}); `delay(fn)` schedules
  // the confirming reload (a timer in the page, run at once in tests).
  constructor(load, {delay = (fn) => setTimeout(fn, 120)} = {}) {
    this.load = load;
    this.delay = delay;
    this.items = signal([]);
    this.hasMore = signal(false);
    this.error = signal(null);
    this.loaded = signal(false);
    this.search = '';           // the search the list shows
    this.query = signal('');    // what the search field holds (the list follows it a moment later)
    this.pending = false;
    this.generation = 0;
  }

  // Reads the first `count` entries again (at least one page) for the current search. An answer
  // that comes after a newer reload was asked for is dropped.
  async reload(count = Math.max(PAGE, this.items.value.length)) {
    const generation = ++this.generation;
    try {
      const args = {offset: 0, limit: Math.min(50, count)};
      if (this.search) args.search = this.search;
      const page = await this.load(args);
      if (generation !== this.generation) return;
      this.items.value = page.sessions;
      this.hasMore.value = !!page.has_more;
      this.error.value = null;
    } catch (e) {
      if (generation === this.generation) this.error.value = e;
    } finally {
      if (generation === this.generation) this.loaded.value = true;
    }
  }

  async more() {
    const generation = this.generation;
    try {
      const args = {offset: this.items.value.length, limit: PAGE};
      if (this.search) args.search = this.search;
      const page = await this.load(args);
      if (generation !== this.generation) return;
      const known = new Set(this.items.value.map((s) => s.session_id));
      this.items.value = [...this.items.value, ...page.sessions.filter((s) => !known.has(s.session_id))];
      this.hasMore.value = !!page.has_more;
    } catch (e) { this.error.value = e; }
  }

  setSearch(text) {
    this.search = text.trim();
    return this.reload(PAGE);
  }

  // Shows every session again (a new chat is opened: the user has left the search).
  clearSearch() {
    this.query.value = '';
    if (this.search) {
      this.search = '';
      this.reload(PAGE);
    }
  }

  // One change, applied now and confirmed by a reload soon after:
  //   {kind: 'created', session}            a new session, first in the list
  //   {kind: 'answered', session_id}         it moves to the top (its updated_at changed)
  //   {kind: 'renamed', session_id, label}
  //   {kind: 'archived', session_id, archived}
  //   {kind: 'moved', session_id, workspace_id}
  //   {kind: 'deleted', session_id}
  apply(change) {
    if (!change || typeof change.session_id !== 'string') return;
    const items = this.items.value;
    const at = items.findIndex((s) => s.session_id === change.session_id);
    const update = (fields) => {
      if (at < 0) return items;
      const next = items.slice();
      next[at] = {...items[at], ...fields};
      return next;
    };
    switch (change.kind) {
      case 'created':
      case 'answered': {
        const base = at >= 0 ? items[at] : change.session;
        if (base && !this.search) {
          // An answered chat holds messages from now on, whatever the summary said before.
          const count = change.kind === 'answered' ? Math.max(1, (base.message_count || 0) + 1) : base.message_count;
          this.items.value = [{...base, updated_at: String(Math.floor(Date.now() / 1000)),
            ...(count === undefined ? {} : {message_count: count})},
            ...items.filter((s) => s.session_id !== change.session_id)];
        }
        break;
      }
      case 'renamed': this.items.value = update({label: change.label}); break;
      case 'archived': this.items.value = update({archived: !!change.archived}); break;
      case 'moved': this.items.value = update({workspace_id: change.workspace_id ?? null,
        workspace_scope: change.workspace_id ?? null}); break;
      case 'deleted': this.items.value = items.filter((s) => s.session_id !== change.session_id); break;
      default: break;
    }
    this.confirm();
  }

  // A chat with `agentname` that holds no message yet and is not archived, which a new chat asked
  // for from the keyboard opens again instead of adding one more empty entry; null when none.
  emptyChat(agentname) {
    return this.items.value.find((s) => s.agentname === agentname && !s.archived && s.message_count === 0) || null;
  }

  confirm() {
    if (this.pending) return;
    this.pending = true;
    this.delay(() => {
      this.pending = false;
      this.reload();
    });
  }

  // Follows the back end's events through `listen(name, handler)`; returns the function that
  // stops following them.
  follow(listen) {
    const stops = [
      listen(EVENTS.chatLabelChanged, (p) => p && this.apply({kind: 'renamed', session_id: p.session_id, label: p.label})),
      listen(EVENTS.chatSessionChanged, (p) => p && this.apply({...p, kind: p.change})),
    ];
    return () => stops.forEach((stop) => typeof stop === 'function' && stop());
  }
}
