// What the connector's family tests share: the connector with every operation file loaded, a
// small fake of the editors' plugin interface that takes each function handed to callCommand as
// source text (as the editors do, so a function that reaches a name of the connector's own files
// fails here as it would inside the editors), a runner of tables of cases through the
// connector's command handling, and a recorder of the calls an object of the editors gets.
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
export const Connector = require("../../../resources/onlyoffice-plugin/connector.js");
for (const family of ["word", "cell", "slide", "design", "review", "batch"]) {
  require(`../../../resources/onlyoffice-plugin/ops-${family}.js`)(Connector);
}

export function editorsApi(Api, { editorType = "word", methods = {} } = {}) {
  const calls = [];
  return {
    calls,
    info: () => ({ docId: "doc-1", title: "Plan", editorType }),
    callCommand: async (fn, scope) => {
      const fromSource = (0, eval)("(" + fn.toString() + ")");
      globalThis.Asc = { scope: JSON.parse(JSON.stringify(scope || {})) };
      globalThis.Api = Api;
      try { return fromSource(); } finally { delete globalThis.Api; delete globalThis.Asc; }
    },
    executeMethod: async (name, args) => { calls.push([name, args]); return methods[name] ? methods[name](args) : undefined; },
  };
}

// Runs each case [operation, params, ok, want] through the connector's command handling, as the
// bridge's stream would: `want` is the error code, the whole result, or a check of the result.
export async function runCases(api, cases) {
  const posted = [];
  const c = Connector.create({ api, token: "t", base: "http://unused", fetch: async (u, o) => { posted.push(JSON.parse(o.body)); return { ok: true }; } });
  for (const [op, params, ok, want] of cases) {
    posted.length = 0;
    await c.handleCommand({ cmd_id: "1", op, params });
    const label = `${op} ${JSON.stringify(params).slice(0, 200)}: ${JSON.stringify(posted[0]).slice(0, 300)}`;
    assert.equal(posted[0].ok, ok, label);
    if (!ok) assert.equal(posted[0].error.code, want, label);
    else if (typeof want === "function") want(posted[0].result, label);
    else if (want !== undefined) assert.deepEqual(posted[0].result, want, label);
  }
}

// A recorder of the calls an object of the editors gets: [its name, the method, the arguments].
export function recorder(name, log, own = {}) {
  return new Proxy(own, {
    get(target, method) {
      if (method in target || typeof method === "symbol") return target[method];
      return (...args) => { log.push([name, method, ...args]); };
    },
  });
}
