// Presentation operations beyond the connector's core set: a slide's text, adding, deleting,
// duplicating and moving slides, titles, body text and notes, text boxes, images, tables and
// charts, moving, resizing, formatting and deleting shapes, their text's formatting, and
// backgrounds; with the comment look-up and reply of every
// editor. Loaded after connector.js by index.html; node's tests hand it the connector module.
//
// Every function given to api.callCommand runs inside the editors, which take it as source text:
// it may use only Api and Asc.scope, never a name of this file.
(function (root, factory) {
  if (typeof module === "object" && module.exports) module.exports = factory;
  else factory(root.QmConnector);
})(typeof self !== "undefined" ? self : this, function (C) {
  "use strict";
  var OPS = C.OPS, typedError = C.typedError, requireParam = C.requireParam;
  var EMU_PER_MM = 36000;

  // A whole-number argument, from `min` (0 unless given).
  function wholeFrom(p, name, min) {
    var v = requireParam(p, name, "number");
    if (v % 1 || v < (min || 0)) throw typedError("invalid_params", name + " is a whole number from " + (min || 0), { param: name });
    return v;
  }
  function slideIndex(p) { return wholeFrom(p, "slide_index"); }
  function shapeIndex(p) { return wholeFrom(p, "shape_index"); }
  function mm(p, name, fallback, min) {
    var v = p[name] === undefined ? fallback : p[name];
    if (typeof v !== "number" || !isFinite(v) || v < (min === undefined ? -10000 : min) || v > 10000) {
      throw typedError("invalid_params", name + " is a length in millimetres", { param: name });
    }
    return Math.round(v * EMU_PER_MM);
  }
  function position(p) {
    if (p.position === undefined || p.position === null) return null;
    if (typeof p.position !== "number" || p.position % 1 || p.position < 0) {
      throw typedError("invalid_params", "position is a whole number from 0", { param: "position" });
    }
    return p.position;
  }
  // The editors' answers for a missing slide, shape, placeholder, paragraph or table cell, or for
  // a shape without text or not a table, become typed errors.
  function checked(r) {
    if (r === "no_slide") throw typedError("out_of_range", "slide_index out of range");
    if (r === "no_shape") throw typedError("out_of_range", "shape_index out of range");
    if (r === "no_placeholder") throw typedError("no_placeholder", "the slide has no such placeholder");
    if (r === "no_paragraph") throw typedError("out_of_range", "paragraph_index out of range");
    if (r === "no_text") throw typedError("no_text", "the shape holds no text");
    if (r === "not_table") throw typedError("not_a_table", "the shape is not a table");
    if (r === "no_cell") throw typedError("out_of_range", "the table has no such cell");
    return r;
  }
  // A font size in points, from `smallest` to 400, as the editors' half-points.
  function halfPoints(v, param, smallest) {
    if (typeof v !== "number" || !(v >= smallest) || v > 400) {
      throw typedError("invalid_params", param + " is in points, from " + smallest + " to 400", { param: param });
    }
    return Math.round(v * 2);
  }
  // A text run's formatting from the arguments into `f`: bold, italic, colour, size (from
  // `smallest` points) and font.
  function runFormat(p, f, smallest) {
    ["bold", "italic"].forEach(function (k) {
      if (p[k] === undefined) return;
      if (typeof p[k] !== "boolean") throw typedError("invalid_params", k + " is true or false", { param: k });
      f[k] = p[k];
    });
    if (p.color !== undefined) f.color = C.rgb(p.color, "color");
    if (p.font_size !== undefined) f.size = halfPoints(p.font_size, "font_size", smallest);
    if (p.font_family !== undefined) {
      if (typeof p.font_family !== "string" || !p.font_family) throw typedError("invalid_params", "font_family is a font's name", { param: "font_family" });
      f.family = p.font_family;
    }
    return f;
  }
  // For the design operations (ops-design.js), which check their arguments and the editors'
  // answers as these do.
  C.slideArgs = { wholeFrom: wholeFrom, halfPoints: halfPoints, runFormat: runFormat, checked: checked };

  OPS.slide_get_slide_text = function (p, api) {
    var index = slideIndex(p);
    var max = typeof p.max_chars === "number" ? p.max_chars : 20000;
    return api.callCommand(function () {
      var slide = Api.GetPresentation().GetSlideByIndex(Asc.scope.index);
      if (!slide) return "no_slide";
      return slide.GetAllShapes().map(function (sh, i) {
        var content = sh.GetDocContent ? sh.GetDocContent() : null;
        var texts = [];
        if (content) for (var k = 0; k < content.GetElementsCount(); k++) texts.push(content.GetElement(k).GetText());
        var ph = sh.GetPlaceholder ? sh.GetPlaceholder() : null;
        return { shape_index: i, name: sh.GetName ? sh.GetName() : "", placeholder: ph ? ph.GetType() : null, text: texts.join("\n") };
      });
    }, { index: index }).then(checked).then(function (shapes) {
      var used = 0;
      var out = [];
      for (var i = 0; i < shapes.length && used < max; i++) {
        var s = shapes[i];
        var text = s.text.slice(0, max - used);
        used += text.length;
        out.push({ shape_index: s.shape_index, name: s.name, placeholder: s.placeholder, text: text });
      }
      return { index: index, shapes: out, truncated: used >= max && shapes.some(function (s, i) { return i >= out.length || s.text.length > out[i].text.length; }) };
    });
  };

  OPS.slide_add_slide = function (p, api) {
    var at = position(p);
    return api.callCommand(function () {
      var pres = Api.GetPresentation();
      var slide = Api.CreateSlide();
      pres.AddSlide(slide);
      var count = pres.GetSlidesCount();
      var to = Asc.scope.at === null || Asc.scope.at >= count ? count - 1 : Asc.scope.at;
      if (to !== count - 1) slide.MoveTo(to);
      return { index: to, count: count };
    }, { at: at }).then(function (r) { return { added: true, slide_index: r.index, count: r.count }; });
  };

  OPS.slide_delete_slide = function (p, api) {
    var index = slideIndex(p);
    return api.callCommand(function () {
      var pres = Api.GetPresentation();
      var slide = pres.GetSlideByIndex(Asc.scope.index);
      if (!slide) return "no_slide";
      slide.Delete();
      return pres.GetSlidesCount();
    }, { index: index }).then(checked).then(function (count) { return { deleted: true, slide_index: index, count: count }; });
  };

  OPS.slide_duplicate_slide = function (p, api) {
    var index = slideIndex(p);
    var at = position(p);
    return api.callCommand(function () {
      var pres = Api.GetPresentation();
      var slide = pres.GetSlideByIndex(Asc.scope.index);
      if (!slide) return "no_slide";
      var count = pres.GetSlidesCount();
      var to = Asc.scope.at === null || Asc.scope.at > count ? count : Asc.scope.at;
      slide.Duplicate(to);
      return { index: to, count: pres.GetSlidesCount() };
    }, { index: index, at: at }).then(checked).then(function (r) { return { duplicated: true, slide_index: r.index, count: r.count }; });
  };

  OPS.slide_reorder_slide = function (p, api) {
    var index = slideIndex(p);
    var at = position(p);
    if (at === null) throw typedError("invalid_params", "missing or invalid parameter: position", { param: "position" });
    return api.callCommand(function () {
      var pres = Api.GetPresentation();
      var slide = pres.GetSlideByIndex(Asc.scope.index);
      if (!slide || Asc.scope.at >= pres.GetSlidesCount()) return "no_slide";
      slide.MoveTo(Asc.scope.at);
      return Asc.scope.at;
    }, { index: index, at: at }).then(checked).then(function (to) { return { moved: true, from: index, to: to }; });
  };

  // The text of the slide's first placeholder of one of the kinds, replaced whole.
  function setPlaceholderText(kinds) {
    return function (p, api) {
      var index = slideIndex(p);
      var text = requireParam(p, "text", "string");
      return api.callCommand(function () {
        var s = Asc.scope;
        var slide = Api.GetPresentation().GetSlideByIndex(s.index);
        if (!slide) return "no_slide";
        var shapes = slide.GetAllShapes();
        for (var k = 0; k < s.kinds.length; k++) {
          for (var i = 0; i < shapes.length; i++) {
            var ph = shapes[i].GetPlaceholder ? shapes[i].GetPlaceholder() : null;
            if (!ph || ph.GetType() !== s.kinds[k]) continue;
            var content = shapes[i].GetDocContent();
            content.RemoveAllElements();
            s.text.split("\n").forEach(function (line) {
              var para = Api.CreateParagraph();
              para.AddText(line);
              content.Push(para);
            });
            return i;
          }
        }
        return "no_placeholder";
      }, { index: index, text: text, kinds: kinds }).then(checked).then(function (i) {
        return { written: true, slide_index: index, shape_index: i };
      });
    };
  }
  OPS.slide_set_title = setPlaceholderText(["title", "ctrTitle"]);
  OPS.slide_set_body_text = setPlaceholderText(["body"]);

  OPS.slide_set_notes = function (p, api) {
    var index = slideIndex(p);
    var text = requireParam(p, "text", "string");
    return api.callCommand(function () {
      var slide = Api.GetPresentation().GetSlideByIndex(Asc.scope.index);
      if (!slide) return "no_slide";
      var notes = slide.GetNotesPage();
      if (!notes) return false;
      var shape = notes.GetBodyShape ? notes.GetBodyShape() : null;
      if (shape && shape.GetDocContent) shape.GetDocContent().RemoveAllElements();
      notes.AddBodyShapeText(Asc.scope.text);
      return true;
    }, { index: index, text: text }).then(checked).then(function (ok) { return { written: ok === true }; });
  };

  OPS.slide_add_textbox = function (p, api) {
    var index = slideIndex(p);
    var text = requireParam(p, "text", "string");
    var box = { x: mm(p, "x_mm", 20), y: mm(p, "y_mm", 20), w: mm(p, "w_mm", 100, 1), h: mm(p, "h_mm", 50, 1) };
    return api.callCommand(function () {
      var s = Asc.scope;
      var slide = Api.GetPresentation().GetSlideByIndex(s.index);
      if (!slide) return "no_slide";
      var shape = Api.CreateShape("rect", s.box.w, s.box.h, Api.CreateNoFill(), Api.CreateStroke(0, Api.CreateNoFill()));
      shape.SetPosition(s.box.x, s.box.y);
      var content = shape.GetDocContent();
      content.RemoveAllElements();
      var para = Api.CreateParagraph();
      para.AddText(s.text);
      content.Push(para);
      slide.AddObject(shape);
      return slide.GetAllShapes().length - 1;
    }, { index: index, text: text, box: box }).then(checked).then(function (i) {
      return { added: true, slide_index: index, shape_index: i };
    });
  };

  // One shape of one slide, changed by `change` (a shape method name) with the arguments.
  function shapeOp(method, argsOf, resultKey) {
    return function (p, api) {
      var slide = slideIndex(p);
      var shape = shapeIndex(p);
      var args = argsOf(p);
      return api.callCommand(function () {
        var s = Asc.scope;
        var sl = Api.GetPresentation().GetSlideByIndex(s.slide);
        if (!sl) return "no_slide";
        var sh = sl.GetAllShapes()[s.shape];
        if (!sh) return "no_shape";
        sh[s.method].apply(sh, s.args);
        return true;
      }, { slide: slide, shape: shape, method: method, args: args }).then(checked).then(function () {
        var out = { slide_index: slide, shape_index: shape };
        out[resultKey] = true;
        return out;
      });
    };
  }
  OPS.slide_delete_shape = shapeOp("Delete", function () { return []; }, "deleted");
  OPS.slide_move_shape = shapeOp("SetPosition", function (p) {
    requireParam(p, "x_mm", "number");
    requireParam(p, "y_mm", "number");
    return [mm(p, "x_mm"), mm(p, "y_mm")];
  }, "moved");
  OPS.slide_resize_shape = shapeOp("SetSize", function (p) {
    requireParam(p, "w_mm", "number");
    requireParam(p, "h_mm", "number");
    return [mm(p, "w_mm", undefined, 1), mm(p, "h_mm", undefined, 1)];
  }, "resized");

  OPS.slide_set_background = function (p, api) {
    var index = slideIndex(p);
    var none = p.none === true;
    if (none === (p.color !== undefined)) throw typedError("invalid_params", "give either color or none", { param: none ? "none" : "color" });
    var color = none ? null : C.rgb(p.color, "color");
    return api.callCommand(function () {
      var s = Asc.scope;
      var slide = Api.GetPresentation().GetSlideByIndex(s.index);
      if (!slide) return "no_slide";
      var fill = s.color ? Api.CreateSolidFill(Api.CreateRGBColor(s.color.r, s.color.g, s.color.b)) : Api.CreateNoFill();
      slide.SetBackground(fill);
      return true;
    }, { index: index, color: color }).then(checked).then(function () {
      return { background: none ? "none" : p.color, verified: false };
    });
  };

  OPS.slide_add_image = function (p, api) {
    var index = slideIndex(p);
    var src = C.imageData(p);
    var box = { x: mm(p, "x_mm", 20), y: mm(p, "y_mm", 20), w: mm(p, "w_mm", 100, 1), h: mm(p, "h_mm", 75, 1) };
    return api.callCommand(function () {
      var s = Asc.scope;
      var slide = Api.GetPresentation().GetSlideByIndex(s.index);
      if (!slide) return "no_slide";
      var image = Api.CreateImage(s.src, s.box.w, s.box.h);
      image.SetPosition(s.box.x, s.box.y);
      slide.AddObject(image);
      return slide.GetAllShapes().length;
    }, { index: index, src: src, box: box }).then(checked).then(function () { return { added: true, slide_index: index }; });
  };

  OPS.slide_add_table = function (p, api) {
    var index = slideIndex(p);
    var rows = requireParam(p, "rows", "number");
    var cols = requireParam(p, "cols", "number");
    if (rows < 1 || cols < 1 || rows > 100 || cols > 30 || rows % 1 || cols % 1) {
      throw typedError("invalid_params", "rows from 1 to 100 and cols from 1 to 30", { param: rows < 1 || rows > 100 || rows % 1 ? "rows" : "cols" });
    }
    var box = { x: mm(p, "x_mm", 20), y: mm(p, "y_mm", 20), w: mm(p, "w_mm", 150, 1), h: mm(p, "h_mm", 90, 1) };
    var header = Array.isArray(p.header_row) ? p.header_row.slice(0, cols).map(String) : null;
    return api.callCommand(function () {
      var s = Asc.scope;
      var slide = Api.GetPresentation().GetSlideByIndex(s.index);
      if (!slide) return "no_slide";
      var table = Api.CreateTable(s.cols, s.rows);
      table.SetPosition(s.box.x, s.box.y);
      table.SetSize(s.box.w, s.box.h);
      if (s.header) {
        for (var c = 0; c < s.header.length; c++) table.GetRow(0).GetCell(c).GetContent().GetElement(0).AddText(s.header[c]);
      }
      slide.AddObject(table);
      return true;
    }, { index: index, rows: rows, cols: cols, box: box, header: header }).then(checked)
      .then(function () { return { added: true, slide_index: index, rows: rows, cols: cols }; });
  };

  OPS.slide_add_chart = function (p, api) {
    var index = slideIndex(p);
    var type = requireParam(p, "type", "string");
    if (C.CHART_TYPES.indexOf(type) === -1) throw typedError("invalid_params", "type is one of " + C.CHART_TYPES.join(", "), { param: "type" });
    var series = p.series;
    var valid = Array.isArray(series) && series.length > 0 && series.every(function (s) {
      return s && typeof s.name === "string" && Array.isArray(s.values) && s.values.length === series[0].values.length &&
             s.values.every(function (v) { return typeof v === "number" && isFinite(v); });
    });
    if (!valid) throw typedError("invalid_params", "series lists {name, values} with numbers, all of one length", { param: "series" });
    var categories = Array.isArray(p.categories) ? p.categories.map(String) : series[0].values.map(function (v, i) { return String(i + 1); });
    if (categories.length !== series[0].values.length) throw typedError("invalid_params", "one category per value", { param: "categories" });
    var box = { x: mm(p, "x_mm", 20), y: mm(p, "y_mm", 20), w: mm(p, "w_mm", 150, 1), h: mm(p, "h_mm", 90, 1) };
    return api.callCommand(function () {
      var s = Asc.scope;
      var slide = Api.GetPresentation().GetSlideByIndex(s.index);
      if (!slide) return "no_slide";
      var chart = Api.CreateChart(s.type, s.values, s.names, s.categories, s.box.w, s.box.h, 24);
      chart.SetPosition(s.box.x, s.box.y);
      slide.AddObject(chart);
      return true;
    }, { index: index, type: type, values: series.map(function (s) { return s.values; }), names: series.map(function (s) { return s.name; }),
         categories: categories, box: box }).then(checked)
      .then(function () { return { added: true, slide_index: index, type: type, series: series.length }; });
  };

  OPS.slide_format_shape = function (p, api) {
    var slide = slideIndex(p);
    var shape = shapeIndex(p);
    var f = {};
    if (p.fill !== undefined) f.fill = C.rgb(p.fill, "fill");
    if (p.fill_none === true) f.fillNone = true;
    if (f.fill && f.fillNone) throw typedError("invalid_params", "give either fill or fill_none", { param: "fill" });
    if (p.line_color !== undefined) f.line = C.rgb(p.line_color, "line_color");
    if (p.line_width !== undefined) {
      if (typeof p.line_width !== "number" || !(p.line_width >= 0) || p.line_width > 100) {
        throw typedError("invalid_params", "line_width is in points, from 0 to 100", { param: "line_width" });
      }
      f.lineWidth = Math.round(p.line_width * 12700);
    }
    if (!Object.keys(f).length) throw typedError("invalid_params", "give at least one of fill, fill_none, line_color, line_width", { param: "format" });
    return api.callCommand(function () {
      var s = Asc.scope;
      var sl = Api.GetPresentation().GetSlideByIndex(s.slide);
      if (!sl) return "no_slide";
      var sh = sl.GetAllShapes()[s.shape];
      if (!sh) return "no_shape";
      var f = s.f;
      if (f.fill) sh.SetFill(Api.CreateSolidFill(Api.CreateRGBColor(f.fill.r, f.fill.g, f.fill.b)));
      if (f.fillNone) sh.SetFill(Api.CreateNoFill());
      if (f.line || f.lineWidth !== undefined) {
        var c = f.line || { r: 0, g: 0, b: 0 };
        sh.SetLine(Api.CreateStroke(f.lineWidth === undefined ? 12700 : f.lineWidth, Api.CreateSolidFill(Api.CreateRGBColor(c.r, c.g, c.b))));
      }
      return true;
    }, { slide: slide, shape: shape, f: f }).then(checked).then(function () { return { formatted: true, slide_index: slide, shape_index: shape }; });
  };

  OPS.slide_format_text = function (p, api) {
    var slide = slideIndex(p);
    var shape = shapeIndex(p);
    var f = runFormat(p, {}, 1);
    if (!Object.keys(f).length) throw typedError("invalid_params", "give at least one of bold, italic, color, font_size, font_family", { param: "format" });
    return api.callCommand(function () {
      var s = Asc.scope;
      var sl = Api.GetPresentation().GetSlideByIndex(s.slide);
      if (!sl) return "no_slide";
      var sh = sl.GetAllShapes()[s.shape];
      if (!sh) return "no_shape";
      var content = sh.GetDocContent ? sh.GetDocContent() : null;
      if (!content) return "no_text";
      var f = s.f;
      for (var i = 0; i < content.GetElementsCount(); i++) {
        var r = content.GetElement(i).GetRange();
        if (f.bold !== undefined) r.SetBold(f.bold);
        if (f.italic !== undefined) r.SetItalic(f.italic);
        if (f.color) r.SetColor(f.color.r, f.color.g, f.color.b);
        if (f.size !== undefined) r.SetFontSize(f.size);
        if (f.family) r.SetFontFamily(f.family);
      }
      return content.GetElementsCount();
    }, { slide: slide, shape: shape, f: f }).then(checked).then(function (n) {
      return { formatted: true, slide_index: slide, shape_index: shape, paragraphs: n };
    });
  };

  // Comments of every editor: one by its id, and a reply added to it.
  OPS.comment_get = function (p, api) {
    var id = requireParam(p, "comment_id", "string");
    return OPS.comment_list({}, api).then(function (r) {
      var found = r.comments.filter(function (c) { return c.id === id; })[0];
      if (!found) throw typedError("not_found", "no comment of that id: " + id);
      return found;
    });
  };

  OPS.comment_reply = function (p, api) {
    var id = requireParam(p, "comment_id", "string");
    var text = requireParam(p, "text", "string");
    return api.executeMethod("GetAllComments", []).then(function (list) {
      var found = (list || []).filter(function (c) { return (c.Id || c.id) === id; })[0];
      if (!found) throw typedError("not_found", "no comment of that id: " + id);
      var data = JSON.parse(JSON.stringify(found.Data || {}));
      data.Replies = (data.Replies || []).concat([{ Text: text, UserName: p.author || undefined, Time: String(Date.now()) }]);
      return api.executeMethod("ChangeComment", [id, data]);
    }).then(function () { return { replied: true }; });
  };
});
