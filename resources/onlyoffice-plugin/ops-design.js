// Presentation design operations: what the shapes of a slide are and how their text is
// formatted, a paragraph's numbering and formatting, a table's cells, the slide layouts, the
// connector's 36 named themes and a whole-deck design, and slide transitions. Loaded after
// ops-slide.js by index.html; node's tests hand it the connector module.
//
// Every function given to api.callCommand runs inside the editors, which take it as source text:
// it may use only Api and Asc.scope, never a name of this file.
(function (root, factory) {
  if (typeof module === "object" && module.exports) module.exports = factory;
  else factory(root.QmConnector);
})(typeof self !== "undefined" ? self : this, function (C) {
  "use strict";
  var OPS = C.OPS, typedError = C.typedError, requireParam = C.requireParam;
  var wholeFrom = C.slideArgs.wholeFrom, checked = C.slideArgs.checked, runFormat = C.slideArgs.runFormat;
  var EMU_PER_MM = 36000;
  // What the editors may take longest for (a theme or a design over every slide): past this the
  // call ends with a typed error, before the program's own wait for the result runs out.
  var DESIGN_LIMIT_MS = 12000;
  // The smallest font size, in points, a design or a paragraph's formatting may give.
  var SMALLEST_POINTS = 6;
  function halfPoints(v, param) { return C.slideArgs.halfPoints(v, param, SMALLEST_POINTS); }
  // The editors' call, or a typed error once `ms` have passed without its answer.
  function within(ms, what, promise) {
    var timer = null;
    var limit = new Promise(function (resolve, reject) {
      timer = setTimeout(function () { reject(typedError("timeout", what + " did not finish within " + ms + " ms")); }, ms);
    });
    return Promise.race([promise, limit]).then(
      function (r) { clearTimeout(timer); return r; },
      function (e) { clearTimeout(timer); throw e; });
  }

  // The shapes of one slide (`slide`), or of every slide (`slide` null), as the editors hold
  // them: kind, placeholder, text, the first run's formatting, position and size in EMU.
  function readShapes() {
    var s = Asc.scope;
    function hex(c) {
      if (!c) return null;
      if (typeof c === "string") return /^#?[0-9a-fA-F]{6}$/.test(c) ? "#" + c.replace("#", "").toUpperCase() : null;
      if (typeof c.GetHex === "function") return "#" + String(c.GetHex()).replace("#", "").toUpperCase();
      if (typeof c.GetRGB === "function") {
        var n = c.GetRGB();
        return typeof n === "number" ? "#" + ("000000" + n.toString(16).toUpperCase()).slice(-6) : null;
      }
      if (typeof c.r === "number") return "#" + [c.r, c.g, c.b].map(function (v) { return ("0" + v.toString(16).toUpperCase()).slice(-2); }).join("");
      return null;
    }
    function value(obj, method) {
      if (!obj || typeof obj[method] !== "function") return null;
      var v = obj[method]();
      return v === undefined ? null : v;
    }
    var pres = Api.GetPresentation();
    var indexes = [];
    if (s.slide === null) for (var n = 0; n < pres.GetSlidesCount(); n++) indexes.push(n);
    else indexes.push(s.slide);
    var out = [];
    for (var k = 0; k < indexes.length; k++) {
      var slide = pres.GetSlideByIndex(indexes[k]);
      if (!slide) return "no_slide";
      var shapes = slide.GetAllShapes();
      for (var i = 0; i < shapes.length; i++) {
        var sh = shapes[i];
        var content = sh.GetDocContent ? sh.GetDocContent() : null;
        var texts = [];
        var run = null;
        if (content) {
          for (var e = 0; e < content.GetElementsCount(); e++) {
            var para = content.GetElement(e);
            texts.push(para.GetText ? para.GetText() : "");
            if (!run && para.GetElementsCount && para.GetElementsCount() > 0) run = para.GetElement(0);
          }
        }
        var pr = run && run.GetTextPr ? run.GetTextPr() : null;
        var ph = sh.GetPlaceholder ? sh.GetPlaceholder() : null;
        out.push({
          slide_index: indexes[k], shape_index: i, name: value(sh, "GetName") || "", type: value(sh, "GetClassType") || "shape",
          placeholder: ph ? ph.GetType() : null, has_text: texts.join("").length > 0,
          font_size: value(pr, "GetFontSize"), bold: value(pr, "GetBold"), italic: value(pr, "GetItalic"),
          color: hex(value(pr, "GetColor")), x: value(sh, "GetPosX"), y: value(sh, "GetPosY"), w: value(sh, "GetWidth"),
          h: value(sh, "GetHeight"),
        });
      }
    }
    return out;
  }
  function mmOf(emu) { return typeof emu === "number" ? Math.round(emu / EMU_PER_MM * 10) / 10 : null; }
  var INHERITED = "no size of its own: the layout's or the master's applies";

  OPS.slide_get_shapes = function (p, api) {
    var index = wholeFrom(p, "slide_index");
    return api.callCommand(readShapes, { slide: index }).then(checked).then(function (shapes) {
      return { index: index, count: shapes.length, shapes: shapes.map(function (s) {
        return { shape_index: s.shape_index, name: s.name, type: s.type, placeholder: s.placeholder, has_text: s.has_text,
                 font_size: s.font_size, font_size_note: s.has_text && s.font_size === null ? INHERITED : null,
                 format: s.has_text ? { bold: s.bold, italic: s.italic, color: s.color } : null,
                 pos_x_mm: mmOf(s.x), pos_y_mm: mmOf(s.y), width_mm: mmOf(s.w), height_mm: mmOf(s.h) };
      }) };
    });
  };

  OPS.slide_get_formats = function (p, api) {
    return api.callCommand(readShapes, { slide: null }).then(checked).then(function (shapes) {
      return { count: shapes.length, shapes: shapes.map(function (s) {
        return { slide_index: s.slide_index, shape_index: s.shape_index, name: s.name, type: s.type, has_text: s.has_text,
                 bold: s.bold, italic: s.italic, font_size: s.font_size, color: s.color,
                 note: !s.has_text ? "no text" : s.font_size === null ? INHERITED : null };
      }) };
    });
  };

  var NUMBERING = { bullet: null, number: "ArabicPeriod", letter: "AlphaLcPeriod", roman: "RomanUcPeriod" };

  OPS.slide_format_paragraph = function (p, api) {
    var slide = wholeFrom(p, "slide_index");
    var shape = wholeFrom(p, "shape_index");
    var para = wholeFrom(p, "paragraph_index");
    var f = {};
    if (p.numbering !== undefined && p.bullet !== undefined) {
      throw typedError("invalid_params", "give either numbering or bullet", { param: "numbering" });
    }
    if (p.numbering !== undefined) {
      var n = p.numbering;
      if (!n || typeof n !== "object" || !Object.prototype.hasOwnProperty.call(NUMBERING, n.type)) {
        throw typedError("invalid_params", "numbering.type is bullet, number, letter or roman", { param: "numbering" });
      }
      var start = n.start === undefined ? 1 : n.start;
      if (typeof start !== "number" || start % 1 || start < 1 || start > 9) {
        throw typedError("invalid_params", "numbering.start is a whole number from 1 to 9", { param: "numbering" });
      }
      f.numbering = n.type === "bullet" ? { bullet: "\u2022" } : { scheme: NUMBERING[n.type], start: start };
    }
    if (p.bullet !== undefined) {
      if (p.bullet === false) f.numbering = { none: true };
      else if (typeof p.bullet === "string" && p.bullet.length >= 1 && p.bullet.length <= 4) f.numbering = { bullet: p.bullet };
      else throw typedError("invalid_params", "bullet is the bullet's character, or false for none", { param: "bullet" });
    }
    runFormat(p, f, SMALLEST_POINTS);
    if (!Object.keys(f).length) {
      throw typedError("invalid_params", "give at least one of numbering, bullet, bold, italic, color, font_size, font_family", { param: "format" });
    }
    return api.callCommand(function () {
      var s = Asc.scope;
      var sl = Api.GetPresentation().GetSlideByIndex(s.slide);
      if (!sl) return "no_slide";
      var sh = sl.GetAllShapes()[s.shape];
      if (!sh) return "no_shape";
      var content = sh.GetDocContent ? sh.GetDocContent() : null;
      if (!content) return "no_text";
      var para = content.GetElement(s.para);
      if (!para || s.para >= content.GetElementsCount()) return "no_paragraph";
      var f = s.f;
      if (f.numbering) {
        if (f.numbering.none) para.SetBullet(null);
        else if (f.numbering.bullet) para.SetBullet(Api.CreateBullet(f.numbering.bullet));
        else para.SetBullet(Api.CreateNumbering(f.numbering.scheme, f.numbering.start));
      }
      var r = para.GetRange();
      if (f.bold !== undefined) r.SetBold(f.bold);
      if (f.italic !== undefined) r.SetItalic(f.italic);
      if (f.color) r.SetColor(f.color.r, f.color.g, f.color.b);
      if (f.size !== undefined) r.SetFontSize(f.size);
      if (f.family) r.SetFontFamily(f.family);
      return true;
    }, { slide: slide, shape: shape, para: para, f: f }).then(checked).then(function () {
      return { formatted: true, slide_index: slide, shape_index: shape, paragraph_index: para };
    });
  };

  function lengthMm(v, name, max) {
    if (typeof v !== "number" || !isFinite(v) || v < 0 || v > max) throw typedError("invalid_params", name + " is in millimetres, from 0 to " + max, { param: name });
    return Math.round(v * EMU_PER_MM);
  }

  OPS.slide_format_table = function (p, api) {
    var slide = wholeFrom(p, "slide_index");
    var shape = wholeFrom(p, "shape_index");
    var target = null;
    if (p.cell !== undefined) {
      if (p.all === true) throw typedError("invalid_params", "give either cell or all", { param: "cell" });
      var c = p.cell;
      if (!c || typeof c.row !== "number" || typeof c.col !== "number" || c.row % 1 || c.col % 1 || c.row < 0 || c.col < 0) {
        throw typedError("invalid_params", "cell is {row, col}, both whole numbers from 0", { param: "cell" });
      }
      target = { row: c.row, col: c.col };
    } else if (p.all !== undefined && p.all !== true) {
      throw typedError("invalid_params", "all is true, or give one cell", { param: "all" });
    }
    var f = {};
    if (p.fill !== undefined) f.fill = C.rgb(p.fill, "fill");
    if (p.border_color !== undefined || p.border_size !== undefined) {
      f.border = { color: C.rgb(p.border_color === undefined ? "#000000" : p.border_color, "border_color"),
                   size: p.border_size === undefined ? Math.round(0.25 * EMU_PER_MM) : lengthMm(p.border_size, "border_size", 20) };
    }
    if (p.margins !== undefined) {
      var m = p.margins;
      if (!m || typeof m !== "object" || Array.isArray(m)) throw typedError("invalid_params", "margins is {top?, bottom?, left?, right?}", { param: "margins" });
      f.margins = {};
      ["top", "bottom", "left", "right"].forEach(function (side) {
        if (m[side] !== undefined) f.margins[side] = lengthMm(m[side], "margins." + side, 100);
      });
      if (!Object.keys(f.margins).length) throw typedError("invalid_params", "margins names at least one side", { param: "margins" });
    }
    if (p.column_widths !== undefined) {
      if (!Array.isArray(p.column_widths) || !p.column_widths.length) {
        throw typedError("invalid_params", "column_widths lists one width in millimetres per column", { param: "column_widths" });
      }
      f.widths = p.column_widths.map(function (w, i) {
        if (typeof w !== "number" || !(w > 0) || w > 1000) throw typedError("invalid_params", "column_widths[" + i + "] is a width in millimetres", { param: "column_widths" });
        return Math.round(w * EMU_PER_MM);
      });
    }
    if (!Object.keys(f).length) {
      throw typedError("invalid_params", "give at least one of fill, border_color, border_size, margins, column_widths", { param: "format" });
    }
    return api.callCommand(function () {
      var s = Asc.scope;
      var sl = Api.GetPresentation().GetSlideByIndex(s.slide);
      if (!sl) return "no_slide";
      var t = sl.GetAllShapes()[s.shape];
      if (!t) return "no_shape";
      if (!t.GetClassType || t.GetClassType() !== "table") return "not_table";
      var rows = t.GetRowsCount();
      var cols = rows ? t.GetRow(0).GetCellsCount() : 0;
      if (s.target && (s.target.row >= rows || s.target.col >= cols)) return "no_cell";
      var f = s.f;
      if (f.widths && f.widths.length !== cols) return { widths_mismatch: cols };
      var cells = 0;
      for (var r = 0; r < rows; r++) {
        for (var c = 0; c < cols; c++) {
          if (s.target && (r !== s.target.row || c !== s.target.col)) continue;
          var cell = t.GetRow(r).GetCell(c);
          if (f.fill) cell.SetShd(Api.CreateSolidFill(Api.CreateRGBColor(f.fill.r, f.fill.g, f.fill.b)));
          if (f.border) {
            var line = Api.CreateSolidFill(Api.CreateRGBColor(f.border.color.r, f.border.color.g, f.border.color.b));
            cell.SetCellBorderTop(f.border.size, line);
            cell.SetCellBorderBottom(f.border.size, line);
            cell.SetCellBorderLeft(f.border.size, line);
            cell.SetCellBorderRight(f.border.size, line);
          }
          if (f.margins) {
            if (f.margins.top !== undefined) cell.SetCellMarginTop(f.margins.top);
            if (f.margins.bottom !== undefined) cell.SetCellMarginBottom(f.margins.bottom);
            if (f.margins.left !== undefined) cell.SetCellMarginLeft(f.margins.left);
            if (f.margins.right !== undefined) cell.SetCellMarginRight(f.margins.right);
          }
          cells++;
        }
      }
      var widths = false;
      if (f.widths && typeof t.SetColumnWidth === "function") {
        for (var w = 0; w < f.widths.length; w++) t.SetColumnWidth(w, f.widths[w]);
        widths = true;
      }
      return { cells: cells, widths: widths };
    }, { slide: slide, shape: shape, target: target, f: f }).then(checked).then(function (r) {
      if (r.widths_mismatch !== undefined) {
        throw typedError("invalid_params", "column_widths gives " + f.widths.length + " widths for " + r.widths_mismatch + " columns", { param: "column_widths" });
      }
      var out = { formatted: true, slide_index: slide, shape_index: shape, cells: r.cells };
      if (f.widths) out.column_widths_applied = r.widths;
      return out;
    });
  };

  OPS.slide_apply_layout = function (p, api) {
    var slide = wholeFrom(p, "slide_index");
    var layout = requireParam(p, "layout", "string");
    return api.callCommand(function () {
      var s = Asc.scope;
      var pres = Api.GetPresentation();
      var sl = pres.GetSlideByIndex(s.slide);
      if (!sl) return "no_slide";
      var master = pres.GetMaster(0);
      var names = [];
      var found = null;
      for (var i = 0; i < master.GetLayoutsCount(); i++) {
        var l = master.GetLayout(i);
        var name = l.GetName ? l.GetName() : "";
        names.push(name);
        if (!found && name.toLowerCase() === s.layout.toLowerCase()) found = l;
      }
      if (!found && typeof master.GetLayoutByType === "function") found = master.GetLayoutByType(s.layout) || null;
      if (!found) return { missing: true, names: names };
      sl.ApplyLayout(found);
      var now = sl.GetLayout();
      var shapes = sl.GetAllShapes().map(function (sh, k) {
        var ph = sh.GetPlaceholder ? sh.GetPlaceholder() : null;
        return { shape_index: k, name: sh.GetName ? sh.GetName() : "", placeholder: ph ? ph.GetType() : null };
      });
      return { layout: now && now.GetName ? now.GetName() : null, shapes: shapes };
    }, { slide: slide, layout: layout }).then(checked).then(function (r) {
      if (r.missing) throw typedError("layout_not_found", "no layout of that name or type: " + layout, { available: r.names });
      return { applied: true, slide_index: slide, layout: r.layout, shapes: r.shapes };
    });
  };

  // The connector's named themes: dark 2, light 2, accents 1 to 6 (the dark 1 and light 1 of
  // every theme are black and white; the links take accents 1 and 5), then the heading and body
  // fonts.
  var THEMES = [
    "Office|44546A|E7E6E6|4472C4,ED7D31,A5A5A5,FFC000,5B9BD5,70AD47|Calibri Light|Calibri",
    "Plain|1F1F1F|F2F2F2|404040,7F7F7F,A6A6A6,595959,262626,BFBFBF|Arial|Arial",
    "Harbor|17365D|EEECE1|1F497D,4F81BD,C0504D,9BBB59,8064A2,4BACC6|Cambria|Calibri",
    "Slate|2F3B4C|E9ECF0|3E5C76,748CAB,A3B7CA,F0A202,D95D39,5E8C61|Segoe UI Light|Segoe UI",
    "Meadow|2E4A1F|F1F5E9|5B8C2A,8DB255,C7D66D,E0A458,A0522D,5E7D7E|Georgia|Verdana",
    "Ember|3B1F1F|FBF1EC|C0392B,E67E22,F1C40F,8E44AD,2980B9,27AE60|Trebuchet MS|Trebuchet MS",
    "Ocean|0B3954|E0F2F9|087E8B,0B3954,BFD7EA,FF5A5F,C81D25,F2C14E|Tahoma|Tahoma",
    "Dusk|2D2A4A|EDEAF6|5C4D7D,8F6593,C89FA3,F2D0A4,7EB2DD,4F7CAC|Century Gothic|Century Gothic",
    "Sandstone|4A3B2A|F6F0E6|B5835A,D4A373,E9C46A,2A9D8F,264653,E76F51|Garamond|Garamond",
    "Graphite|202124|F1F3F4|5F6368,1A73E8,D93025,F9AB00,188038,A142F4|Roboto|Roboto",
    "Citrus|3D4A1E|FAFBE8|F4A300,9BC53D,E55934,5BC0EB,FDE74C,FA7921|Verdana|Verdana",
    "Berry|3F1D38|F8EEF5|8E2C74,C2185B,F06292,7B1FA2,512DA8,FFB300|Palatino Linotype|Palatino Linotype",
    "Forest|1B3022|EAF2EC|2D6A4F,40916C,52B788,95D5B2,B7E4C7,D8A31A|Cambria|Cambria",
    "Steel|263238|ECEFF1|455A64,607D8B,90A4AE,0288D1,F57C00,7CB342|Arial Narrow|Arial",
    "Coral|4A2C2A|FFF1EE|FF6F59,254441,43AA8B,B2B09B,EF3054,DB504A|Gill Sans MT|Gill Sans MT",
    "Midnight|0D1B2A|E0E1DD|1B263B,415A77,778DA9,E09F3E,9E2A2B,335C67|Franklin Gothic Medium|Franklin Gothic Book",
    "Paper|3A3A3A|FAF8F3|8C7B65,B09E80,D6C8A8,6B8F71,AA6F73,5D737E|Book Antiqua|Book Antiqua",
    "Lagoon|12355B|E6F4F1|00A6A6,4ECDC4,1A535C,FF6B6B,FFE66D,7D8491|Candara|Candara",
    "Autumn|4E2A14|FBF3E8|BC6C25,DDA15E,606C38,283618,9C6644,C44536|Constantia|Constantia",
    "Frost|1D3557|F1FAEE|457B9D,A8DADC,E63946,2A9D8F,8D99AE,F4A261|Calibri Light|Calibri",
    "Mono|000000|FFFFFF|262626,4D4D4D,737373,999999,BFBFBF,E0E0E0|Helvetica|Helvetica",
    "Saffron|4A3000|FFF8E1|F9A825,EF6C00,8D6E63,6D4C41,00897B,5C6BC0|Corbel|Corbel",
    "Orchid|3C1E47|F6EEF9|9B5DE5,F15BB5,FEE440,00BBF9,00F5D4,6A4C93|Segoe UI Semibold|Segoe UI",
    "Rust|3E2723|F5EBE6|A0522D,CD853F,D2691E,556B2F,4682B4,708090|Rockwell|Rockwell",
    "Glacier|1C3D5A|EEF6FB|3A7CA5,81C3D7,D9DCD6,2F6690,16425B,F2A541|Lucida Sans|Lucida Sans",
    "Olive|33371E|F4F3E6|6B705C,A5A58D,B7B7A4,CB997E,DDBEA9,3F4238|Perpetua|Perpetua",
    "Neon|111111|F5F5F5|FF006E,FB5607,FFBE0B,8338EC,3A86FF,06D6A0|Segoe UI Black|Segoe UI",
    "Heritage|2B2118|F3EDE4|7F5539,9C6644,B08968,DDB892,6B705C,A5A58D|Baskerville Old Face|Garamond",
    "Bay|14213D|E5E5E5|FCA311,14213D,5C677D,2EC4B6,E71D36,011627|Tw Cen MT|Tw Cen MT",
    "Bloom|4A1F3D|FFF0F5|E56399,7FD1B9,DE6E4B,7A6563,F0E2A3,5D576B|Gabriola|Calibri",
    "Canyon|4F1F0F|FDF0E6|D9480F,F08C00,E67700,5C940D,1864AB,862E9C|Impact|Arial",
    "Mist|37474F|F7F9FA|78909C,B0BEC5,80CBC4,FFCC80,EF9A9A,CE93D8|Calibri Light|Calibri Light",
    "Ink|1A1A2E|EAEAF2|16213E,0F3460,533483,E94560,4E9F3D,F0A500|Cambria|Calibri",
    "Terracotta|3D2B1F|F8EDE3|C8553D,F28F3B,FFD5C2,588B8B,2D3047,93B7BE|Sitka Heading|Sitka Text",
    "Aurora|0F2027|E8F6F3|2C5364,00B4D8,90E0EF,7209B7,F72585,4CC9F0|Bahnschrift|Bahnschrift Light",
    "Classic|1F2937|F9FAFB|1E40AF,B91C1C,047857,B45309,6D28D9,0E7490|Times New Roman|Times New Roman",
  ].map(function (row, index) {
    var f = row.split("|");
    return { index: index, name: f[0], dark2: f[1], light2: f[2], accents: f[3].split(","), major: f[4], minor: f[5] };
  });
  C.THEMES = THEMES;

  function themeOf(value, param) {
    var found = null;
    if (typeof value === "number" && value % 1 === 0) found = THEMES[value] || null;
    else if (typeof value === "string") found = THEMES.filter(function (t) { return t.name.toLowerCase() === value.trim().toLowerCase(); })[0] || null;
    if (!found) throw typedError("theme_not_found", "no theme " + JSON.stringify(value) + ": give a name from slide_get_themes or an index from 0 to " + (THEMES.length - 1), { param: param });
    return found;
  }
  // The theme's twelve scheme colours in the editors' order: dark 1, light 1, dark 2, light 2,
  // accents 1 to 6, link, followed link.
  function schemeColors(t) {
    return ["000000", "FFFFFF", t.dark2, t.light2].concat(t.accents, [t.accents[0], t.accents[4]]).map(function (h) {
      return { r: parseInt(h.slice(0, 2), 16), g: parseInt(h.slice(2, 4), 16), b: parseInt(h.slice(4, 6), 16) };
    });
  }
  // Sets the colour scheme (and, with fonts, the font scheme) on every master of the deck.
  function setScheme() {
    var s = Asc.scope;
    var pres = Api.GetPresentation();
    var masters = pres.GetMastersCount();
    for (var i = 0; i < masters; i++) {
      var theme = pres.GetMaster(i).GetTheme();
      var colors = s.colors.map(function (c) { return Api.CreateRGBColor(c.r, c.g, c.b); });
      theme.SetColorScheme(Api.CreateThemeColorScheme(colors, s.name));
      if (s.fonts) theme.SetFontScheme(Api.CreateThemeFontScheme(s.fonts.major, s.fonts.major, s.fonts.major, s.fonts.minor, s.fonts.minor, s.fonts.minor, s.name));
    }
    return masters;
  }

  OPS.slide_get_themes = function (p, api) {
    return api.callCommand(function () {
      var master = Api.GetPresentation().GetMaster(0);
      var theme = master ? master.GetTheme() : null;
      var scheme = theme && theme.GetColorScheme ? theme.GetColorScheme() : null;
      var name = scheme && scheme.GetName ? scheme.GetName() : theme && theme.GetName ? theme.GetName() : null;
      return name === undefined ? null : name;
    }).then(function (current) {
      return { themes: THEMES.map(function (t) { return { index: t.index, name: t.name }; }), current: { name: current } };
    });
  };

  OPS.slide_apply_theme = function (p, api) {
    if (p.theme === undefined || p.theme === null) throw typedError("invalid_params", "missing or invalid parameter: theme", { param: "theme" });
    var t = themeOf(p.theme, "theme");
    return within(DESIGN_LIMIT_MS, "applying the theme",
      api.callCommand(setScheme, { name: t.name, colors: schemeColors(t), fonts: { major: t.major, minor: t.minor } }))
      .then(function (masters) { return { applied: true, theme: t.name, index: t.index, masters: masters }; });
  };

  var ACCENTS = ["top", "left", "none"];
  var ACCENT_NAME = "Quillmere accent";
  var DESIGN_DEFAULTS = { title_color: "#1F3864", body_color: "#262626", title_font_size: 36, body_font_size: 20, accent: "left" };

  OPS.slide_apply_design = function (p, api) {
    var style = p.style === undefined ? {} : p.style;
    if (!style || typeof style !== "object" || Array.isArray(style)) throw typedError("invalid_params", "style is an object", { param: "style" });
    var d = {};
    Object.keys(DESIGN_DEFAULTS).forEach(function (k) { d[k] = style[k] === undefined ? DESIGN_DEFAULTS[k] : style[k]; });
    var title = { color: C.rgb(d.title_color, "style.title_color"), size: halfPoints(d.title_font_size, "style.title_font_size") };
    var body = { color: C.rgb(d.body_color, "style.body_color"), size: halfPoints(d.body_font_size, "style.body_font_size") };
    if (ACCENTS.indexOf(d.accent) === -1) throw typedError("invalid_params", "accent is top, left or none", { param: "style.accent" });
    var palette = style.palette === undefined ? null : themeOf(style.palette, "style.palette");
    var accentColor = palette ? C.rgb("#" + palette.accents[0], "style.palette") : title.color;
    var design = api.callCommand(function () {
      var s = Asc.scope;
      var pres = Api.GetPresentation();
      var width = typeof pres.GetWidth === "function" ? pres.GetWidth() : 9144000;
      var height = typeof pres.GetHeight === "function" ? pres.GetHeight() : 5143500;
      var counts = { slides: pres.GetSlidesCount(), titles: 0, bodies: 0, accents: 0 };
      function format(shape, f) {
        var content = shape.GetDocContent ? shape.GetDocContent() : null;
        if (!content) return false;
        for (var i = 0; i < content.GetElementsCount(); i++) {
          var r = content.GetElement(i).GetRange();
          r.SetColor(f.color.r, f.color.g, f.color.b);
          r.SetFontSize(f.size);
        }
        return true;
      }
      for (var n = 0; n < counts.slides; n++) {
        var slide = pres.GetSlideByIndex(n);
        var shapes = slide.GetAllShapes();
        for (var i = 0; i < shapes.length; i++) {
          var sh = shapes[i];
          // An accent of an earlier design goes; a new one follows.
          if (sh.GetName && sh.GetName() === s.accentName) { sh.Delete(); continue; }
          var ph = sh.GetPlaceholder ? sh.GetPlaceholder() : null;
          var kind = ph ? ph.GetType() : null;
          if (kind === "title" || kind === "ctrTitle") { if (format(sh, s.title)) counts.titles++; }
          else if (kind === "body" || kind === "subTitle" || kind === "obj") { if (format(sh, s.body)) counts.bodies++; }
        }
        if (s.accent !== "none") {
          var bar = s.accent === "top" ? [width, 108000] : [108000, height];
          var c = s.accentColor;
          var shape = Api.CreateShape("rect", bar[0], bar[1], Api.CreateSolidFill(Api.CreateRGBColor(c.r, c.g, c.b)),
                                      Api.CreateStroke(0, Api.CreateNoFill()));
          shape.SetPosition(0, 0);
          if (shape.SetName) shape.SetName(s.accentName);
          slide.AddObject(shape);
          counts.accents++;
        }
      }
      return counts;
    }, { title: title, body: body, accent: d.accent, accentColor: accentColor, accentName: ACCENT_NAME });
    var all = palette
      ? design.then(function (counts) {
        return api.callCommand(setScheme, { name: palette.name, colors: schemeColors(palette), fonts: null }).then(function () { return counts; });
      })
      : design;
    return within(DESIGN_LIMIT_MS, "applying the design", all).then(function (c) {
      return { applied: true, slides: c.slides, formatted_titles: c.titles, formatted_bodies: c.bodies, accents: c.accents,
               palette: palette ? palette.name : null };
    });
  };

  var EFFECTS = ["none", "fade", "push", "wipe", "split", "uncover", "cover", "clock", "zoom"];
  var SPEEDS = { slow: 1000, medium: 750, fast: 500 };

  OPS.slide_set_transition = function (p, api) {
    var slide = wholeFrom(p, "slide_index");
    var effect = requireParam(p, "effect", "string");
    if (EFFECTS.indexOf(effect) === -1) throw typedError("invalid_params", "effect is one of " + EFFECTS.join(", "), { param: "effect" });
    var speed = p.speed === undefined ? "medium" : p.speed;
    if (!SPEEDS[speed]) throw typedError("invalid_params", "speed is slow, medium or fast", { param: "speed" });
    var duration = p.duration_ms === undefined ? SPEEDS[speed] : p.duration_ms;
    if (typeof duration !== "number" || duration % 1 || duration < 0 || duration > 60000) {
      throw typedError("invalid_params", "duration_ms is a whole number from 0 to 60000", { param: "duration_ms" });
    }
    ["advance_on_click", "advance_on_time"].forEach(function (k) {
      if (p[k] !== undefined && typeof p[k] !== "boolean") throw typedError("invalid_params", k + " is true or false", { param: k });
    });
    var onTime = p.advance_on_time === true;
    var after = p.advance_time_ms === undefined ? null : p.advance_time_ms;
    if (onTime && after === null) throw typedError("invalid_params", "advance_on_time needs advance_time_ms", { param: "advance_time_ms" });
    if (after !== null && (typeof after !== "number" || after % 1 || after < 0 || after > 3600000)) {
      throw typedError("invalid_params", "advance_time_ms is a whole number from 0 to 3600000", { param: "advance_time_ms" });
    }
    var transition = { effect: effect, speed: speed, durationMs: duration, advanceOnClick: p.advance_on_click !== false,
                       advanceAfterMs: onTime ? after : null };
    return api.callCommand(function () {
      var sl = Api.GetPresentation().GetSlideByIndex(Asc.scope.slide);
      if (!sl) return "no_slide";
      if (typeof sl.SetTransition !== "function") return "no_transitions";
      sl.SetTransition(Asc.scope.transition);
      return true;
    }, { slide: slide, transition: transition }).then(checked).then(function (r) {
      if (r === "no_transitions") throw typedError("not_supported", "this editor build offers the connector no way to set transitions");
      return { set: true, slide_index: slide, effect: effect, speed: speed, duration_ms: duration,
               advance_on_click: transition.advanceOnClick, advance_time_ms: transition.advanceAfterMs };
    });
  };
});
