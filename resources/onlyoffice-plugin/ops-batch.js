// The batch operations of the three editors: a list of sub-operations carried out as one edit.
// Every sub-operation is checked before any is carried out; a history checkpoint comes before
// the first edit, so one undo in the editors takes the whole batch back; a failure stops the rest
// and says at which sub-operation (failed_at); targets given as text are found in the document as
// the sub-operations before them left it. With dry_run nothing is changed and the composed steps
// are given back. Loaded after ops-word.js, ops-cell.js and ops-slide.js.
(function (root, factory) {
  if (typeof module === "object" && module.exports) module.exports = factory;
  else factory(root.QmConnector);
})(typeof self !== "undefined" ? self : this, function (C) {
  "use strict";
  var OPS = C.OPS, typedError = C.typedError;
  var MAX_STEPS = 200;

  // A stand-in for the editors while checking: every call waits for ever, so an operation's own
  // checks of its parameters (made before it calls the editors) are all that runs.
  var checkingApi = {
    info: function () { return {}; },
    callCommand: function () { return new Promise(function () {}); },
    executeMethod: function () { return new Promise(function () {}); },
  };

  function textTarget(o) {
    var keys = ["in_text", "after_text", "before_text"].filter(function (k) { return o[k] !== undefined; });
    if (keys.length > 1) throw typedError("invalid_params", "give one of in_text, after_text and before_text", { param: keys[1] });
    if (!keys.length) return null;
    if (typeof o[keys[0]] !== "string" || !o[keys[0]]) throw typedError("invalid_params", keys[0] + " is a text to find", { param: keys[0] });
    return { kind: keys[0], text: o[keys[0]] };
  }

  // Each family: its sub-operations as [operation, the index parameter a text target fills, is a
  // target needed], and how a text target is found (an index) in the document as it is now.
  var FAMILIES = {
    word: {
      index: "paragraph_index",
      steps: {
        insert_text: ["word_insert_text", true], append_paragraph: ["word_append_paragraph", false],
        delete_paragraph: ["word_delete_paragraph", true], set_paragraph_style: ["word_set_paragraph_style", true],
        replace: ["word_replace", null], format_text: ["word_format_text", true], format_paragraph: ["word_format_paragraph", true],
      },
      // in_text: the paragraph holding the text; after_text: the one after it; before_text: the one
      // before it. A paragraph appended goes after its index: after_text appends after the paragraph
      // holding the text, before_text before it.
      find: function (target, api, o, name) {
        return OPS.word_get_text({ max_chars: Infinity }, api).then(function (r) {
          var hit = r.paragraphs.filter(function (p) { return p.text.indexOf(target.text) !== -1; })[0];
          if (!hit) return null;
          var after = name === "append_paragraph" ? 0 : 1;
          return hit.index + (target.kind === "after_text" ? after : target.kind === "before_text" ? -1 : 0);
        });
      },
    },
    cell: {
      index: "row_start",
      steps: {
        set_range: ["cell_set_range", null], set_formula: ["cell_set_formula", null], clear_range: ["cell_clear_range", null],
        delete_rows: ["cell_delete_rows", true], insert_rows: ["cell_insert_rows", true], format_range: ["cell_format_range", null],
        set_column_width: ["cell_set_column_width", null], set_row_height: ["cell_set_row_height", null],
        merge_range: ["cell_merge", null], unmerge_range: ["cell_unmerge", null], auto_fit: ["cell_auto_fit", null],
        rename_sheet: ["cell_rename_sheet", null], freeze: ["cell_freeze_panes", null],
      },
      // The row (0-based) of the first cell of the used range holding the text.
      find: function (target, api, o) {
        return OPS.cell_search({ what: target.text, sheet: o.sheet, match_case: true, max_results: 1 }, api).then(function (r) {
          if (!r.matches.length) return null;
          return C.cellRef.topLeft(r.matches[0].cell, "in_text").row;
        });
      },
    },
    slide: {
      index: "slide_index",
      steps: {
        set_title: ["slide_set_title", true], set_body_text: ["slide_set_body_text", true], set_notes: ["slide_set_notes", true],
        add_slide: ["slide_add_slide", false], delete_slide: ["slide_delete_slide", true], set_background: ["slide_set_background", true],
        format_text: ["slide_format_text", true], format_paragraph: ["slide_format_paragraph", true], format_table: ["slide_format_table", true],
      },
      // The first slide whose text holds it.
      find: function (target, api) {
        return OPS.slide_get_outline({}, api).then(function (outline) {
          var at = 0;
          function next() {
            if (at >= outline.count) return null;
            var i = at++;
            return OPS.slide_get_slide_text({ slide_index: i }, api).then(function (r) {
              return r.shapes.some(function (s) { return s.text.indexOf(target.text) !== -1; }) ? i : next();
            });
          }
          return next();
        });
      },
    },
  };
  // add_slide takes its text target as the position to add at.
  var SLIDE_POSITION = { add_slide: "position" };

  function compose(family, p) {
    var f = FAMILIES[family];
    if (!Array.isArray(p.ops) || !p.ops.length || p.ops.length > MAX_STEPS) {
      throw typedError("invalid_params", "ops lists from 1 to " + MAX_STEPS + " sub-operations", { param: "ops" });
    }
    return p.ops.map(function (o, i) {
      var fail = function (e) {
        var err = e && e.code ? e : typedError("invalid_params", String(e && e.message ? e.message : e));
        err.failed_at = i;
        throw err;
      };
      try {
        var name = o.op || o.type;
        var row = f.steps[name];
        if (!row) throw typedError("invalid_params", "unknown sub-operation: " + name, { param: "ops" });
        var operation = OPS[row[0]] || LOCAL[row[0]];
        if (!operation) throw typedError("unsupported_op", "this connector build does not carry out " + name, { op: name });
        var params = {};
        Object.keys(o).forEach(function (k) { if (k !== "op" && k !== "type" && k !== "target") params[k] = o[k]; });
        var indexKey = SLIDE_POSITION[name] || f.index;
        if (typeof o.target === "number") params[indexKey] = o.target;
        else if (o.target && typeof o.target === "object") Object.keys(o.target).forEach(function (k) { params[k] = o.target[k]; });
        var target = row[1] === null ? null : textTarget(params);
        if (target) {
          if (params[indexKey] !== undefined) throw typedError("invalid_params", "give " + indexKey + " or a text target, not both", { param: indexKey });
          delete params[target.kind];
        }
        if (row[1] === true && !target && params[indexKey] === undefined) {
          throw typedError("invalid_params", "missing target: " + indexKey + " or a text", { param: indexKey });
        }
        // The operation's own checks, with a text target standing as index 0 until it is found.
        var probe = JSON.parse(JSON.stringify(params));
        if (target) probe[indexKey] = 0;
        operation(probe, checkingApi);
        return { index: i, op: name, operation: row[0], run: operation, params: params, target: target, indexKey: indexKey };
      } catch (e) {
        return fail(e);
      }
    });
  }

  function run(family, p, api) {
    var steps = compose(family, p);
    if (p.dry_run === true) {
      return Promise.resolve({ dry_run: true, count: steps.length, hunks: steps.map(function (s) {
        return { index: s.index, op: s.op, operation: s.operation, params: s.params, target: s.target };
      }) });
    }
    var results = [];
    var chain = OPS.checkpoint_history({}, api);
    steps.forEach(function (s) {
      chain = chain.then(function () {
        var ready = s.target ? FAMILIES[family].find(s.target, api, s.params, s.op) : Promise.resolve(null);
        return ready.then(function (found) {
          var params = JSON.parse(JSON.stringify(s.params));
          if (s.target) {
            if (found === null || found < 0) throw typedError("not_found", "the text was not found: " + s.target.text);
            params[s.indexKey] = found;
          }
          return s.run(params, api);
        }).then(function (r) { results.push({ index: s.index, op: s.op, result: r === undefined ? null : r }); }, function (e) {
          var err = e && e.code ? e : typedError("op_failed", String(e && e.message ? e.message : e));
          throw typedError("batch_failed", "sub-operation " + s.index + " (" + s.op + ") failed: " + err.message,
                           { failed_at: s.index, error: err, applied: results.length, results: results });
        });
      });
    });
    return chain.then(function () { return { applied: results.length, results: results }; });
  }

  // Sub-operations that are no operation of their own.
  var LOCAL = {};
  LOCAL.cell_auto_fit = function (p, api) {
    var range = C.requireParam(p, "range", "string");
    C.cellRef.topLeft(range, "range");
    var rows = p.rows === true, cols = p.cols !== false;
    return api.callCommand(function () { Api.GetActiveSheet().GetRange(Asc.scope.range).AutoFit(Asc.scope.rows, Asc.scope.cols); return true; },
      { range: range, rows: rows, cols: cols }).then(function () { return { fitted: true, range: range }; });
  };

  OPS.word_apply_batch = function (p, api) { return run("word", p, api); };
  OPS.cell_apply_batch = function (p, api) { return run("cell", p, api); };
  OPS.slide_apply_batch = function (p, api) { return run("slide", p, api); };
});
