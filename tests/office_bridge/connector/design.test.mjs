// The connector's presentation design operations (ops-design.js), its probes and its review of
// tracked changes (ops-review.js) under node, against small fakes of the editors' documents.
import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { Connector, editorsApi, runCases } from "./editors-fake.mjs";

const textPr = (size, bold, color) => ({ GetFontSize: () => size, GetBold: () => bold, GetItalic: () => false,
  GetColor: () => (color ? { GetHex: () => color } : null) });

// A deck of two slides: a title with its own formatting, a body whose size comes from the
// layout, a picture and a table on the first; a title and the accent of an earlier design on
// the second. Every change is written to `log`.
function deck() {
  const log = [];
  const paragraph = (text, pr) => ({
    GetText: () => text, GetElementsCount: () => 1, GetElement: () => ({ GetText: () => text, GetTextPr: () => pr }),
    GetRange: () => new Proxy({}, { get: (t, m) => (...a) => log.push([`text(${text})`, m, ...a]) }),
    SetBullet: (b) => log.push([`para(${text})`, "SetBullet", b]),
  });
  const content = (paras) => ({ GetElementsCount: () => paras.length, GetElement: (i) => paras[i] });
  const cell = (r, c) => new Proxy({}, { get: (t, m) => (...a) => log.push([`cell ${r},${c}`, m, ...a]) });
  const slides = [];
  const makeSlide = (title, extra) => {
    const s = { shapes: [], layout: { GetName: () => "Title Slide" } };
    const shape = (props) => ({
      GetName: () => props.name, GetClassType: () => props.type || "shape",
      GetPlaceholder: () => (props.placeholder ? { GetType: () => props.placeholder } : null),
      GetDocContent: () => (props.paras ? content(props.paras) : null),
      Delete: () => { log.push([`shape ${props.name}`, "Delete"]); s.shapes.splice(s.shapes.indexOf(props.self), 1); },
      ...(props.box ? { GetPosX: () => props.box[0], GetPosY: () => props.box[1], GetWidth: () => props.box[2], GetHeight: () => props.box[3] } : {}),
      ...(props.own || {}),
    });
    const add = (props) => { props.self = shape(props); s.shapes.push(props.self); };
    add({ name: "Title 1", placeholder: title === "Intro" ? "ctrTitle" : "title", paras: [paragraph(title, textPr(40, true, "1f3864"))],
      box: [360000, 720000, 7200000, 1080000] });
    extra(add, paragraph);
    s.api = {
      GetAllShapes: () => s.shapes.slice(),
      AddObject: (sh) => { log.push([`slide ${title}`, "AddObject", sh.name]); s.shapes.push(sh); },
      ApplyLayout: (l) => { s.layout = l; log.push([`slide ${title}`, "ApplyLayout", l.GetName()]); },
      GetLayout: () => s.layout,
      ...(title === "Intro" ? { SetTransition: (t) => log.push([`slide ${title}`, "SetTransition", t]) } : {}),
    };
    slides.push(s);
  };
  makeSlide("Intro", (add, paragraph) => {
    add({ name: "Body 2", placeholder: "body", paras: [paragraph("First point", textPr(undefined, false)), paragraph("Second point", textPr())] });
    add({ name: "Picture 3", type: "image", box: [0, 0, 1800000, 1800000] });
    add({ name: "Table 4", type: "table", own: {
      GetRowsCount: () => 2, GetRow: (r) => ({ GetCellsCount: () => 3, GetCell: (c) => cell(r, c) }),
      SetColumnWidth: (i, w) => log.push(["table", "SetColumnWidth", i, w]) } });
  });
  makeSlide("Plan", (add) => add({ name: "Quillmere accent", box: [0, 0, 108000, 5143500] }));
  const layouts = ["Title Slide", "Title and Content", "Section Header"].map((n) => ({ GetName: () => n }));
  const theme = { current: "Office",
    SetColorScheme: (s) => { log.push(["theme", "SetColorScheme", s]); theme.current = s.name; },
    SetFontScheme: (f) => log.push(["theme", "SetFontScheme", f]),
    GetColorScheme: () => ({ GetName: () => theme.current }) };
  const master = { GetLayoutsCount: () => layouts.length, GetLayout: (i) => layouts[i],
    GetLayoutByType: (t) => (t === "secHead" ? layouts[2] : null), GetTheme: () => theme };
  const pres = { GetSlidesCount: () => slides.length, GetSlideByIndex: (i) => slides[i]?.api ?? null, GetMastersCount: () => 1,
    GetMaster: () => master, GetWidth: () => 9144000 };
  const Api = {
    GetPresentation: () => pres,
    CreateRGBColor: (r, g, b) => `${r},${g},${b}`,
    CreateSolidFill: (c) => `solid(${c})`,
    CreateNoFill: () => "nofill",
    CreateStroke: () => "stroke",
    CreateShape: (kind, w, h, fill) => { const sh = { name: "", SetPosition: () => {}, SetName: (n) => { sh.name = n; }, GetName: () => sh.name, w, h, fill }; return sh; },
    CreateBullet: (ch) => `bullet(${ch})`,
    CreateNumbering: (kind, start) => `numbering(${kind},${start})`,
    CreateThemeColorScheme: (colors, name) => ({ colors, name }),
    CreateThemeFontScheme: (...fonts) => fonts,
  };
  return { Api, slides, log, theme, calls: () => log.map((l) => l.map((x) => (typeof x === "object" ? JSON.stringify(x) : x)).join(" ")) };
}

test("slide reads: a slide's shapes with their kind, text formatting and place, and every slide's formats", async () => {
  const { Api } = deck();
  await runCases(editorsApi(Api, { editorType: "slide" }), [
    ["slide_get_shapes", { slide_index: 0 }, true, (r, label) => {
      assert.equal(r.index, 0, label);
      assert.equal(r.count, 4, label);
      assert.deepEqual(r.shapes[0], { shape_index: 0, name: "Title 1", type: "shape", placeholder: "ctrTitle", has_text: true, font_size: 40,
        font_size_note: null, format: { bold: true, italic: false, color: "#1F3864" }, pos_x_mm: 10, pos_y_mm: 20, width_mm: 200, height_mm: 30 }, label);
      // A size the run does not carry is said to come from elsewhere, not made up.
      assert.equal(r.shapes[1].font_size, null, label);
      assert.match(r.shapes[1].font_size_note, /layout/, label);
      assert.deepEqual([r.shapes[2].type, r.shapes[2].has_text, r.shapes[2].format, r.shapes[2].width_mm], ["image", false, null, 50], label);
      assert.deepEqual([r.shapes[3].type, r.shapes[3].pos_x_mm], ["table", null], label);
    }],
    ["slide_get_shapes", { slide_index: 2 }, false, "out_of_range"],
    ["slide_get_shapes", {}, false, "invalid_params"],
    ["slide_get_formats", {}, true, (r, label) => {
      assert.equal(r.count, 6, label);
      assert.deepEqual(r.shapes.map((s) => [s.slide_index, s.shape_index, s.name]), [[0, 0, "Title 1"], [0, 1, "Body 2"], [0, 2, "Picture 3"],
        [0, 3, "Table 4"], [1, 0, "Title 1"], [1, 1, "Quillmere accent"]], label);
      assert.deepEqual([r.shapes[0].bold, r.shapes[0].font_size, r.shapes[0].color, r.shapes[0].note], [true, 40, "#1F3864", null], label);
      assert.equal(r.shapes[2].note, "no text", label);
    }],
  ]);
});

test("a slide paragraph's numbering and formatting, and a slide table's cells, with their checks", async () => {
  const d = deck();
  await runCases(editorsApi(d.Api, { editorType: "slide" }), [
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 1, numbering: { type: "roman", start: 3 }, bold: true, font_size: 18 }, true,
      { formatted: true, slide_index: 0, shape_index: 1, paragraph_index: 1 }],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 0, numbering: { type: "bullet" } }, true],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 0, bullet: "–" }, true],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 0, bullet: false }, true],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 0, bullet: "–", numbering: { type: "number" } }, false, "invalid_params"],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 0, numbering: { type: "number", start: 10 } }, false, "invalid_params"],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 0, numbering: { type: "greek" } }, false, "invalid_params"],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 0, font_size: 5 }, false, "invalid_params"],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 0 }, false, "invalid_params"],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 1, paragraph_index: 2, bold: true }, false, "out_of_range"],
    ["slide_format_paragraph", { slide_index: 0, shape_index: 2, paragraph_index: 0, bold: true }, false, "no_text"],
    ["slide_format_table", { slide_index: 0, shape_index: 3, fill: "#EEEEEE", column_widths: [40, 30, 30] }, true,
      { formatted: true, slide_index: 0, shape_index: 3, cells: 6, column_widths_applied: true }],
    ["slide_format_table", { slide_index: 0, shape_index: 3, cell: { row: 1, col: 2 }, border_color: "#FF0000", border_size: 0.5,
      margins: { left: 2 } }, true, { formatted: true, slide_index: 0, shape_index: 3, cells: 1 }],
    ["slide_format_table", { slide_index: 0, shape_index: 3, cell: { row: 2, col: 0 }, fill: "#EEEEEE" }, false, "out_of_range"],
    ["slide_format_table", { slide_index: 0, shape_index: 3, cell: { row: 0, col: 0 }, all: true, fill: "#EEEEEE" }, false, "invalid_params"],
    ["slide_format_table", { slide_index: 0, shape_index: 3, column_widths: [40, 30] }, false, "invalid_params"],
    ["slide_format_table", { slide_index: 0, shape_index: 3, margins: {} }, false, "invalid_params"],
    ["slide_format_table", { slide_index: 0, shape_index: 3 }, false, "invalid_params"],
    ["slide_format_table", { slide_index: 0, shape_index: 0, fill: "#EEEEEE" }, false, "not_a_table"],
  ]);
  const calls = d.calls();
  for (const want of ["para(Second point) SetBullet numbering(RomanUcPeriod,3)", "text(Second point) SetBold true", "text(Second point) SetFontSize 36",
    "para(First point) SetBullet bullet(•)", "para(First point) SetBullet bullet(–)", "para(First point) SetBullet null",
    "cell 0,0 SetShd solid(238,238,238)", "cell 1,2 SetShd solid(238,238,238)", "table SetColumnWidth 0 1440000",
    "cell 1,2 SetCellBorderTop 18000 solid(255,0,0)", "cell 1,2 SetCellBorderRight 18000 solid(255,0,0)", "cell 1,2 SetCellMarginLeft 72000"]) {
    assert.ok(calls.includes(want), `${want} among ${JSON.stringify(calls)}`);
  }
  // The one-cell border touched that cell alone; nothing was changed by a refused call.
  assert.equal(calls.filter((c) => c.includes("SetCellBorderTop")).length, 1);
  assert.equal(calls.filter((c) => c.includes("SetShd")).length, 6);
});

test("layouts by name or type, the named themes, and a whole-deck design", async () => {
  const d = deck();
  await runCases(editorsApi(d.Api, { editorType: "slide" }), [
    ["slide_apply_layout", { slide_index: 1, layout: "title and content" }, true, (r, label) => {
      assert.deepEqual([r.applied, r.slide_index, r.layout], [true, 1, "Title and Content"], label);
      assert.deepEqual(r.shapes[0], { shape_index: 0, name: "Title 1", placeholder: "title" }, label);
    }],
    ["slide_apply_layout", { slide_index: 0, layout: "secHead" }, true, (r, label) => assert.equal(r.layout, "Section Header", label)],
    ["slide_apply_layout", { slide_index: 0, layout: "Two Columns" }, false, "layout_not_found"],
    ["slide_apply_layout", { slide_index: 5, layout: "secHead" }, false, "out_of_range"],
    ["slide_get_themes", {}, true, (r, label) => {
      assert.equal(r.themes.length, 36, label);
      assert.deepEqual(r.themes.map((t) => t.index), [...Array(36).keys()], label);
      assert.equal(new Set(r.themes.map((t) => t.name.toLowerCase())).size, 36, label);
      assert.deepEqual(r.current, { name: "Office" }, label);
    }],
    ["slide_apply_theme", { theme: "ocean" }, true, { applied: true, theme: "Ocean", index: 6, masters: 1 }],
    ["slide_get_themes", {}, true, (r, label) => assert.deepEqual(r.current, { name: "Ocean" }, label)],
    ["slide_apply_theme", { theme: 35 }, true, (r, label) => assert.equal(r.theme, "Classic", label)],
    ["slide_apply_theme", { theme: 36 }, false, "theme_not_found"],
    ["slide_apply_theme", { theme: "Nowhere" }, false, "theme_not_found"],
    ["slide_apply_theme", {}, false, "invalid_params"],
  ]);
  const schemes = d.log.filter((l) => l[1] === "SetColorScheme").map((l) => l[2]);
  // Twelve colours in the editors' order: dark 1, light 1, dark 2, light 2, six accents, two links.
  assert.deepEqual(schemes[0].colors, ["0,0,0", "255,255,255", "11,57,84", "224,242,249", "8,126,139", "11,57,84", "191,215,234",
    "255,90,95", "200,29,37", "242,193,78", "8,126,139", "200,29,37"]);
  assert.deepEqual(d.log.find((l) => l[1] === "SetFontScheme")[2], ["Tahoma", "Tahoma", "Tahoma", "Tahoma", "Tahoma", "Tahoma", "Ocean"]);

  const fresh = deck();
  await runCases(editorsApi(fresh.Api, { editorType: "slide" }), [
    ["slide_apply_design", { style: { accent: "top", palette: "Forest", body_font_size: 18 } }, true,
      { applied: true, slides: 2, formatted_titles: 2, formatted_bodies: 1, accents: 2, palette: "Forest" }],
    ["slide_apply_design", { style: { accent: "diagonal" } }, false, "invalid_params"],
    ["slide_apply_design", { style: { title_font_size: 2 } }, false, "invalid_params"],
    ["slide_apply_design", { style: { palette: "Nowhere" } }, false, "theme_not_found"],
    ["slide_apply_design", { style: "bold" }, false, "invalid_params"],
  ]);
  const calls = fresh.calls();
  for (const want of ["text(Intro) SetColor 31 56 100", "text(Intro) SetFontSize 72", "text(First point) SetColor 38 38 38",
    "text(Second point) SetFontSize 36", "shape Quillmere accent Delete"]) {
    assert.ok(calls.includes(want), `${want} among ${JSON.stringify(calls)}`);
  }
  // The accent of the earlier design went; each slide has one new bar across the top in the
  // palette's first accent.
  const accents = fresh.slides.map((s) => s.shapes.filter((sh) => sh.GetName() === "Quillmere accent"));
  assert.deepEqual(accents.map((a) => a.length), [1, 1]);
  assert.deepEqual([accents[1][0].w, accents[1][0].h, accents[1][0].fill], [9144000, 108000, "solid(45,106,79)"]);
  assert.equal(fresh.log.filter((l) => l[1] === "SetColorScheme").length, 1);
  assert.equal(fresh.log.filter((l) => l[1] === "SetFontScheme").length, 0, "a palette changes the colours, not the fonts");
});

test("a theme the editors never finish applying ends in a typed error, not a wait for ever", async (t) => {
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  const api = { info: () => ({ editorType: "slide" }), callCommand: () => new Promise(() => {}), executeMethod: async () => undefined };
  const posted = [];
  const c = Connector.create({ api, token: "t", base: "http://unused", fetch: async (u, o) => { posted.push(JSON.parse(o.body)); return { ok: true }; } });
  const done = c.handleCommand({ cmd_id: "1", op: "slide_apply_theme", params: { theme: "Mono" } });
  mock.timers.tick(11999);
  await Promise.resolve();
  assert.equal(posted.length, 0);
  mock.timers.tick(1);
  await done;
  assert.equal(posted[0].ok, false);
  assert.equal(posted[0].error.code, "timeout");
});

test("transitions: set where the editors offer them, refused in words where they do not", async () => {
  const d = deck();
  await runCases(editorsApi(d.Api, { editorType: "slide" }), [
    ["slide_set_transition", { slide_index: 0, effect: "fade", speed: "fast", advance_on_click: false, advance_on_time: true, advance_time_ms: 4000 }, true,
      { set: true, slide_index: 0, effect: "fade", speed: "fast", duration_ms: 500, advance_on_click: false, advance_time_ms: 4000 }],
    ["slide_set_transition", { slide_index: 1, effect: "push" }, false, "not_supported"],
    ["slide_set_transition", { slide_index: 0, effect: "explode" }, false, "invalid_params"],
    ["slide_set_transition", { slide_index: 0, effect: "fade", speed: "warp" }, false, "invalid_params"],
    ["slide_set_transition", { slide_index: 0, effect: "fade", advance_on_time: true }, false, "invalid_params"],
    ["slide_set_transition", { slide_index: 0, effect: "fade", duration_ms: -5 }, false, "invalid_params"],
    ["slide_set_transition", { slide_index: 3, effect: "fade" }, false, "out_of_range"],
  ]);
  const set = d.log.filter((l) => l[1] === "SetTransition").map((l) => l[2]);
  assert.deepEqual(set, [{ effect: "fade", speed: "fast", durationMs: 500, advanceOnClick: false, advanceAfterMs: 4000 }]);
});

test("the API probe says which colour interfaces exist and, on a slide, what the first runs carry", async () => {
  const d = deck();
  d.Api.RGB = () => 0;
  d.Api.GetVersion = () => "8.2.0";
  const flags = { RGB: true, CreateColorFromRGB: false, CreateColorByName: false, CreateRGBColor: true };
  await runCases(editorsApi(d.Api, { editorType: "word" }), [
    ["get_api_probe", { probe_rpr: true }, true, { editors_api: flags, sdk_version: "8.2.0" }],
  ]);
  await runCases(editorsApi(d.Api, { editorType: "slide" }), [
    ["get_api_probe", { probe_rpr: true, probe_shape_limit: 2, probe_run_limit: 1 }, true, (r, label) => {
      assert.deepEqual(r.editors_api, flags, label);
      assert.deepEqual(r.rpr_probe.shapes.map((s) => [s.shape_index, s.name, s.runs.length]), [[0, "Title 1", 1], [1, "Body 2", 1]], label);
      assert.deepEqual(r.rpr_probe.shapes[0].runs[0].font_size, { present: true, value: 40 }, label);
      assert.deepEqual(r.rpr_probe.shapes[1].runs[0].font_size, { present: true, value: null }, label);
    }],
    ["get_api_probe", { probe_rpr: true, probe_slide_index: 9 }, true, (r, label) => assert.equal(r.rpr_probe.error, "no such slide", label)],
    ["get_api_probe", { probe_shape_limit: -1 }, false, "invalid_params"],
    ["get_api_probe", { probe_rpr: "yes" }, false, "invalid_params"],
  ]);
});

// A text document whose ranges take a colour only as three numbers, whose run properties and
// paragraph properties take it too, and which throws on a colour object.
function probeDocument() {
  const body = [{ text: "Intro" }, { text: "End" }];
  const hex = (r, g, b) => [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("").toUpperCase();
  const witnessOf = (p) => {
    const setColor = (...a) => {
      if (a.length === 3) p.color = hex(...a);
      else if (typeof a[0] === "object") throw new TypeError("a colour is three numbers");
      return a.length === 3;
    };
    const range = { SetColor: setColor, SetBold: (b) => { p.bold = b; } };
    return { p, AddText: (t) => { p.text += t; }, GetText: () => p.text, GetRange: () => range, GetElementsCount: () => 1,
      GetElement: () => ({ GetTextPr: () => ({ GetColor: () => p.color ?? "000000", GetBold: () => p.bold === true }) }),
      GetTextPr: () => ({ SetColor: setColor }), SetTextPr: (pr) => { p.color = pr.color; } };
  };
  const doc = { GetElementsCount: () => body.length, Push: (el) => body.push(el.p), RemoveElement: (i) => body.splice(i, 1) };
  const Api = { GetDocument: () => doc, CreateParagraph: () => witnessOf({ text: "" }), CreateRGBColor: (r, g, b) => ({ r, g, b }),
    CreateTextPr: () => ({ SetColor(r, g, b) { this.color = hex(r, g, b); } }) };
  return { Api, body };
}

test("the format probe tries each route on a witness paragraph, reads it back and takes the witness out again", async () => {
  const { Api, body } = probeDocument();
  await runCases(editorsApi(Api), [
    ["word_format_probe", {}, true, (r, label) => {
      assert.deepEqual([r.planted, r.witness_cleaned], [true, true], label);
      assert.deepEqual(r.routes.map((x) => [x.route, x.verdict]), [["bold_control", "applied"], ["range_color_native", "applied"],
        ["range_color_numeric", "no_effect"], ["range_color_wrapper", "error"], ["textpr_setter", "applied"],
        ["paragraph_get_range", "applied"], ["paragraph_set_text_pr", "applied"]], label);
      const numeric = r.routes[2];
      assert.deepEqual([numeric.before, numeric.after, numeric.expected, numeric.returned], ["3366CC", "3366CC", "CC3366", false], label);
      assert.match(r.routes[3].error, /three numbers/, label);
    }],
  ]);
  assert.deepEqual(body.map((p) => p.text), ["Intro", "End"], "the user's paragraphs are as they were");
});

test("tracked changes: listed by author, accepted or rejected all at once with the counts around it", async () => {
  let report = { Ann: [{ Type: "TextAdd", Value: "new words", Date: 1767225600000, ParagraphId: 3 }, { Type: "ParaRem", Date: 1767225600000 }],
    Bo: [{ Type: "Moved", Date: "2026-01-02" }] };
  const doc = { GetReviewReport: () => report, AcceptAllRevisionChanges: () => { report = {}; },
    RejectAllRevisionChanges: () => { report = { Bo: report.Bo }; } };
  await runCases(editorsApi({ GetDocument: () => doc }), [
    ["review_get_changes", {}, true, { authors: [
      { author: "Ann", count: 2, changes: [{ type: "TextAdd", value: "new words", date: "2026-01-01T00:00:00.000Z", element: 3 },
        { type: "ParaRem", date: "2026-01-01T00:00:00.000Z", element: null }] },
      { author: "Bo", count: 1, changes: [{ type: "Unknown", date: "2026-01-02", element: null }] }] }],
    ["review_reject_all", {}, true, { rejected: 2, pending_before: 3, pending_after: 1 }],
    ["review_accept_all", {}, true, { accepted: 1, pending_before: 1, pending_after: 0 }],
    ["review_get_changes", {}, true, { authors: [] }],
  ]);
  const sheet = editorsApi({ GetActiveSheet: () => ({}) }, { editorType: "cell" });
  await runCases(sheet, [
    ["review_get_changes", {}, false, "not_supported"],
    ["review_accept_all", {}, false, "not_supported"],
  ]);
});
