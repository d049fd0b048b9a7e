// Text document operations beyond the connector's core set: statistics, headers and footers,
// bookmarks, tables, page breaks, hyperlinks, images, the contents table's update and text and
// paragraph formatting. Loaded after
// connector.js by index.html; node's tests hand it the connector module.
//
// Every function given to api.callCommand runs inside the editors, which take it as source text:
// it may use only Api and Asc.scope, never a name of this file.
(function (root, factory) {
  if (typeof module === "object" && module.exports) module.exports = factory;
  else factory(root.QmConnector);
})(typeof self !== "undefined" ? self : this, function (C) {
  "use strict";
  var OPS = C.OPS, typedError = C.typedError, requireParam = C.requireParam;

  var COLOR_NAMES = { black: "000000", white: "FFFFFF", red: "FF0000", green: "00FF00", blue: "0000FF", yellow: "FFFF00",
                      cyan: "00FFFF", magenta: "FF00FF", gray: "808080", grey: "808080", orange: "FFA500" };

  // "#RRGGBB" or a colour name as {r, g, b}; anything else is a typed error naming the parameter.
  function rgb(value, param) {
    var hex = typeof value === "string" ? (COLOR_NAMES[value.toLowerCase()] || (/^#[0-9a-fA-F]{6}$/.test(value) ? value.slice(1) : null)) : null;
    if (!hex) throw typedError("invalid_params", "not a colour (#RRGGBB or a colour name): " + param, { param: param });
    return { r: parseInt(hex.slice(0, 2), 16), g: parseInt(hex.slice(2, 4), 16), b: parseInt(hex.slice(4, 6), 16) };
  }
  C.rgb = rgb;

  // An image given as raw Base64 (no data: prefix): its bytes must be a PNG, JPEG, GIF, BMP or
  // WebP picture of at most 20 MiB. Gives the data: address the editors take.
  var IMAGE_LIMIT = 20 * 1024 * 1024;
  var IMAGE_TYPES = [["iVBORw0KGgo", "image/png"], ["/9j/", "image/jpeg"], ["R0lGOD", "image/gif"], ["Qk", "image/bmp"], ["UklGR", "image/webp"]];
  function imageData(p) {
    var b64 = requireParam(p, "image_base64", "string");
    if (b64.indexOf("data:") === 0 || !/^[A-Za-z0-9+\/]+={0,2}$/.test(b64) || b64.length % 4 === 1) {
      throw typedError("invalid_params", "image_base64 is raw Base64, without a data: prefix", { param: "image_base64" });
    }
    var bytes = Math.floor(b64.length * 3 / 4) - (b64.slice(-2) === "==" ? 2 : b64.slice(-1) === "=" ? 1 : 0);
    if (bytes > IMAGE_LIMIT) throw typedError("image_too_large", "the image has " + bytes + " bytes; at most " + IMAGE_LIMIT + " are taken", { bytes: bytes });
    var type = IMAGE_TYPES.filter(function (t) { return b64.indexOf(t[0]) === 0 && (t[1] !== "image/webp" || b64.slice(8, 12) === "V0VC"); })[0];
    if (!type) throw typedError("invalid_params", "image_base64 is not a PNG, JPEG, GIF, BMP or WebP picture", { param: "image_base64" });
    return "data:" + type[1] + ";base64," + b64;
  }
  C.imageData = imageData;
  // A length in millimetres as the editors' units (EMU), with its default; a typed error when it
  // is not a positive length.
  function emu(p, name, fallback) {
    var v = p[name] === undefined ? fallback : p[name];
    if (typeof v !== "number" || !(v > 0) || v > 10000) throw typedError("invalid_params", name + " is a length in millimetres", { param: name });
    return Math.round(v * 36000);
  }
  C.emu = emu;

  function outOfRange(r, what) {
    if (r === "out_of_range") throw typedError("out_of_range", what + " out of range");
    if (r === "not_found") throw typedError("not_found", "text not found in the paragraph");
    return r;
  }

  OPS.word_get_stats = function (p, api) {
    return api.callCommand(function () {
      var s = Api.GetDocument().GetStatistics();
      return { PageCount: s.PageCount, WordsCount: s.WordsCount, ParagraphCount: s.ParagraphCount, SymbolsCount: s.SymbolsCount,
               SymbolsWSCount: s.SymbolsWSCount };
    }).then(function (stats) { return { stats: stats }; });
  };

  OPS.word_get_headers_footers = function (p, api) {
    return api.callCommand(function () {
      function text(content) {
        if (!content) return "";
        var out = [];
        for (var i = 0; i < content.GetElementsCount(); i++) {
          var el = content.GetElement(i);
          out.push(el.GetText ? el.GetText() : "");
        }
        return out.join("\n");
      }
      return Api.GetDocument().GetSections().map(function (s, i) {
        return { index: i, header: text(s.GetHeader("default", false)), footer: text(s.GetFooter("default", false)) };
      });
    }).then(function (sections) { return { sections: sections }; });
  };

  OPS.word_get_bookmarks = function (p, api) {
    return api.callCommand(function () { return Api.GetDocument().GetAllBookmarksNames() || []; })
      .then(function (names) { return { bookmarks: names }; });
  };

  OPS.word_get_tables = function (p, api) {
    return api.callCommand(function () {
      return Api.GetDocument().GetAllTables().map(function (t, i) {
        var first = t.GetCell(0, 0);
        var content = first ? first.GetContent() : null;
        var digest = content && content.GetElementsCount() ? content.GetElement(0).GetText() : "";
        return { index: i, rows: t.GetRowsCount(), cols: t.GetRowsCount() ? t.GetRow(0).GetCellsCount() : 0, digest: digest };
      });
    }).then(function (tables) { return { count: tables.length, tables: tables }; });
  };

  OPS.word_insert_page_break = function (p, api) {
    var index = requireParam(p, "paragraph_index", "number");
    return api.callCommand(function () {
      var doc = Api.GetDocument();
      var at = Asc.scope.index;
      if (at < 0 || at >= doc.GetElementsCount()) return "out_of_range";
      var para = Api.CreateParagraph();
      para.AddPageBreak();
      doc.AddElement(at, para);
      return at;
    }, { index: index }).then(function (r) { return { inserted: true, at: outOfRange(r, "paragraph_index") }; });
  };

  OPS.word_insert_hyperlink = function (p, api) {
    var index = requireParam(p, "paragraph_index", "number");
    var find = requireParam(p, "find", "string");
    var url = requireParam(p, "url", "string");
    if (!/^(https?:|mailto:)/i.test(url)) throw typedError("invalid_params", "the address must be http(s) or mailto", { param: "url" });
    return api.callCommand(function () {
      var s = Asc.scope;
      var doc = Api.GetDocument();
      if (s.index < 0 || s.index >= doc.GetElementsCount()) return "out_of_range";
      var found = doc.GetElement(s.index).Search(s.find, true);
      if (!found || !found.length) return "not_found";
      found[0].AddHyperlink(s.url, s.tooltip);
      return s.index;
    }, { index: index, find: find, url: url, tooltip: typeof p.tooltip === "string" ? p.tooltip : "" })
      .then(function (r) { return { inserted: true, at: outOfRange(r, "paragraph_index") }; });
  };

  OPS.word_add_bookmark = function (p, api) {
    var name = requireParam(p, "name", "string");
    var index = requireParam(p, "paragraph_index", "number");
    return api.callCommand(function () {
      var s = Asc.scope;
      var doc = Api.GetDocument();
      if (s.index < 0 || s.index >= doc.GetElementsCount()) return "out_of_range";
      var para = doc.GetElement(s.index);
      var range = para.GetRange();
      if (s.find) {
        var found = para.Search(s.find, true);
        if (!found || !found.length) return "not_found";
        range = found[0];
      }
      range.AddBookmark(s.name);
      return s.index;
    }, { name: name, index: index, find: typeof p.find === "string" && p.find ? p.find : null })
      .then(function (r) { return { added: true, name: name, at: outOfRange(r, "paragraph_index") }; });
  };

  OPS.word_insert_table = function (p, api) {
    var rows = requireParam(p, "rows", "number");
    var cols = requireParam(p, "cols", "number");
    if (rows < 1 || cols < 1 || rows > 500 || cols > 63 || rows % 1 || cols % 1) {
      throw typedError("invalid_params", "rows from 1 to 500 and cols from 1 to 63", { param: rows < 1 || rows > 500 ? "rows" : "cols" });
    }
    var header = Array.isArray(p.header_row) ? p.header_row.slice(0, cols).map(String) : null;
    return api.callCommand(function () {
      var s = Asc.scope;
      var doc = Api.GetDocument();
      if (s.after !== null && (s.after < 0 || s.after >= doc.GetElementsCount())) return "out_of_range";
      var table = Api.CreateTable(s.cols, s.rows);
      if (s.header) {
        for (var c = 0; c < s.header.length; c++) table.GetCell(0, c).GetContent().GetElement(0).AddText(s.header[c]);
      }
      if (s.after === null) { doc.Push(table); return doc.GetElementsCount() - 1; }
      doc.AddElement(s.after + 1, table);
      return s.after + 1;
    }, { rows: rows, cols: cols, after: typeof p.after_index === "number" ? p.after_index : null, header: header })
      .then(function (r) { return { inserted: true, at: outOfRange(r, "after_index"), rows: rows, cols: cols }; });
  };

  OPS.word_update_toc = function (p, api) {
    return api.callCommand(function () { Api.GetDocument().UpdateAllTOC(); return true; })
      .then(function () { return { updated: true }; });
  };

  OPS.word_insert_image = function (p, api) {
    var index = requireParam(p, "paragraph_index", "number");
    var src = imageData(p);
    var size = { w: emu(p, "w_mm", 100), h: emu(p, "h_mm", 75) };
    return api.callCommand(function () {
      var s = Asc.scope;
      var doc = Api.GetDocument();
      if (s.index < 0 || s.index >= doc.GetElementsCount()) return "out_of_range";
      doc.GetElement(s.index).AddDrawing(Api.CreateImage(s.src, s.size.w, s.size.h));
      return s.index;
    }, { index: index, src: src, size: size }).then(function (r) { return { inserted: true, at: outOfRange(r, "paragraph_index") }; });
  };

  var TEXT_FIELDS = ["bold", "italic", "underline", "strikeout", "highlight", "color", "font_size", "font_family"];

  OPS.word_format_text = function (p, api) {
    var index = requireParam(p, "paragraph_index", "number");
    var fmt = {};
    TEXT_FIELDS.forEach(function (k) { if (p[k] !== undefined) fmt[k] = p[k]; });
    if (!Object.keys(fmt).length) throw typedError("invalid_params", "give at least one of " + TEXT_FIELDS.join(", "), { param: "format" });
    ["bold", "italic", "underline", "strikeout"].forEach(function (k) {
      if (fmt[k] !== undefined && typeof fmt[k] !== "boolean") throw typedError("invalid_params", k + " is true or false", { param: k });
    });
    if (fmt.color !== undefined) fmt.color = rgb(fmt.color, "color");
    if (fmt.font_size !== undefined && !(typeof fmt.font_size === "number" && fmt.font_size >= 1 && fmt.font_size <= 400)) {
      throw typedError("invalid_params", "font_size is in points, from 1 to 400", { param: "font_size" });
    }
    if (fmt.highlight !== undefined && typeof fmt.highlight !== "string") throw typedError("invalid_params", "highlight is a colour name", { param: "highlight" });
    if (fmt.font_family !== undefined && (typeof fmt.font_family !== "string" || !fmt.font_family)) {
      throw typedError("invalid_params", "font_family is a font's name", { param: "font_family" });
    }
    return api.callCommand(function () {
      var s = Asc.scope;
      var doc = Api.GetDocument();
      if (s.index < 0 || s.index >= doc.GetElementsCount()) return "out_of_range";
      var para = doc.GetElement(s.index);
      var ranges = [para.GetRange()];
      if (s.find) {
        ranges = para.Search(s.find, true) || [];
        if (!ranges.length) return "not_found";
      }
      var f = s.fmt;
      ranges.forEach(function (r) {
        if (f.bold !== undefined) r.SetBold(f.bold);
        if (f.italic !== undefined) r.SetItalic(f.italic);
        if (f.underline !== undefined) r.SetUnderline(f.underline);
        if (f.strikeout !== undefined) r.SetStrikeout(f.strikeout);
        if (f.highlight !== undefined) r.SetHighlight(f.highlight);
        if (f.color !== undefined) r.SetColor(f.color.r, f.color.g, f.color.b);
        if (f.font_size !== undefined) r.SetFontSize(Math.round(f.font_size * 2));
        if (f.font_family !== undefined) r.SetFontFamily(f.font_family);
      });
      return ranges.length;
    }, { index: index, find: typeof p.find === "string" && p.find ? p.find : null, fmt: fmt })
      .then(function (r) { return { formatted: outOfRange(r, "paragraph_index"), paragraph_index: index }; });
  };

  var ALIGN = { left: "left", center: "center", right: "right", both: "both" };
  var PARA_FIELDS = ["align", "spacing_before", "spacing_after", "line_spacing", "indent_left", "indent_right", "indent_first_line"];

  OPS.word_format_paragraph = function (p, api) {
    var index = requireParam(p, "paragraph_index", "number");
    var fmt = {};
    PARA_FIELDS.forEach(function (k) { if (p[k] !== undefined) fmt[k] = p[k]; });
    if (!Object.keys(fmt).length) throw typedError("invalid_params", "give at least one of " + PARA_FIELDS.join(", "), { param: "format" });
    if (fmt.align !== undefined && !ALIGN[fmt.align]) throw typedError("invalid_params", "align is left, center, right or both", { param: "align" });
    PARA_FIELDS.slice(1).forEach(function (k) {
      if (fmt[k] !== undefined && (typeof fmt[k] !== "number" || !isFinite(fmt[k]))) throw typedError("invalid_params", k + " is a number", { param: k });
    });
    if (fmt.line_spacing !== undefined && fmt.line_spacing <= 0) throw typedError("invalid_params", "line_spacing is above 0", { param: "line_spacing" });
    return api.callCommand(function () {
      var s = Asc.scope;
      var doc = Api.GetDocument();
      if (s.index < 0 || s.index >= doc.GetElementsCount()) return "out_of_range";
      var para = doc.GetElement(s.index);
      var f = s.fmt;
      // Points are twentieths in the editors (twips); a line spacing of 1 is 240 of its units.
      if (f.align !== undefined) para.SetJc(f.align);
      if (f.spacing_before !== undefined) para.SetSpacingBefore(Math.round(f.spacing_before * 20));
      if (f.spacing_after !== undefined) para.SetSpacingAfter(Math.round(f.spacing_after * 20));
      if (f.line_spacing !== undefined) para.SetSpacingLine(Math.round(f.line_spacing * 240), "auto");
      if (f.indent_left !== undefined) para.SetIndLeft(Math.round(f.indent_left * 20));
      if (f.indent_right !== undefined) para.SetIndRight(Math.round(f.indent_right * 20));
      if (f.indent_first_line !== undefined) para.SetIndFirstLine(Math.round(f.indent_first_line * 20));
      return s.index;
    }, { index: index, fmt: fmt }).then(function (r) { return { formatted: true, paragraph_index: outOfRange(r, "paragraph_index") }; });
  };
});
