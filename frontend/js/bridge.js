// The page's side of the shell: commands, events and per-call channels.
//
//   quillmere.invoke(name, args)     -> Promise of the command's result; rejects with its error
//   quillmere.listen(event, handler) -> a function that stops listening
//   new quillmere.Channel(onMessage) -> pass it as an argument; messages arrive in order
//
// A call is a POST to ipc://localhost/<command> with the keyed arguments as JSON (or a
// Uint8Array/ArrayBuffer as raw bytes); a channel argument travels as "__CHANNEL__:<id>" and its id
// is listed in the query. The shell delivers events and channel messages through
// window.__quillmere_ipc.
(function () {
  'use strict';

  const listeners = new Map();  // event name -> Set of handlers
  const channels = new Map();   // channel id -> Channel

  function randomId() {
    const word = new Uint32Array(1);
    window.crypto.getRandomValues(word);
    return word[0];
  }

  class Channel {
    constructor(onMessage) {
      this.id = randomId();
      while (channels.has(this.id)) this.id = randomId();
      this.onmessage = typeof onMessage === 'function' ? onMessage : () => {};
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  async function invoke(name, args) {
    const query = [];
    let body;
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      body = args;
      query.push('raw=1');
    } else {
      const payload = {};
      const ids = [];
      for (const [key, value] of Object.entries(args || {})) {
        if (value instanceof Channel) {
          ids.push(value.id);
          payload[key] = value.toJSON();
        } else {
          payload[key] = value;
        }
      }
      if (ids.length) query.push('channels=' + ids.join(','));
      body = JSON.stringify(payload);
    }
    let url = 'ipc://localhost/' + encodeURIComponent(name);
    if (query.length) url += '?' + query.join('&');
    // text/plain keeps the request simple: no preflight for the cross-scheme call.
    const response = await fetch(url, {method: 'POST', body, headers: {'Content-Type': 'text/plain'}});
    const text = await response.text();
    let value = null;
    if (text.length) {
      try { value = JSON.parse(text); } catch (e) { value = text; }
    }
    if (response.ok) return value;
    throw value;
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => {
      const set = listeners.get(event);
      if (set) set.delete(handler);
    };
  }

  function deliverEvent(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler(payload); } catch (e) { console.error('listener of', event, 'failed:', e); }
    }
  }

  function deliverChannel(id, message) {
    const channel = channels.get(id);
    if (!channel) return;
    try { channel.onmessage(message); } catch (e) { console.error('channel', id, 'handler failed:', e); }
  }

  Object.defineProperty(window, '__quillmere_ipc', {
    value: Object.freeze({event: deliverEvent, channel: deliverChannel}),
    writable: false, configurable: false,
  });
  window.quillmere = Object.freeze({invoke, listen, Channel});
})();
