// The two probes (which colour interfaces this editor build has, with a look at a slide's text
// runs; which formatting routes of the text editor really change the text) and the review of
// tracked changes (the changes by author, accepting or rejecting them all). Loaded after
// connector.js by index.html; node's tests hand it the connector module.
//
// Every function given to api.callCommand runs inside the editors, which take it as source text:
// it may use only Api and Asc.scope, never a name of this file.
(function (root, factory) {
  if (typeof module === "object" && module.exports) module.exports = factory;
  else factory(root.QmConnector);
})(typeof self !== "undefined" ? self : this, function (C) {
  "use strict";
  var OPS = C.OPS, typedError = C.typedError;

  function limit(p, name, fallback, max) {
    var v = p[name] === undefined ? fallback : p[name];
    if (typeof v !== "number" || v % 1 || v < 0 || v > max) throw typedError("invalid_params", name + " is a whole number from 0 to " + max, { param: name });
    return v;
  }

  OPS.get_api_probe = function (p, api) {
    var info = api.info();
    var rpr = p.probe_rpr === true && info.editorType === "slide";
    if (p.probe_rpr !== undefined && typeof p.probe_rpr !== "boolean") throw typedError("invalid_params", "probe_rpr is true or false", { param: "probe_rpr" });
    var scope = { rpr: rpr, slide: limit(p, "probe_slide_index", 0, 100000), shapes: limit(p, "probe_shape_limit", 3, 50),
                  runs: limit(p, "probe_run_limit", 4, 50) };
    return api.callCommand(function () {
      var s = Asc.scope;
      var out = { editors_api: {}, sdk_version: typeof Api.GetVersion === "function" ? Api.GetVersion() : null };
      ["RGB", "CreateColorFromRGB", "CreateColorByName", "CreateRGBColor"].forEach(function (name) {
        out.editors_api[name] = typeof Api[name] === "function";
      });
      if (!s.rpr) return out;
      // The first text runs of the first shapes of one slide, with what the editors say of them.
      var slide = Api.GetPresentation().GetSlideByIndex(s.slide);
      if (!slide) { out.rpr_probe = { slide_index: s.slide, error: "no such slide" }; return out; }
      function read(pr, method) {
        if (!pr || typeof pr[method] !== "function") return { present: false };
        try {
          var v = pr[method]();
          return { present: true, value: v === undefined ? null : typeof v === "object" && v !== null ? String(v) : v };
        } catch (e) {
          return { present: true, error: String(e && e.message ? e.message : e) };
        }
      }
      var shapes = [];
      var all = slide.GetAllShapes();
      for (var i = 0; i < all.length && shapes.length < s.shapes; i++) {
        var content = all[i].GetDocContent ? all[i].GetDocContent() : null;
        if (!content) continue;
        var runs = [];
        for (var e = 0; e < content.GetElementsCount() && runs.length < s.runs; e++) {
          var para = content.GetElement(e);
          var n = para.GetElementsCount ? para.GetElementsCount() : 0;
          for (var r = 0; r < n && runs.length < s.runs; r++) {
            var run = para.GetElement(r);
            var pr = run && run.GetTextPr ? run.GetTextPr() : null;
            runs.push({ paragraph_index: e, run_index: r, text: run && run.GetText ? run.GetText() : null, text_pr: !!pr,
                        font_size: read(pr, "GetFontSize"), bold: read(pr, "GetBold"), italic: read(pr, "GetItalic"),
                        color: read(pr, "GetColor") });
          }
        }
        shapes.push({ shape_index: i, name: all[i].GetName ? all[i].GetName() : "", runs: runs });
      }
      out.rpr_probe = { slide_index: s.slide, shapes: shapes };
      return out;
    }, scope);
  };

  // Plants a witness paragraph at the end of the document, tries each formatting route on it and
  // reads the result back, then removes the witness whatever happened.
  OPS.word_format_probe = function (p, api) {
    return api.callCommand(function () {
      var doc = Api.GetDocument();
      var before = doc.GetElementsCount();
      function hex(c) {
        if (!c) return null;
        if (typeof c === "string") return c.replace("#", "").toUpperCase();
        if (typeof c.GetHex === "function") return String(c.GetHex()).replace("#", "").toUpperCase();
        if (typeof c.GetRGB === "function") return ("000000" + Number(c.GetRGB()).toString(16).toUpperCase()).slice(-6);
        if (typeof c.r === "number") return [c.r, c.g, c.b].map(function (v) { return ("0" + v.toString(16).toUpperCase()).slice(-2); }).join("");
        return null;
      }
      function textPr(para) {
        var run = para.GetElementsCount && para.GetElementsCount() ? para.GetElement(0) : null;
        return run && run.GetTextPr ? run.GetTextPr() : null;
      }
      function color(para) { var pr = textPr(para); return pr && pr.GetColor ? hex(pr.GetColor()) : null; }
      function bold(para) { var pr = textPr(para); return pr && pr.GetBold ? pr.GetBold() === true : null; }
      function shown(v) {
        if (v === undefined) return null;
        if (v === null || typeof v === "boolean" || typeof v === "number" || typeof v === "string") return v;
        return String(v);
      }
      var routes = [
        { route: "bold_control", read: bold, expected: true, apply: function (para) { return para.GetRange().SetBold(true); } },
        { route: "range_color_native", read: color, expected: "3366CC", apply: function (para) { return para.GetRange().SetColor(0x33, 0x66, 0xCC); } },
        { route: "range_color_numeric", read: color, expected: "CC3366", apply: function (para) { return para.GetRange().SetColor(0xCC3366); } },
        { route: "range_color_wrapper", read: color, expected: "66CC33", apply: function (para) { return para.GetRange().SetColor(Api.CreateRGBColor(0x66, 0xCC, 0x33)); } },
        { route: "textpr_setter", read: color, expected: "336699", apply: function (para) { return para.GetTextPr().SetColor(0x33, 0x66, 0x99); } },
        { route: "paragraph_get_range", read: color, expected: "993366", apply: function (para) {
          return para.GetRange(0, para.GetText().length).SetColor(0x99, 0x33, 0x66);
        } },
        { route: "paragraph_set_text_pr", read: color, expected: "669933", apply: function (para) {
          var pr = Api.CreateTextPr();
          pr.SetColor(0x66, 0x99, 0x33);
          return para.SetTextPr(pr);
        } },
      ];
      var out = { planted: false, witness_cleaned: false, routes: [], sdk_version: typeof Api.GetVersion === "function" ? Api.GetVersion() : null };
      var witness = Api.CreateParagraph();
      witness.AddText("Quillmere format probe");
      try {
        doc.Push(witness);
        out.planted = doc.GetElementsCount() === before + 1;
        routes.forEach(function (r) {
          var entry = { route: r.route, verdict: "error", before: null, after: null, expected: r.expected, returned: null, error: null };
          try {
            entry.before = r.read(witness);
            entry.returned = shown(r.apply(witness));
            entry.after = r.read(witness);
            entry.verdict = entry.after === null ? "unreadable" : entry.after === r.expected ? "applied"
              : entry.after === entry.before ? "no_effect" : "changed_otherwise";
          } catch (e) {
            entry.error = String(e && e.message ? e.message : e);
          }
          out.routes.push(entry);
        });
      } finally {
        if (doc.GetElementsCount() > before) doc.RemoveElement(doc.GetElementsCount() - 1);
        out.witness_cleaned = doc.GetElementsCount() === before;
      }
      return out;
    });
  };

  var CHANGE_TYPES = ["TextAdd", "TextRem", "ParaAdd", "ParaRem", "RowsAdd", "RowsRem", "TextPr", "ParaPr", "TablePr", "Unknown"];

  // The editors' review report ({author: [change, …]}), or "no_review" outside the text editor.
  function reviewReport() {
    var doc = Api.GetDocument ? Api.GetDocument() : null;
    if (!doc || typeof doc.GetReviewReport !== "function") return "no_review";
    return doc.GetReviewReport() || {};
  }
  function noReview(r) {
    if (r === "no_review") throw typedError("not_supported", "tracked changes exist only in text documents");
    return r;
  }

  OPS.review_get_changes = function (p, api) {
    return api.callCommand(reviewReport).then(noReview).then(function (report) {
      return { authors: Object.keys(report).map(function (author) {
        var list = Array.isArray(report[author]) ? report[author] : [];
        return { author: author, count: list.length, changes: list.map(function (c) {
          var change = { type: CHANGE_TYPES.indexOf(c && c.Type) !== -1 ? c.Type : "Unknown" };
          if (c && c.Value !== undefined && c.Value !== null) change.value = c.Value;
          var date = c ? c.Date : null;
          change.date = typeof date === "number" ? new Date(date).toISOString() : date === undefined ? null : date;
          change.element = c && c.Element !== undefined ? c.Element : c && c.ParagraphId !== undefined ? c.ParagraphId : null;
          return change;
        }) };
      }) };
    });
  };

  function settleAll(method, key) {
    return function (p, api) {
      return api.callCommand(function () {
        var doc = Api.GetDocument ? Api.GetDocument() : null;
        if (!doc || typeof doc.GetReviewReport !== "function") return "no_review";
        function count(report) {
          return Object.keys(report || {}).reduce(function (n, a) { return n + (Array.isArray(report[a]) ? report[a].length : 0); }, 0);
        }
        var before = count(doc.GetReviewReport());
        doc[Asc.scope.method]();
        return { before: before, after: count(doc.GetReviewReport()) };
      }, { method: method }).then(noReview).then(function (r) {
        var out = {};
        out[key] = Math.max(0, r.before - r.after);
        out.pending_before = r.before;
        out.pending_after = r.after;
        return out;
      });
    };
  }
  OPS.review_accept_all = settleAll("AcceptAllRevisionChanges", "accepted");
  OPS.review_reject_all = settleAll("RejectAllRevisionChanges", "rejected");
});
