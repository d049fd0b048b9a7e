// Spreadsheet operations beyond the connector's core set: the used range, search, named ranges,
// charts, images, sorting, formatting, column widths and row heights, merging, frozen panes,
// renaming sheets and inserting or deleting rows and columns. Loaded after connector.js by index.html; node's tests
// hand it the connector module.
//
// Every function given to api.callCommand runs inside the editors, which take it as source text:
// it may use only Api and Asc.scope, never a name of this file.
(function (root, factory) {
  if (typeof module === "object" && module.exports) module.exports = factory;
  else factory(root.QmConnector);
})(typeof self !== "undefined" ? self : this, function (C) {
  "use strict";
  var OPS = C.OPS, typedError = C.typedError, requireParam = C.requireParam;

  // A1 references: a cell ("B3") or a range ("A1:C4"), absolute marks allowed.
  var A1 = /^\$?([A-Za-z]{1,3})\$?([1-9][0-9]{0,6})(?::\$?([A-Za-z]{1,3})\$?([1-9][0-9]{0,6}))?$/;

  function columnNumber(letters) {
    var n = 0;
    for (var i = 0; i < letters.length; i++) n = n * 26 + (letters.toUpperCase().charCodeAt(i) - 64);
    return n - 1;
  }
  function columnLetters(n) {
    var s = "";
    for (n += 1; n > 0; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
    return s;
  }
  // {row, col} of the range's top-left cell (0-based), or a typed error naming the parameter.
  function topLeft(ref, param) {
    var m = typeof ref === "string" ? A1.exec(ref) : null;
    if (!m) throw typedError("invalid_params", "not an A1 reference: " + param, { param: param });
    return { row: Number(m[2]) - 1, col: columnNumber(m[1]) };
  }
  function a1(p, name) {
    var ref = requireParam(p, name, "string");
    topLeft(ref, name);
    return ref;
  }
  function sheetParam(p) {
    if (p.sheet === undefined || p.sheet === null) return null;
    if (typeof p.sheet !== "string" || !p.sheet) throw typedError("invalid_params", "sheet is a sheet's name", { param: "sheet" });
    return p.sheet;
  }
  function index(p, name, min) {
    var v = requireParam(p, name, "number");
    if (v % 1 || v < (min || 0)) throw typedError("invalid_params", name + " is a whole number from " + (min || 0), { param: name });
    return v;
  }
  function sheetMissing(r) {
    if (r === "no_sheet") throw typedError("sheet_not_found", "no sheet of that name");
    return r;
  }
  C.cellRef = { topLeft: topLeft, columnLetters: columnLetters };

  OPS.cell_get_used_range = function (p, api) {
    return api.callCommand(function () {
      var sheet = Asc.scope.sheet ? Api.GetSheet(Asc.scope.sheet) : Api.GetActiveSheet();
      if (!sheet) return "no_sheet";
      var used = sheet.GetUsedRange();
      var values = used.GetValue();
      if (!Array.isArray(values)) values = [[values]];
      return { sheet: sheet.GetName(), used_range: used.GetAddress(false, false, "xlA1", false), rows: values.length,
               cols: values.length ? values[0].length : 0 };
    }, { sheet: sheetParam(p) }).then(sheetMissing);
  };

  OPS.cell_search = function (p, api) {
    var what = requireParam(p, "what", "string");
    var max = typeof p.max_results === "number" ? p.max_results : 50;
    var matchCase = p.match_case === true;
    if (p.range !== undefined) a1(p, "range");
    return api.callCommand(function () {
      var s = Asc.scope;
      var sheet = s.sheet ? Api.GetSheet(s.sheet) : Api.GetActiveSheet();
      if (!sheet) return "no_sheet";
      var range = s.range ? sheet.GetRange(s.range) : sheet.GetUsedRange();
      var values = range.GetValue();
      if (!Array.isArray(values)) values = [[values]];
      return { address: range.GetAddress(false, false, "xlA1", false), values: values };
    }, { sheet: sheetParam(p), range: p.range || null }).then(sheetMissing).then(function (r) {
      var origin = topLeft(r.address.split(":")[0], "range");
      var needle = matchCase ? what : what.toLowerCase();
      var matches = [];
      r.values.forEach(function (row, i) {
        row.forEach(function (v, j) {
          var text = v === null || v === undefined ? "" : String(v);
          if ((matchCase ? text : text.toLowerCase()).indexOf(needle) !== -1) {
            matches.push({ cell: columnLetters(origin.col + j) + (origin.row + i + 1), value: v });
          }
        });
      });
      return { query: what, matches_found: matches.length, truncated: matches.length > max, matches: matches.slice(0, max) };
    });
  };

  OPS.cell_get_named_ranges = function (p, api) {
    return api.callCommand(function () {
      return (Api.GetDefNames() || []).map(function (n) { return { name: n.GetName(), refers_to: n.GetRefersTo() }; });
    }).then(function (names) { return { names: names, count: names.length }; });
  };

  OPS.cell_add_named_range = function (p, api) {
    var name = requireParam(p, "name", "string");
    var refersTo = requireParam(p, "refers_to", "string");
    if (!/^[A-Za-z_\\][A-Za-z0-9_.]*$/.test(name) || A1.test(name)) {
      throw typedError("invalid_params", "a name begins with a letter or _ and is not a cell reference", { param: "name" });
    }
    return api.callCommand(function () {
      var exists = (Api.GetDefNames() || []).some(function (n) { return n.GetName() === Asc.scope.name; });
      if (exists) return "exists";
      return Api.AddDefName(Asc.scope.name, Asc.scope.ref) !== false;
    }, { name: name, ref: refersTo }).then(function (r) {
      if (r === "exists") throw typedError("name_exists", "a named range of that name exists: " + name);
      return { added: r === true, name: name, refers_to: refersTo };
    });
  };

  OPS.cell_get_charts = function (p, api) {
    return api.callCommand(function () {
      return (Api.GetActiveSheet().GetAllCharts() || []).map(function (c, i) {
        return { index: i, type: c.GetChartType ? c.GetChartType() : "", name: c.GetName ? c.GetName() : "" };
      });
    }).then(function (charts) { return { charts: charts, count: charts.length }; });
  };

  var EDGES = { top: "Top", bottom: "Bottom", left: "Left", right: "Right", insideH: "InsideHorizontal", insideV: "InsideVertical" };
  var LINE_STYLES = { none: "None", continuous: "Thin", dash: "Dashed", dot: "Dotted", dashDot: "DashDot" };
  var FORMAT_FIELDS = ["number_format", "fill", "font_color", "bold", "italic", "font_size", "font_name", "borders"];

  OPS.cell_format_range = function (p, api) {
    var range = a1(p, "range");
    var fmt = {};
    FORMAT_FIELDS.forEach(function (k) { if (p[k] !== undefined) fmt[k] = p[k]; });
    if (!Object.keys(fmt).length) throw typedError("invalid_params", "give at least one of " + FORMAT_FIELDS.join(", "), { param: "format" });
    if (fmt.fill !== undefined) fmt.fill = C.rgb(fmt.fill, "fill");
    if (fmt.font_color !== undefined) fmt.font_color = C.rgb(fmt.font_color, "font_color");
    ["bold", "italic"].forEach(function (k) {
      if (fmt[k] !== undefined && typeof fmt[k] !== "boolean") throw typedError("invalid_params", k + " is true or false", { param: k });
    });
    if (fmt.font_size !== undefined && !(typeof fmt.font_size === "number" && fmt.font_size >= 1 && fmt.font_size <= 409)) {
      throw typedError("invalid_params", "font_size is in points, from 1 to 409", { param: "font_size" });
    }
    if (fmt.borders !== undefined) {
      var b = fmt.borders;
      var edges = b && Array.isArray(b.edges) ? b.edges : null;
      if (!edges || !edges.length || edges.some(function (e) { return !EDGES[e]; })) {
        throw typedError("invalid_params", "borders.edges lists top, bottom, left, right, insideH or insideV", { param: "borders" });
      }
      var style = b.style === undefined ? "continuous" : b.style;
      if (!LINE_STYLES[style]) throw typedError("invalid_params", "borders.style is none, continuous, dash, dot or dashDot", { param: "borders" });
      fmt.borders = { edges: edges.map(function (e) { return EDGES[e]; }), style: LINE_STYLES[style],
                      color: C.rgb(b.color === undefined ? "#000000" : b.color, "borders.color") };
    }
    return api.callCommand(function () {
      var s = Asc.scope;
      var f = s.fmt;
      var r = Api.GetActiveSheet().GetRange(s.range);
      if (f.number_format !== undefined) r.SetNumberFormat(String(f.number_format));
      if (f.fill !== undefined) r.SetFillColor(Api.CreateColorFromRGB(f.fill.r, f.fill.g, f.fill.b));
      if (f.font_color !== undefined) r.SetFontColor(Api.CreateColorFromRGB(f.font_color.r, f.font_color.g, f.font_color.b));
      if (f.bold !== undefined) r.SetBold(f.bold);
      if (f.italic !== undefined) r.SetItalic(f.italic);
      if (f.font_size !== undefined) r.SetFontSize(f.font_size);
      if (f.font_name !== undefined) r.SetFontName(String(f.font_name));
      if (f.borders !== undefined) {
        var color = Api.CreateColorFromRGB(f.borders.color.r, f.borders.color.g, f.borders.color.b);
        f.borders.edges.forEach(function (e) { r.SetBorders(e, f.borders.style, color); });
      }
      return true;
    }, { range: range, fmt: fmt }).then(function () { return { formatted: true, range: range }; });
  };

  OPS.cell_set_column_width = function (p, api) {
    var range = a1(p, "range");
    var width = requireParam(p, "width", "number");
    if (!(width >= 0 && width <= 255)) throw typedError("invalid_params", "width is from 0 to 255", { param: "width" });
    return api.callCommand(function () {
      var sheet = Asc.scope.sheet ? Api.GetSheet(Asc.scope.sheet) : Api.GetActiveSheet();
      if (!sheet) return "no_sheet";
      sheet.GetRange(Asc.scope.range).SetColumnWidth(Asc.scope.width);
      return true;
    }, { range: range, width: width, sheet: sheetParam(p) }).then(sheetMissing)
      .then(function () { return { set: true, range: range, width: width }; });
  };

  OPS.cell_set_row_height = function (p, api) {
    var range = a1(p, "range");
    var height = requireParam(p, "height", "number");
    if (!(height >= 0 && height <= 409)) throw typedError("invalid_params", "height is in points, from 0 to 409", { param: "height" });
    return api.callCommand(function () {
      var sheet = Asc.scope.sheet ? Api.GetSheet(Asc.scope.sheet) : Api.GetActiveSheet();
      if (!sheet) return "no_sheet";
      sheet.GetRange(Asc.scope.range).SetRowHeight(Asc.scope.height);
      return true;
    }, { range: range, height: height, sheet: sheetParam(p) }).then(sheetMissing)
      .then(function () { return { set: true, range: range, height: height }; });
  };

  OPS.cell_merge = function (p, api) {
    var range = a1(p, "range");
    return api.callCommand(function () { Api.GetActiveSheet().GetRange(Asc.scope.range).Merge(Asc.scope.across); return true; },
      { range: range, across: p.across === true }).then(function () { return { merged: true, range: range }; });
  };

  OPS.cell_unmerge = function (p, api) {
    var range = a1(p, "range");
    return api.callCommand(function () { Api.GetActiveSheet().GetRange(Asc.scope.range).UnMerge(); return true; }, { range: range })
      .then(function () { return { unmerged: true, range: range }; });
  };

  OPS.cell_freeze_panes = function (p, api) {
    var mode = requireParam(p, "mode", "string");
    if (["row", "column", "none"].indexOf(mode) === -1) throw typedError("invalid_params", "mode is row, column or none", { param: "mode" });
    return api.callCommand(function () {
      var panes = Api.GetActiveSheet().GetFreezePanes();
      if (Asc.scope.mode === "row") panes.FreezeRows(1);
      else if (Asc.scope.mode === "column") panes.FreezeColumns(1);
      else panes.Unfreeze();
      return true;
    }, { mode: mode }).then(function () { return { mode: mode }; });
  };

  OPS.cell_rename_sheet = function (p, api) {
    var name = requireParam(p, "name", "string");
    if (/[\\\/?*\[\]:]/.test(name) || name.length > 31) {
      throw typedError("invalid_params", "a sheet name has at most 31 characters and none of \\ / ? * [ ] :", { param: "name" });
    }
    return api.callCommand(function () {
      var s = Asc.scope;
      var sheet = s.sheet ? Api.GetSheet(s.sheet) : Api.GetActiveSheet();
      if (!sheet) return "no_sheet";
      var taken = Api.GetSheets().some(function (o) { return o.GetName() === s.name && o.GetName() !== sheet.GetName(); });
      if (taken) return "exists";
      var before = sheet.GetName();
      sheet.SetName(s.name);
      return before;
    }, { name: name, sheet: sheetParam(p) }).then(sheetMissing).then(function (before) {
      if (before === "exists") throw typedError("sheet_exists", "a sheet of that name exists: " + name);
      return { renamed: true, from: before, name: name };
    });
  };

  OPS.cell_insert_image = function (p, api) {
    var anchor = a1(p, "anchor");
    var at = topLeft(anchor, "anchor");
    var src = C.imageData(p);
    var size = { w: C.emu(p, "w_mm", 100), h: C.emu(p, "h_mm", 75) };
    return api.callCommand(function () {
      var s = Asc.scope;
      var sheet = s.sheet ? Api.GetSheet(s.sheet) : Api.GetActiveSheet();
      if (!sheet) return "no_sheet";
      sheet.AddImage(s.src, s.size.w, s.size.h, s.at.col, 0, s.at.row, 0);
      return true;
    }, { src: src, size: size, at: at, sheet: sheetParam(p) }).then(sheetMissing)
      .then(function () { return { inserted: true, anchor: anchor }; });
  };

  var CHART_TYPES = ["area", "bar", "bar3D", "column", "doughnut", "line", "line3D", "pie", "pie3D", "scatter", "stock"];
  C.CHART_TYPES = CHART_TYPES;

  OPS.cell_add_chart = function (p, api) {
    var range = a1(p, "range");
    var type = requireParam(p, "type", "string");
    if (CHART_TYPES.indexOf(type) === -1) throw typedError("invalid_params", "type is one of " + CHART_TYPES.join(", "), { param: "type" });
    var anchor = a1(p, "anchor");
    var at = topLeft(anchor, "anchor");
    var size = { w: C.emu(p, "w_mm", 150), h: C.emu(p, "h_mm", 90) };
    return api.callCommand(function () {
      var s = Asc.scope;
      var sheet = Api.GetActiveSheet();
      var ref = "'" + sheet.GetName().replace(/'/g, "''") + "'!" + s.range;
      sheet.AddChart(ref, s.inRows, s.type, 2, s.size.w, s.size.h, s.at.col, 0, s.at.row, 0);
      return true;
    }, { range: range, type: type, inRows: p.in_rows === true, size: size, at: at })
      .then(function () { return { added: true, type: type, range: range, anchor: anchor }; });
  };

  OPS.cell_sort_range = function (p, api) {
    var range = a1(p, "range");
    var key = requireParam(p, "key", "string");
    var column;
    if (/^[A-Za-z]{1,3}$/.test(key)) column = key.toUpperCase();
    else column = columnLetters(topLeft(key, "key").col);
    var order = p.order === undefined ? "ascending" : p.order;
    if (order !== "ascending" && order !== "descending") throw typedError("invalid_params", "order is ascending or descending", { param: "order" });
    var first = topLeft(range, "range");
    var m = A1.exec(range);
    var last = m[3] ? columnNumber(m[3]) : first.col;
    var col = columnNumber(column);
    if (col < first.col || col > last) throw typedError("invalid_params", "the key's column is outside the range", { param: "key" });
    return api.callCommand(function () {
      var s = Asc.scope;
      var r = Api.GetActiveSheet().GetRange(s.range);
      var keyRange = Api.GetActiveSheet().GetRange(s.column + (s.row + 1));
      r.SetSort(keyRange, s.order === "ascending" ? "xlAscending" : "xlDescending", null, null, null, null, s.header ? "xlYes" : "xlNo");
      return true;
    }, { range: range, column: column, row: first.row, order: order, header: p.has_header === true })
      .then(function () { return { sorted: true, range: range, key: column, order: order }; });
  };

  // Rows and columns go through the whole-row ("3:5") or whole-column ("C:D") range.
  function lines(p, what, api) {
    var rows = what.indexOf("row") !== -1;
    var start = index(p, rows ? "row_start" : "col_start");
    var insert = what.indexOf("insert") === 0;
    var end = start, count = 1;
    if (insert) {
      count = p.count === undefined ? 1 : index(p, "count", 1);
      end = start + count - 1;
    } else if (p[rows ? "row_end" : "col_end"] !== undefined) {
      end = index(p, rows ? "row_end" : "col_end");
      if (end < start) throw typedError("invalid_params", (rows ? "row_end" : "col_end") + " comes before the start", { param: rows ? "row_end" : "col_end" });
    }
    var ref = rows ? (start + 1) + ":" + (end + 1) : columnLetters(start) + ":" + columnLetters(end);
    var shift = insert ? (rows ? "down" : "right") : (rows ? "up" : "left");
    return api.callCommand(function () {
      var s = Asc.scope;
      var sheet = s.sheet ? Api.GetSheet(s.sheet) : Api.GetActiveSheet();
      if (!sheet) return "no_sheet";
      var r = sheet.GetRange(s.ref);
      if (s.insert) r.Insert(s.shift); else r.Delete(s.shift);
      return true;
    }, { ref: ref, shift: shift, insert: insert, sheet: sheetParam(p) }).then(sheetMissing).then(function () {
      var out = {};
      out[insert ? "inserted" : "deleted"] = end - start + 1;
      out[rows ? "rows" : "cols"] = ref;
      return out;
    });
  }
  OPS.cell_delete_rows = function (p, api) { return lines(p, "delete_rows", api); };
  OPS.cell_delete_cols = function (p, api) { return lines(p, "delete_cols", api); };
  OPS.cell_insert_rows = function (p, api) { return lines(p, "insert_rows", api); };
  OPS.cell_insert_cols = function (p, api) { return lines(p, "insert_cols", api); };
});
