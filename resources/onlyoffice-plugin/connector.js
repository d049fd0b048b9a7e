// The connector's logic, free of the editors: it holds the command stream open to the program's
// bridge on 127.0.0.1, carries out each command through the editors' plugin interface (`api`),
// posts the result under the command's id, says hello with its document, and hands the user's
// selection or the document's path to the program. Loaded by index.html in the editors and by
// node in the tests.
(function (root, factory) {
  if (typeof module === "object" && module.exports) module.exports = factory();
  else root.QmConnector = factory();
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  var BRIDGE_PORT = 47810; // the program's bridge listens here; the two must change together
  var OBJECT_TYPES = ["text", "cells", "slide", "image", "shape", "table", "chart", "oleObject", "drawing"];

  // Splits what the stream sent so far into whole events ("data: …\n\n" or ": comment\n\n").
  function parseEvents(buffer) {
    var events = [];
    var at;
    while ((at = buffer.indexOf("\n\n")) !== -1) {
      var block = buffer.slice(0, at);
      buffer = buffer.slice(at + 2);
      var data = [];
      block.split("\n").forEach(function (line) {
        if (line.indexOf("data: ") === 0) data.push(line.slice(6));
        else if (line.indexOf("data:") === 0) data.push(line.slice(5));
      });
      if (data.length) events.push(data.join("\n"));
    }
    return { events: events, rest: buffer };
  }

  function typedError(code, message, extra) {
    var e = { code: code, message: message };
    if (extra) Object.keys(extra).forEach(function (k) { e[k] = extra[k]; });
    return e;
  }

  function requireParam(params, name, kind) {
    var v = params ? params[name] : undefined;
    if (v === undefined || v === null || (kind && typeof v !== kind) || (kind === "string" && v === "")) {
      throw typedError("invalid_params", "missing or invalid parameter: " + name, { param: name });
    }
    return v;
  }

  // Each operation: its parameters checked here, then the work done inside the document through
  // api.callCommand (the function runs in the editor with Asc.scope holding the parameters).
  var OPS = {
    get_document_name: function (p, api) {
      var i = api.info();
      return { documentId: i.docId, documentTitle: i.title };
    },
    get_context_info: function (p, api) {
      var i = api.info();
      return api.callCommand(function () {
        var doc = Api.GetDocument ? Api.GetDocument() : null;
        return doc && doc.GetElementsCount ? doc.GetElementsCount() : 0;
      }).then(function (n) {
        return { documentId: i.docId, documentTitle: i.title, editorType: i.editorType === "pdf" ? "word" : i.editorType, elementsCount: n };
      });
    },
    get_selected_text: function (p, api) {
      if (api.info().editorType === "cell") return "";
      return api.executeMethod("GetSelectedText", [{ Numbering: false, Math: false }]).then(function (t) { return t || ""; });
    },
    save_document: function (p, api) {
      return api.executeMethod("SaveFile", []).then(function (r) { return { saved: r !== false && r !== undefined ? true : false }; });
    },
    open_save_as_dialog: function (p, api) {
      return api.executeMethod("OpenSaveAsDialog", []).then(function () { return { dialog_opened: true }; });
    },
    checkpoint_history: function (p, api) {
      return api.callCommand(function () { Api.CreateNewHistoryPoint(); return true; }).then(function (r) { return { checkpointed: r === true }; });
    },
    word_get_text: function (p, api) {
      var max = typeof p.max_chars === "number" ? p.max_chars : 20000;
      return api.callCommand(function () {
        var doc = Api.GetDocument();
        var out = [];
        for (var i = 0; i < doc.GetElementsCount(); i++) {
          var el = doc.GetElement(i);
          out.push(el.GetText ? el.GetText() : "");
        }
        return out;
      }, {}).then(function (texts) {
        var paragraphs = [], used = 0, truncated = false;
        for (var i = 0; i < texts.length; i++) {
          if (used + texts[i].length > max) { truncated = true; break; }
          used += texts[i].length;
          paragraphs.push({ index: i, text: texts[i] });
        }
        return { count: texts.length, truncated: truncated, returned_chars: used, paragraphs: paragraphs };
      });
    },
    word_search: function (p, api) {
      var find = requireParam(p, "find", "string");
      var matchCase = p.match_case === true;
      var max = typeof p.max_results === "number" ? p.max_results : 20;
      return OPS.word_get_text({ max_chars: Infinity }, api).then(function (r) {
        var needle = matchCase ? find : find.toLowerCase();
        var matches = [];
        r.paragraphs.forEach(function (para) {
          var hay = matchCase ? para.text : para.text.toLowerCase();
          if (hay.indexOf(needle) !== -1) matches.push({ paragraph_index: para.index, context: para.text.slice(0, 200) });
        });
        return { query: find, matches_found: matches.length, truncated: matches.length > max, matches: matches.slice(0, max) };
      });
    },
    word_insert_text: function (p, api) {
      var text = requireParam(p, "text", "string");
      var at = p.position === "end" ? "end" : requireParam(p, "paragraph_index", "number");
      return api.callCommand(function () {
        var doc = Api.GetDocument();
        var s = Asc.scope;
        var count = doc.GetElementsCount();
        var index = s.at === "end" ? count - 1 : s.at;
        if (index < 0 || index >= count) return { error: "paragraph_index out of range", count: count };
        doc.GetElement(index).AddText(s.text);
        return { index: index };
      }, { text: text, at: at }).then(function (r) {
        if (r && r.error) throw typedError("out_of_range", r.error, { count: r.count });
        return { inserted: true, at: r.index };
      });
    },
    word_append_paragraph: function (p, api) {
      var text = requireParam(p, "text", "string");
      var at = typeof p.paragraph_index === "number" ? p.paragraph_index : null;
      return api.callCommand(function () {
        var doc = Api.GetDocument();
        var s = Asc.scope;
        var para = Api.CreateParagraph();
        para.AddText(s.text);
        if (s.at === null) { doc.Push(para); return doc.GetElementsCount() - 1; }
        doc.AddElement(s.at + 1, para);
        return s.at + 1;
      }, { text: text, at: at }).then(function (index) { return { inserted: true, at: index }; });
    },
    word_replace: function (p, api) {
      var find = requireParam(p, "find", "string");
      var replaceWith = requireParam(p, "replace_with", "string");
      return api.executeMethod("SearchAndReplace", [{ searchString: find, replaceString: replaceWith, matchCase: p.match_case === true }])
        .then(function (r) { return { replaced: r !== false && r !== 0 }; });
    },
    word_delete_paragraph: function (p, api) {
      var index = requireParam(p, "paragraph_index", "number");
      return api.callCommand(function () {
        var doc = Api.GetDocument();
        var s = Asc.scope;
        if (s.index < 0 || s.index >= doc.GetElementsCount()) return -1;
        doc.RemoveElement(s.index);
        return doc.GetElementsCount();
      }, { index: index }).then(function (remaining) {
        if (remaining < 0) throw typedError("out_of_range", "paragraph_index out of range");
        return { deleted: true, deleted_index: index, remaining: remaining };
      });
    },
    cell_get_sheets: function (p, api) {
      return api.callCommand(function () {
        var active = Api.GetActiveSheet().GetName();
        var sheets = Api.GetSheets().map(function (s, i) { return { name: s.GetName(), index: i, active: s.GetName() === active }; });
        return { sheets: sheets, active: active, count: sheets.length };
      });
    },
    cell_get_range: function (p, api) {
      var range = requireParam(p, "range", "string");
      return api.callCommand(function () {
        var sheet = Api.GetActiveSheet();
        var values = sheet.GetRange(Asc.scope.range).GetValue();
        if (!Array.isArray(values)) values = [[values]];
        return { sheet: sheet.GetName(), values: values };
      }, { range: range }).then(function (r) {
        var max = typeof p.max_cells === "number" ? p.max_cells : 5000;
        var rows = r.values.length, cols = rows ? r.values[0].length : 0;
        var keep = cols ? Math.max(0, Math.floor(max / cols)) : rows;
        return { sheet: r.sheet, range: range, rows: rows, cols: cols, truncated: keep < rows, returned_rows: Math.min(keep, rows),
                 values: r.values.slice(0, keep) };
      });
    },
    cell_set_range: function (p, api) {
      var range = requireParam(p, "range", "string");
      if (p.values === undefined) throw typedError("invalid_params", "missing or invalid parameter: values", { param: "values" });
      return api.callCommand(function () {
        Api.GetActiveSheet().GetRange(Asc.scope.range).SetValue(Asc.scope.values);
        return true;
      }, { range: range, values: p.values }).then(function (ok) { return { written: ok === true }; });
    },
    slide_get_outline: function (p, api) {
      return api.callCommand(function () {
        var pres = Api.GetPresentation();
        var slides = [];
        for (var i = 0; i < pres.GetSlidesCount(); i++) {
          var s = pres.GetSlideByIndex(i);
          slides.push({ index: i, layout: s.GetLayout ? String(s.GetLayout()) : "", title: s.GetTitle ? s.GetTitle() : "",
                        background: null, background_note: null });
        }
        return slides;
      }).then(function (slides) { return { count: slides.length, slides: slides }; });
    },
    comment_list: function (p, api) {
      return api.executeMethod("GetAllComments", []).then(function (list) {
        var comments = (list || []).map(function (c) {
          var d = c.Data || c;
          return { id: c.Id || c.id, text: d.Text || "", author: d.UserName || "", user_id: d.UserId || "", time_utc: d.Time || "",
                   solved: d.Solved === true, quote_text: d.QuoteText || "",
                   replies: (d.Replies || []).map(function (r) { return { text: r.Text || "", author: r.UserName || "", time_utc: r.Time || "" }; }) };
        });
        return { count: comments.length, comments: comments };
      });
    },
    word_get_outline: function (p, api) {
      return api.callCommand(function () {
        var doc = Api.GetDocument();
        var items = [];
        for (var i = 0; i < doc.GetElementsCount(); i++) {
          var el = doc.GetElement(i);
          var style = el.GetStyle ? el.GetStyle() : null;
          var name = style && style.GetName ? style.GetName() : "";
          var m = /^Heading (\d)$/.exec(name);
          if (m) items.push({ index: i, level: Number(m[1]), text: el.GetText ? el.GetText() : "" });
        }
        return items;
      }).then(function (items) { return { items: items }; });
    },
    word_set_paragraph_style: function (p, api) {
      var index = requireParam(p, "paragraph_index", "number");
      var style = requireParam(p, "style", "string");
      return api.callCommand(function () {
        var doc = Api.GetDocument();
        var s = Asc.scope;
        var found = doc.GetStyle ? doc.GetStyle(s.style) : null;
        if (!found) return "no_style";
        if (s.index < 0 || s.index >= doc.GetElementsCount()) return "out_of_range";
        doc.GetElement(s.index).SetStyle(found);
        return "ok";
      }, { index: index, style: style }).then(function (r) {
        if (r === "no_style") throw typedError("style_not_found", "style not found: " + style);
        if (r === "out_of_range") throw typedError("out_of_range", "paragraph_index out of range");
        return { applied: true, style: style };
      });
    },
    cell_get_cell: function (p, api) {
      var cell = requireParam(p, "cell", "string");
      return api.callCommand(function () {
        var r = Api.GetActiveSheet().GetRange(Asc.scope.cell);
        return { value: r.GetValue(), value2: r.GetValue2 ? r.GetValue2() : r.GetValue(), text: r.GetText ? r.GetText() : String(r.GetValue()),
                 formula: r.GetFormula ? r.GetFormula() : "" };
      }, { cell: cell });
    },
    cell_set_formula: function (p, api) {
      var range = requireParam(p, "range", "string");
      var formula = requireParam(p, "formula", "string");
      if (formula.charAt(0) !== "=") throw typedError("invalid_params", "a formula begins with =", { param: "formula" });
      return OPS.cell_set_range({ range: range, values: formula }, api);
    },
    cell_clear_range: function (p, api) {
      var range = requireParam(p, "range", "string");
      return api.callCommand(function () { Api.GetActiveSheet().GetRange(Asc.scope.range).Clear(); return true; }, { range: range })
        .then(function () { return { cleared: true, range: range }; });
    },
    cell_add_sheet: function (p, api) {
      var name = requireParam(p, "name", "string");
      return api.callCommand(function () {
        var exists = Api.GetSheets().some(function (s) { return s.GetName() === Asc.scope.name; });
        if (exists) return false;
        Api.AddSheet(Asc.scope.name);
        return true;
      }, { name: name }).then(function (added) {
        if (!added) throw typedError("sheet_exists", "a sheet of that name exists: " + name);
        return { added: true, name: name };
      });
    },
    slide_get_notes: function (p, api) {
      var index = requireParam(p, "slide_index", "number");
      return api.callCommand(function () {
        var slide = Api.GetPresentation().GetSlideByIndex(Asc.scope.index);
        if (!slide) return { missing: true };
        var notes = slide.GetNotesPage ? slide.GetNotesPage() : null;
        return { notes: notes && notes.GetBodyShapeText ? notes.GetBodyShapeText() : null };
      }, { index: index }).then(function (r) {
        if (r.missing) throw typedError("out_of_range", "slide_index out of range");
        return { index: index, notes: r.notes || null };
      });
    },
    comment_add: function (p, api) {
      var text = requireParam(p, "text", "string");
      return api.executeMethod("AddComment", [{ Text: text, UserName: p.author || undefined }]).then(function (id) {
        return { added: !!id, comment_id: id || null };
      });
    },
    comment_resolve: function (p, api) {
      var id = requireParam(p, "comment_id", "string");
      return api.executeMethod("ChangeComment", [id, { Solved: true }]).then(function () { return { resolved: true }; });
    },
    comment_unresolve: function (p, api) {
      var id = requireParam(p, "comment_id", "string");
      return api.executeMethod("ChangeComment", [id, { Solved: false }]).then(function () { return { resolved: false }; });
    },
    comment_delete: function (p, api) {
      var id = requireParam(p, "comment_id", "string");
      return api.executeMethod("RemoveComments", [[id]]).then(function () { return { deleted: true }; });
    },
    review_set_track_changes: function (p, api) {
      if (typeof p.track !== "boolean") throw typedError("invalid_params", "missing or invalid parameter: track", { param: "track" });
      return api.callCommand(function () { Api.GetDocument().SetTrackRevisions(Asc.scope.track); return true; }, { track: p.track })
        .then(function () { return { track: p.track }; });
    },
    get_suggestions: function (p, api) {
      var i = api.info();
      var base = { title: i.title, doc_id: i.docId, editor_type: i.editorType, dirty: typeof i.dirty === "boolean" ? i.dirty : null };
      if (i.editorType === "cell") {
        return OPS.cell_get_sheets(p, api).then(function (r) { base.stats_or_dims = r; base.outline_digest = r.sheets.map(function (s) { return s.name; }); return base; });
      }
      if (i.editorType === "slide") {
        return OPS.slide_get_outline(p, api).then(function (r) {
          base.stats_or_dims = { slides: r.count };
          base.outline_digest = r.slides.map(function (s) { return s.title; });
          return base;
        });
      }
      return OPS.word_get_outline(p, api).then(function (o) {
        return OPS.word_get_text({ max_chars: 0 }, api).then(function (t) {
          base.stats_or_dims = { paragraphs: t.count };
          base.outline_digest = o.items.map(function (it) { return it.text; });
          return base;
        });
      });
    },
  };

  function create(options) {
    var api = options.api;
    var token = options.token;
    var doFetch = options.fetch;
    var log = options.log || function () {};
    var base = options.base || "http://127.0.0.1:" + BRIDGE_PORT;
    var wait = options.wait || function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
    var state = { pathKnown: false, stopped: false, handled: 0 };

    function post(route, body) {
      return doFetch(base + "/qm-bridge/" + route, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-QM-Bridge-Token": token },
        body: JSON.stringify(body),
      });
    }

    function hello() {
      var i = api.info();
      if (!i.docId) return Promise.resolve(null);
      var body = { doc_id: i.docId, doc_title: i.title, editor_type: i.editorType };
      if (typeof i.dirty === "boolean") { body.dirty = i.dirty; body.dirty_known = true; }
      if (i.path) body.doc_path = i.path;
      return post("hello", body);
    }

    function handleCommand(cmd) {
      if (!cmd || typeof cmd.cmd_id !== "string" || typeof cmd.op !== "string") return Promise.resolve();
      if (cmd.op === "path_state") {
        state.pathKnown = !!(cmd.params && cmd.params.known);
        return Promise.resolve();
      }
      var op = OPS[cmd.op];
      var run = new Promise(function (resolve) {
        if (!op) throw typedError("unsupported_op", "this connector build does not carry out " + cmd.op, { op: cmd.op });
        resolve(op(cmd.params || {}, api));
      });
      return run.then(
        function (result) { return post("results", { cmd_id: cmd.cmd_id, ok: true, result: result === undefined ? null : result }); },
        function (error) {
          var e = error && error.code ? error : typedError("op_failed", String(error && error.message ? error.message : error));
          return post("results", { cmd_id: cmd.cmd_id, ok: false, error: e });
        }
      ).then(function () { state.handled++; });
    }

    // One stream: read frames until it ends; each command is carried out in order.
    function readStream() {
      var i = api.info();
      var url = base + "/qm-bridge/commands/stream?token=" + token + (i.docId ? "&docId=" + encodeURIComponent(i.docId) : "");
      return doFetch(url, { method: "GET" }).then(function (res) {
        if (!res.ok || !res.body) throw new Error("stream refused: " + res.status);
        var reader = res.body.getReader();
        var decoder = new TextDecoder();
        var buffer = "";
        var chain = Promise.resolve();
        function next() {
          return reader.read().then(function (chunk) {
            if (chunk.done) return chain;
            buffer += decoder.decode(chunk.value, { stream: true });
            var parsed = parseEvents(buffer);
            buffer = parsed.rest;
            parsed.events.forEach(function (data) {
              var cmd;
              try { cmd = JSON.parse(data); } catch (e) { log("bad frame"); return; }
              chain = chain.then(function () { return handleCommand(cmd); });
            });
            return next();
          });
        }
        return next();
      });
    }

    // Holds a stream open for the life of the document, reconnecting after a pause that grows to
    // 10 s while the program is away.
    function start() {
      var delay = 1000;
      function loop() {
        if (state.stopped) return Promise.resolve();
        return hello().catch(function () {}).then(readStream).then(
          function () { delay = 1000; },
          function (e) { log("stream: " + (e && e.message)); delay = Math.min(delay * 2, 10000); }
        ).then(function () { return state.stopped ? null : wait(delay).then(loop); });
      }
      return loop();
    }

    // The user's selection to the chat, in the body the bridge checks.
    function sendToChat(pick) {
      var i = api.info();
      var body = { schema: 2, ts: pick.ts || new Date().toISOString(), doc_title: i.title || "Document", doc_id: i.docId || "",
                   doc_url: "" };
      if (pick.objectType && OBJECT_TYPES.indexOf(pick.objectType) !== -1) body.object_type = pick.objectType;
      if (pick.excerpt) body.excerpt = String(pick.excerpt).slice(0, 4096);
      if (pick.location) body.location = String(pick.location).slice(0, 256);
      if (pick.sheet) body.sheet = String(pick.sheet).slice(0, 128);
      if (Array.isArray(pick.geometry) && pick.geometry.length === 4) body.geometry = pick.geometry;
      return post("send-to-chat", body);
    }

    function copyPath(relative) {
      return post("copy-path", { doc_id: api.info().docId || "", relative: relative === true });
    }

    return {
      start: start,
      stop: function () { state.stopped = true; },
      hello: hello,
      handleCommand: handleCommand,
      sendToChat: sendToChat,
      copyPath: copyPath,
      state: state,
    };
  }

  // The operation families in files of their own (ops-*.js) add theirs to OPS with these checks.
  return { create: create, parseEvents: parseEvents, OPS: OPS, BRIDGE_PORT: BRIDGE_PORT, typedError: typedError,
           requireParam: requireParam };
});
