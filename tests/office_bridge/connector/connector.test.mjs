// The connector's own logic under node: a small fake of the editors' plugin interface (a
// document of paragraphs, a sheet, comments) and a loopback HTTP server of the test that speaks
// the bridge's routes (token header, the command stream, results, hello, send-to-chat,
// copy-path), so the connector's real fetch calls and stream reading are what run.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const Connector = require("../../../resources/onlyoffice-plugin/connector.js");

// The editors' side: callCommand runs the function with a fake Api and Asc.scope, as the editors
// run it inside the document.
function fakeEditors({ editorType = "word", paragraphs = ["Intro", "Budget rises", "End"], info = {} } = {}) {
  const doc = {
    paras: paragraphs.map((t) => ({ text: t })),
    GetElementsCount() { return this.paras.length; },
    GetElement(i) {
      const p = this.paras[i];
      return { GetText: () => p.text, AddText: (t) => { p.text += t; },
        GetStyle: () => (p.style ? { GetName: () => p.style } : null), SetStyle: (st) => { p.style = st.GetName(); } };
    },
    GetStyle(name) { return ['Heading 1', 'Heading 2', 'Normal'].includes(name) ? { GetName: () => name } : null; },
    SetTrackRevisions(on) { this.tracking = on; },
    Push(para) { this.paras.push(para.inner); },
    AddElement(i, para) { this.paras.splice(i, 0, para.inner); },
    RemoveElement(i) { this.paras.splice(i, 1); },
  };
  const sheet = { name: "Q3", cells: { "A1:B1": [[1, 2]] }, GetName() { return this.name; },
    GetRange(r) { return { GetValue: () => sheet.cells[r] ?? "", SetValue: (v) => { sheet.cells[r] = v; }, Clear: () => { delete sheet.cells[r]; },
      GetFormula: () => (String(sheet.cells[r] ?? "").startsWith("=") ? sheet.cells[r] : "") }; } };
  const sheets = [sheet, { GetName: () => "Notes" }];
  const Api = {
    history: 0,
    GetDocument: () => doc,
    CreateParagraph: () => { const inner = { text: "" }; return { inner, AddText: (t) => { inner.text += t; } }; },
    CreateNewHistoryPoint() { this.history++; },
    GetActiveSheet: () => sheet,
    GetSheets: () => sheets,
    AddSheet: (name) => sheets.push({ GetName: () => name }),
    GetPresentation: () => ({ GetSlidesCount: () => 2, GetSlideByIndex: (i) => (i < 2 ? {
      GetTitle: () => ["Intro", "Plan"][i], GetNotesPage: () => (i === 1 ? { GetBodyShapeText: () => "say hello" } : null) } : null) }),
  };
  const methods = { AddComment: () => "c9", ChangeComment: () => undefined, RemoveComments: () => undefined,
    GetSelectedText: () => "Budget", GetAllComments: () => [{ Id: "c1", Data: { Text: "Check", UserName: "Ann", Solved: false } }] };
  const calls = [];
  return {
    doc, sheet, Api, calls,
    api: {
      info: () => ({ docId: "doc-7", title: "Plan.docx", editorType, ...info }),
      // Taken as source text, as the editors take it: the function may reach only Api and Asc.
      callCommand: async (fn, scope) => {
        globalThis.Asc = { scope: scope || {} };
        globalThis.Api = Api;
        try { return (0, eval)("(" + fn.toString() + ")")(); } finally { delete globalThis.Api; }
      },
      executeMethod: async (name, args) => { calls.push([name, args]); return methods[name] ? methods[name](args) : undefined; },
    },
  };
}

// The program's side, as small as the connector needs: it records what it is sent and streams
// the commands the test gives it.
async function fakeBridge(token) {
  const got = { hello: [], results: [], send: [], copy: [], refused: 0 };
  let stream = null;
  const pendingFrames = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const authorized = req.headers["x-qm-bridge-token"] === token || url.searchParams.get("token") === token;
    if (!authorized) { got.refused++; res.writeHead(401).end('{"error":"unauthorized"}'); return; }
    if (req.method === "GET" && url.pathname === "/qm-bridge/commands/stream") {
      got.streamDoc = url.searchParams.get("docId");
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      stream = res;
      while (pendingFrames.length) res.write(pendingFrames.shift());
      return;
    }
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const j = JSON.parse(body);
      ({ "/qm-bridge/hello": got.hello, "/qm-bridge/results": got.results, "/qm-bridge/send-to-chat": got.send,
         "/qm-bridge/copy-path": got.copy })[url.pathname].push(j);
      res.writeHead(200, { "Content-Type": "application/json" }).end("{}");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    got,
    base: `http://127.0.0.1:${server.address().port}`,
    send(cmd) {
      const frame = `data: ${JSON.stringify(cmd)}\n\n`;
      if (stream) stream.write(frame); else pendingFrames.push(frame);
    },
    keepalive() { stream?.write(": keepalive\n\n"); },
    end() { stream?.end(); stream = null; },
    close() { stream?.destroy(); server.closeAllConnections?.(); return new Promise((r) => server.close(r)); },
  };
}

async function until(pred, what) {
  for (let i = 0; i < 2000; i++) {
    if (pred()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  assert.fail("timed out waiting for " + what);
}

test("frames are split into whole events; comments are dropped", () => {
  const { events, rest } = Connector.parseEvents('data: {"a":1}\n\n: keepalive\n\ndata: {"b"');
  assert.deepEqual(events, ['{"a":1}']);
  assert.equal(rest, 'data: {"b"');
});

test("the connector says hello, opens its stream and answers commands in order", async () => {
  const bridge = await fakeBridge("tok");
  const editors = fakeEditors({ info: { dirty: true } });
  const c = Connector.create({ api: editors.api, token: "tok", fetch, base: bridge.base, wait: () => new Promise(() => {}) });
  c.start();
  await until(() => bridge.got.hello.length === 1 && bridge.got.streamDoc, "hello and stream");
  assert.deepEqual(bridge.got.hello[0], { doc_id: "doc-7", doc_title: "Plan.docx", editor_type: "word", dirty: true, dirty_known: true });
  assert.equal(bridge.got.streamDoc, "doc-7");
  bridge.send({ cmd_id: "0000000000000001", op: "word_get_text", params: { max_chars: 12 } });
  bridge.keepalive();
  bridge.send({ cmd_id: "0000000000000002", op: "word_insert_text", params: { text: "!", paragraph_index: 1 } });
  bridge.send({ cmd_id: "0000000000000003", op: "word_insert_text", params: { paragraph_index: 1 } });
  bridge.send({ cmd_id: "0000000000000004", op: "no_such_op" });
  bridge.send({ cmd_id: "0000000000000005", op: "path_state", params: { known: true } });
  await until(() => bridge.got.results.length === 4, "four results");
  const [text, insert, missing, unknown] = bridge.got.results;
  assert.deepEqual(text, { cmd_id: "0000000000000001", ok: true,
    result: { count: 3, truncated: true, returned_chars: 5, paragraphs: [{ index: 0, text: "Intro" }] } });
  assert.deepEqual(insert, { cmd_id: "0000000000000002", ok: true, result: { inserted: true, at: 1 } });
  assert.equal(editors.doc.paras[1].text, "Budget rises!");
  assert.equal(missing.ok, false);
  assert.equal(missing.error.param, "text");
  assert.equal(unknown.error.code, "unsupported_op");
  await until(() => c.state.pathKnown, "path_state");
  c.stop();
  await bridge.close();
});

test("commands queued before the stream opened arrive first; a dropped stream is opened again", async () => {
  const bridge = await fakeBridge("tok");
  bridge.send({ cmd_id: "00000000000000aa", op: "get_document_name" });
  const editors = fakeEditors();
  const c = Connector.create({ api: editors.api, token: "tok", fetch, base: bridge.base, wait: () => Promise.resolve() });
  c.start();
  await until(() => bridge.got.results.length === 1, "the queued command");
  assert.deepEqual(bridge.got.results[0].result, { documentId: "doc-7", documentTitle: "Plan.docx" });
  bridge.end();
  await until(() => bridge.got.hello.length >= 2, "a second hello after the drop");
  bridge.send({ cmd_id: "00000000000000bb", op: "cell_get_sheets" });
  await until(() => bridge.got.results.length === 2, "an answer on the new stream");
  assert.equal(bridge.got.results[1].result.active, "Q3");
  c.stop();
  await bridge.close();
});

test("spreadsheet, comment and search operations", async () => {
  const editors = fakeEditors({ editorType: "cell" });
  const posted = [];
  const c = Connector.create({ api: editors.api, token: "t", base: "http://unused", fetch: async (u, o) => { posted.push(JSON.parse(o.body)); return { ok: true }; } });
  await c.handleCommand({ cmd_id: "1", op: "cell_get_range", params: { range: "A1:B1" } });
  await c.handleCommand({ cmd_id: "2", op: "cell_set_range", params: { range: "C1", values: 5 } });
  await c.handleCommand({ cmd_id: "3", op: "get_selected_text" });
  await c.handleCommand({ cmd_id: "4", op: "comment_list" });
  await c.handleCommand({ cmd_id: "5", op: "word_search", params: { find: "BUDGET" } });
  await c.handleCommand({ cmd_id: "6", op: "checkpoint_history" });
  assert.deepEqual(posted[0].result, { sheet: "Q3", range: "A1:B1", rows: 1, cols: 2, truncated: false, returned_rows: 1, values: [[1, 2]] });
  assert.deepEqual(posted[1].result, { written: true });
  assert.equal(editors.sheet.cells.C1, 5);
  assert.equal(posted[2].result, "");  // never a selection text in a spreadsheet
  assert.equal(posted[3].result.comments[0].author, "Ann");
  assert.deepEqual(posted[4].result.matches, [{ paragraph_index: 1, context: "Budget rises" }]);
  assert.deepEqual(posted[5].result, { checkpointed: true });
  assert.equal(editors.Api.history, 1);
});

test("send-to-chat and copy-path speak the bridge's bodies", async () => {
  const bridge = await fakeBridge("tok");
  const editors = fakeEditors();
  const c = Connector.create({ api: editors.api, token: "tok", fetch, base: bridge.base });
  await c.sendToChat({ ts: "t1", objectType: "text", excerpt: "Budget", location: "1", geometry: [0, 0, 10, 10] });
  await c.sendToChat({ ts: "t2", objectType: "Text", excerpt: "x".repeat(5000) });
  await c.copyPath(true);
  assert.deepEqual(bridge.got.send[0], { schema: 2, ts: "t1", doc_title: "Plan.docx", doc_id: "doc-7", doc_url: "", object_type: "text",
    excerpt: "Budget", location: "1", geometry: [0, 0, 10, 10] });
  assert.equal(bridge.got.send[1].object_type, undefined);  // an unknown type is left out, never sent as is
  assert.equal(bridge.got.send[1].excerpt.length, 4096);
  assert.deepEqual(bridge.got.copy[0], { doc_id: "doc-7", relative: true });
  assert.equal(bridge.got.refused, 0);
  await bridge.close();
});

test("a wrong token is refused by the bridge and the connector keeps trying", async () => {
  const bridge = await fakeBridge("right");
  let waits = 0;
  const c = Connector.create({ api: fakeEditors().api, token: "wrong", fetch, base: bridge.base,
    wait: () => { waits++; if (waits > 2) c.stop(); return Promise.resolve(); } });
  await c.start();
  assert.ok(bridge.got.refused >= 3);
  await bridge.close();
});

test("more operations: their checks, their results and the document they change", async () => {
  const editors = fakeEditors({ paragraphs: ["Title", "Body"] });
  editors.doc.paras[0].style = "Heading 1";
  const posted = [];
  const c = Connector.create({ api: editors.api, token: "t", base: "http://unused", fetch: async (u, o) => { posted.push(JSON.parse(o.body)); return { ok: true }; } });
  const cases = [
    ["word_get_outline", {}, true, { items: [{ index: 0, level: 1, text: "Title" }] }],
    ["word_set_paragraph_style", { paragraph_index: 1, style: "Heading 2" }, true, { applied: true, style: "Heading 2" }],
    ["word_set_paragraph_style", { paragraph_index: 1, style: "Fancy" }, false, "style_not_found"],
    ["word_set_paragraph_style", { paragraph_index: 9, style: "Normal" }, false, "out_of_range"],
    ["cell_set_formula", { range: "B2", formula: "SUM(A1:A2)" }, false, "invalid_params"],
    ["cell_set_formula", { range: "B2", formula: "=SUM(A1:A2)" }, true, { written: true }],
    ["cell_get_cell", { cell: "B2" }, true, { value: "=SUM(A1:A2)", value2: "=SUM(A1:A2)", text: "=SUM(A1:A2)", formula: "=SUM(A1:A2)" }],
    ["cell_clear_range", { range: "B2" }, true, { cleared: true, range: "B2" }],
    ["cell_add_sheet", { name: "Notes" }, false, "sheet_exists"],
    ["cell_add_sheet", { name: "Q4" }, true, { added: true, name: "Q4" }],
    ["slide_get_notes", { slide_index: 1 }, true, { index: 1, notes: "say hello" }],
    ["slide_get_notes", { slide_index: 0 }, true, { index: 0, notes: null }],
    ["slide_get_notes", { slide_index: 5 }, false, "out_of_range"],
    ["comment_add", { text: "Check this" }, true, { added: true, comment_id: "c9" }],
    ["comment_resolve", { comment_id: "c9" }, true, { resolved: true }],
    ["comment_delete", {}, false, "invalid_params"],
    ["review_set_track_changes", { track: "yes" }, false, "invalid_params"],
    ["review_set_track_changes", { track: true }, true, { track: true }],
  ];
  for (const [op, params, ok, want] of cases) {
    posted.length = 0;
    await c.handleCommand({ cmd_id: "1", op, params });
    assert.equal(posted[0].ok, ok, op + " " + JSON.stringify(params));
    if (ok) assert.deepEqual(posted[0].result, want, op);
    else assert.equal(posted[0].error.code, want, op);
  }
  assert.equal(editors.doc.paras[1].style, "Heading 2");
  assert.equal(editors.doc.tracking, true);
  assert.equal(editors.sheet.cells.B2, undefined);
  posted.length = 0;
  await c.handleCommand({ cmd_id: "2", op: "get_suggestions" });
  assert.deepEqual(posted[0].result, { title: "Plan.docx", doc_id: "doc-7", editor_type: "word", dirty: null,
    stats_or_dims: { paragraphs: 2 }, outline_digest: ["Title", "Body"] });
});
