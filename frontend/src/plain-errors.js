// Errors of the back end said in words for the screens that ask a service on the user's behalf
// (the catalogue's per-provider update, the companion-app installer). The raw text stays
// available under "Details"; this only picks the sentence shown above it.

// What went wrong, read from the raw text:
//   'unreachable'   the service could not be reached (name, connection, time-out, TLS handshake)
//   'no_key'        no API key is configured for it
//   'bad_key'       it refused the key (HTTP 401, 403)
//   'rate_limited'  it is limiting requests (HTTP 429)
//   'service_down'  it failed (HTTP 5xx)
//   'not_found'     it does not have what was asked for (HTTP 404)
//   'bad_answer'    its answer could not be read
//   'other'         anything else: the raw text is the best words there are
export function errorKind(raw) {
  const text = String(raw ?? '');
  if (/could not resolve|resolve host|couldn't connect|could not connect|failed to connect|connection refused|connection reset|network is unreachable|no route to host|timed out|timeout|ssl connect error|transport error/i.test(text)) {
    return 'unreachable';
  }
  if (/api key not configured|no api key/i.test(text)) return 'no_key';
  const status = /(?:HTTP|status code|status)\s*:?\s*(\d{3})\b/i.exec(text);
  if (status) {
    const code = Number(status[1]);
    if (code === 401 || code === 403) return 'bad_key';
    if (code === 429) return 'rate_limited';
    if (code >= 500) return 'service_down';
    if (code === 404) return 'not_found';
  }
  if (/\bparse\b|invalid json|unexpected token/i.test(text)) return 'bad_answer';
  return 'other';
}

// The host a network error names ("Could not resolve host: api.fal.ai", "Failed to connect to
// example.org port 443", an address in the text), or null.
export function errorHost(raw) {
  const text = String(raw ?? '');
  const named = /resolve host:?\s*([A-Za-z0-9.-]+)/i.exec(text) || /connect to\s+([A-Za-z0-9.-]+)/i.exec(text)
    || /\b[a-z][a-z0-9+.-]*:\/\/([A-Za-z0-9.-]+)/i.exec(text);
  return named ? named[1].replace(/\.$/, '') : null;
}

// The text key and values of the sentence for `raw`, about the service called `name` (a
// provider's label; without one, the host the error names). Null for an error that has no better
// words than its own.
export function errorWords(raw, name) {
  const kind = errorKind(raw);
  if (kind === 'other') return null;
  const who = name || errorHost(raw);
  return who ? {key: 'err.' + kind, values: {name: who}} : {key: 'err.' + kind + '_unnamed', values: {}};
}

// The raw text of an error value as the bridge hands it over (a string, an Error, an object with
// a message).
export function rawText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error ?? '');
}
