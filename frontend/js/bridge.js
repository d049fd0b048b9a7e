// The page's side of the shell: commands, events and per-call channels.
//
//   quillmere.invoke(name, args, {signal}) -> Promise of the command's result; an AbortSignal
//                                       stops the call in the back end and rejects at once with
//                                       the signal's reason
//   quillmere.listen(event, handler) -> a function that stops listening
//   new quillmere.Channel(onMessage) -> pass it as an argument; messages arrive in order, then the
//                                       channel ends (onend) when its call ends, before the answer
//
// invoke rejects with an Error: a quillmere.CommandError when the command (or the shell, for a
// name it does not know) answered with an error, its value kept as it is in `error.value`; a
// quillmere.TransportError when no answer came through (the request failed, was refused, or its
// answer could not be read). Channel.close() stops the channel's messages in the back end too.
//
// A call is a POST to ipc://localhost/<command> with the keyed arguments as JSON (or a
// Uint8Array/ArrayBuffer as raw bytes); a channel argument travels as "__CHANNEL__:<id>" and its id
// is listed in the query. The shell delivers events and batches of channel messages through
// window.__quillmere_ipc.
(function () {
  'use strict';

  const listeners = new Map();  // event name -> Set of handlers
  const channels = new Map();   // channel id -> Channel
  let lastCall = 0;              // calls are numbered per page; an abort names its call

  // The bridge's own requests to the shell (no answer is awaited).
  function control(what, query) {
    fetch('ipc://localhost/' + what + '?' + query, {method: 'POST', body: '', headers: {'Content-Type': 'text/plain'}})
      .catch(() => {});
  }

  function randomId() {
    const word = new Uint32Array(1);
    window.crypto.getRandomValues(word);
    return word[0];
  }

  class CommandError extends Error {
    constructor(command, value) {
      super(typeof value === 'string' ? value : 'command ' + command + ' failed: ' + JSON.stringify(value));
      this.name = 'CommandError';
      this.command = command;
      this.value = value;
    }
  }

  class TransportError extends Error {
    constructor(command, message, details) {
      super('the call of ' + command + ' failed: ' + message);
      this.name = 'TransportError';
      this.command = command;
      if (details && details.status !== undefined) this.status = details.status;
      if (details && details.cause !== undefined) this.cause = details.cause;
    }
  }

  class Channel {
    constructor(onMessage) {
      this.id = randomId();
      while (channels.has(this.id)) this.id = randomId();
      this.onmessage = typeof onMessage === 'function' ? onMessage : () => {};
      this.onend = null;
      channels.set(this.id, this);
    }
    close() {
      if (channels.delete(this.id)) control('__bridge_close', 'channels=' + this.id);
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  async function invoke(name, args, options) {
    const signal = options && options.signal;
    if (signal && signal.aborted) throw signal.reason;
    const call = ++lastCall;
    const query = ['call=' + call];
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
    let response, text;
    const onAbort = () => control('__bridge_abort', 'call=' + call);
    if (signal) signal.addEventListener('abort', onAbort, {once: true});
    try {
      // text/plain keeps the request simple: no preflight for the cross-scheme call.
      response = await fetch(url, {method: 'POST', body, headers: {'Content-Type': 'text/plain'}, signal});
      text = await response.text();
    } catch (e) {
      if (signal && signal.aborted) throw signal.reason;
      throw new TransportError(name, String(e && e.message || e), {cause: e});
    } finally {
      if (signal) signal.removeEventListener('abort', onAbort);
    }
    // 200 carries the result, 400 the command's error value; any other status is the shell
    // refusing the request itself.
    if (response.status !== 200 && response.status !== 400) {
      throw new TransportError(name, 'status ' + response.status + (text ? ': ' + text : ''),
                               {status: response.status});
    }
    let value = null;
    if (text.length) {
      try { value = JSON.parse(text); } catch (e) {
        throw new TransportError(name, 'the answer is not JSON', {status: response.status, cause: e});
      }
    }
    if (response.status === 200) return value;
    throw new CommandError(name, value);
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

  // A batch from the shell: [id, message] is a message, [id] the channel's end.
  function deliverBatch(items) {
    for (const item of items) {
      const channel = channels.get(item[0]);
      if (!channel) continue;
      if (item.length < 2) {
        channels.delete(item[0]);
        if (typeof channel.onend === 'function') {
          try { channel.onend(); } catch (e) { console.error('channel', item[0], 'end handler failed:', e); }
        }
        continue;
      }
      try { channel.onmessage(item[1]); } catch (e) { console.error('channel', item[0], 'handler failed:', e); }
    }
  }

  Object.defineProperty(window, '__quillmere_ipc', {
    value: Object.freeze({event: deliverEvent, deliver: deliverBatch}),
    writable: false, configurable: false,
  });
  window.quillmere = Object.freeze({invoke, listen, Channel, CommandError, TransportError});
})();
