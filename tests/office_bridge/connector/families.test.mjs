// The connector's text document, spreadsheet and presentation operations (ops-*.js) under node,
// each family against a small fake of the editors' document interface (editors-fake.mjs).
import { test } from "node:test";
import assert from "node:assert/strict";
import { Connector, editorsApi, recorder, runCases } from "./editors-fake.mjs";

// The first bytes of a PNG picture, as raw Base64.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEA";

function wordDocument() {
  const log = [];
  const para = (text) => {
    const p = { text, breakBefore: false };
    p.api = recorder("para", log, {
      GetText: () => p.text,
      GetRange: () => recorder(`range(${p.text})`, log),
      Search: (find, matchCase) => (matchCase ? p.text.includes(find) : p.text.toLowerCase().includes(find.toLowerCase()))
        ? [recorder(`found(${find})`, log)] : [],
      AddPageBreak: () => { p.breakBefore = true; },
      AddText: (t) => { p.text += t; },
    });
    return p;
  };
  const body = [para("Title"), para("Budget rises by 4%"), para("End")];
  const cellContent = (text) => ({ GetElementsCount: () => 1, GetElement: () => ({ GetText: () => text, AddText: (t) => log.push(["cell", "AddText", t]) }) });
  const table = { GetRowsCount: () => 2, GetRow: () => ({ GetCellsCount: () => 3 }), GetCell: () => ({ GetContent: () => cellContent("Item") }) };
  const doc = {
    GetElementsCount: () => body.length,
    GetElement: (i) => body[i]?.api,
    AddElement: (i, el) => body.splice(i, 0, el.inner || { text: "<table>", api: el }),
    Push: (el) => body.push(el.inner || { text: "<table>", api: el }),
    GetStatistics: () => ({ PageCount: 1, WordsCount: 7, ParagraphCount: 3, SymbolsCount: 30, SymbolsWSCount: 26, Other: 1 }),
    GetSections: () => [{ GetHeader: () => cellContent("Plan header"), GetFooter: () => null }],
    GetAllBookmarksNames: () => ["intro"],
    GetAllTables: () => [table],
    UpdateAllTOC: () => log.push(["doc", "UpdateAllTOC"]),
    RemoveElement: (i) => body.splice(i, 1),
  };
  const Api = {
    CreateNewHistoryPoint: () => log.push(["api", "checkpoint"]),
    GetDocument: () => doc,
    CreateParagraph: () => { const p = para(""); return Object.assign(p.api, { inner: p }); },
    CreateImage: (src, w, h) => `image(${src.split(",")[0]},${w},${h})`,
    CreateTable: (cols, rows) => { log.push(["api", "CreateTable", cols, rows]); return { GetCell: (r, c) => ({ GetContent: () => cellContent("") }) }; },
  };
  return { Api, body, log };
}

test("text document operations: reads, inserts and formatting, with their checks", async () => {
  const { Api, body, log } = wordDocument();
  await runCases(editorsApi(Api), [
    ["word_get_stats", {}, true, { stats: { PageCount: 1, WordsCount: 7, ParagraphCount: 3, SymbolsCount: 30, SymbolsWSCount: 26 } }],
    ["word_get_headers_footers", {}, true, { sections: [{ index: 0, header: "Plan header", footer: "" }] }],
    ["word_get_bookmarks", {}, true, { bookmarks: ["intro"] }],
    ["word_get_tables", {}, true, { count: 1, tables: [{ index: 0, rows: 2, cols: 3, digest: "Item" }] }],
    ["word_insert_page_break", { paragraph_index: 2 }, true, { inserted: true, at: 2 }],
    ["word_insert_page_break", { paragraph_index: 9 }, false, "out_of_range"],
    ["word_insert_hyperlink", { paragraph_index: 1, find: "Budget", url: "https://example.org/b" }, true, { inserted: true, at: 1 }],
    ["word_insert_hyperlink", { paragraph_index: 1, find: "Budget", url: "javascript:alert(1)" }, false, "invalid_params"],
    ["word_insert_hyperlink", { paragraph_index: 1, find: "nowhere", url: "https://example.org" }, false, "not_found"],
    ["word_add_bookmark", { name: "budget", paragraph_index: 1, find: "4%" }, true, { added: true, name: "budget", at: 1 }],
    ["word_format_text", { paragraph_index: 1, find: "budget", bold: true, color: "#336699", font_size: 13 }, false, "not_found"],
    ["word_format_text", { paragraph_index: 1, find: "Budget", bold: true, color: "#336699", font_size: 13 }, true,
      { formatted: 1, paragraph_index: 1 }],
    ["word_format_text", { paragraph_index: 0, italic: "yes" }, false, "invalid_params"],
    ["word_format_text", { paragraph_index: 0, color: "#12345" }, false, "invalid_params"],
    ["word_format_text", { paragraph_index: 0 }, false, "invalid_params"],
    ["word_format_paragraph", { paragraph_index: 0, align: "center", spacing_after: 6, line_spacing: 1.5 }, true,
      { formatted: true, paragraph_index: 0 }],
    ["word_format_paragraph", { paragraph_index: 0, align: "middle" }, false, "invalid_params"],
    ["word_insert_table", { rows: 2, cols: 2, header_row: ["Item", "Cost"] }, true, { inserted: true, at: 4, rows: 2, cols: 2 }],
    ["word_insert_table", { rows: 0, cols: 2 }, false, "invalid_params"],
    ["word_update_toc", {}, true, { updated: true }],
    ["word_insert_image", { paragraph_index: 0, image_base64: PNG, w_mm: 50 }, true, { inserted: true, at: 0 }],
    ["word_insert_image", { paragraph_index: 0, image_base64: "data:image/png;base64," + PNG }, false, "invalid_params"],
    ["word_insert_image", { paragraph_index: 0, image_base64: "aGVsbG8gd29ybGQ=" }, false, "invalid_params"],
    ["word_insert_image", { paragraph_index: 0, image_base64: PNG + "A".repeat(28_000_000) }, false, "image_too_large"],
    ["word_insert_image", { paragraph_index: 0, image_base64: PNG, h_mm: -1 }, false, "invalid_params"],
  ]);
  // The page break is a paragraph of its own before the one named; the table went to the end.
  assert.deepEqual(body.map((p) => p.text), ["Title", "Budget rises by 4%", "", "End", "<table>"]);
  assert.equal(body[2].breakBefore, true);
  const calls = log.map((l) => l.join(" "));
  for (const want of ["found(Budget) AddHyperlink https://example.org/b ", "found(4%) AddBookmark budget",
    "found(Budget) SetBold true", "found(Budget) SetColor 51 102 153", "found(Budget) SetFontSize 26",
    "para SetJc center", "doc UpdateAllTOC", "para AddDrawing image(data:image/png;base64,1800000,2700000)", "para SetSpacingAfter 120", "para SetSpacingLine 360 auto", "api CreateTable 2 2", "cell AddText Item"]) {
    assert.ok(calls.includes(want), `${want} among ${JSON.stringify(calls)}`);
  }
});

function workbook() {
  const log = [];
  const range = (sheet, ref) => recorder(`${sheet}!${ref}`, log, {
    GetValue: () => (ref === "A1:C2" ? [["Name", "Cost", ""], ["Tea", 4, "tea cups"]] : [[1]]),
    GetAddress: () => ref,
    toString: () => `${sheet}!${ref}`,
  });
  const sheet = (name) => {
    const s = { name };
    s.api = recorder(`sheet ${name}`, log, {
      GetName: () => s.name,
      SetName: (n) => { s.name = n; },
      GetRange: (ref) => range(s.name, ref),
      GetUsedRange: () => range(s.name, "A1:C2"),
      GetFreezePanes: () => recorder("panes", log),
      GetAllCharts: () => [{ GetChartType: () => "bar", GetName: () => "Costs" }],
    });
    return s;
  };
  const sheets = [sheet("Q3"), sheet("Notes")];
  const names = [{ GetName: () => "Total", GetRefersTo: () => "=Q3!$B$2" }];
  const Api = {
    CreateNewHistoryPoint: () => log.push(["api", "checkpoint"]),
    GetActiveSheet: () => sheets[0].api,
    GetSheet: (n) => sheets.find((s) => s.name === n)?.api ?? null,
    GetSheets: () => sheets.map((s) => s.api),
    GetDefNames: () => names,
    AddDefName: (n, r) => { names.push({ GetName: () => n, GetRefersTo: () => r }); return true; },
    CreateColorFromRGB: (r, g, b) => `rgb(${r},${g},${b})`,
  };
  return { Api, sheets, names, log };
}

test("spreadsheet operations: ranges, search, names, formatting and rows and columns", async () => {
  const { Api, sheets, names, log } = workbook();
  await runCases(editorsApi(Api, { editorType: "cell" }), [
    ["cell_get_used_range", {}, true, { sheet: "Q3", used_range: "A1:C2", rows: 2, cols: 3 }],
    ["cell_get_used_range", { sheet: "Nope" }, false, "sheet_not_found"],
    ["cell_search", { what: "tea" }, true, { query: "tea", matches_found: 2, truncated: false,
      matches: [{ cell: "A2", value: "Tea" }, { cell: "C2", value: "tea cups" }] }],
    ["cell_search", { what: "tea", match_case: true, max_results: 0 }, true, { query: "tea", matches_found: 1, truncated: true, matches: [] }],
    ["cell_search", { what: "x", range: "not a range" }, false, "invalid_params"],
    ["cell_get_named_ranges", {}, true, { names: [{ name: "Total", refers_to: "=Q3!$B$2" }], count: 1 }],
    ["cell_add_named_range", { name: "Total", refers_to: "=Q3!$B$3" }, false, "name_exists"],
    ["cell_add_named_range", { name: "B2", refers_to: "=Q3!$B$3" }, false, "invalid_params"],
    ["cell_add_named_range", { name: "Tax", refers_to: "=Q3!$B$3" }, true, { added: true, name: "Tax", refers_to: "=Q3!$B$3" }],
    ["cell_get_charts", {}, true, { charts: [{ index: 0, type: "bar", name: "Costs" }], count: 1 }],
    ["cell_format_range", { range: "B2", fill: "#FFEE00", bold: true, number_format: "0.00",
      borders: { edges: ["top", "insideH"], style: "dash" } }, true, { formatted: true, range: "B2" }],
    ["cell_format_range", { range: "B2", borders: { edges: ["diagonal"] } }, false, "invalid_params"],
    ["cell_format_range", { range: "B2" }, false, "invalid_params"],
    ["cell_set_column_width", { range: "A1", width: 20 }, true, { set: true, range: "A1", width: 20 }],
    ["cell_set_row_height", { range: "A1", height: 500 }, false, "invalid_params"],
    ["cell_merge", { range: "A1:B1", across: true }, true, { merged: true, range: "A1:B1" }],
    ["cell_unmerge", { range: "A1:B1" }, true, { unmerged: true, range: "A1:B1" }],
    ["cell_freeze_panes", { mode: "row" }, true, { mode: "row" }],
    ["cell_freeze_panes", { mode: "both" }, false, "invalid_params"],
    ["cell_rename_sheet", { name: "Notes" }, false, "sheet_exists"],
    ["cell_rename_sheet", { name: "Q3: draft" }, false, "invalid_params"],
    ["cell_rename_sheet", { name: "Q3 final" }, true, { renamed: true, from: "Q3", name: "Q3 final" }],
    ["cell_delete_rows", { row_start: 2, row_end: 4 }, true, { deleted: 3, rows: "3:5" }],
    ["cell_delete_rows", { row_start: 4, row_end: 2 }, false, "invalid_params"],
    ["cell_insert_cols", { col_start: 25, count: 2, sheet: "Notes" }, true, { inserted: 2, cols: "Z:AA" }],
    ["cell_insert_rows", { row_start: -1 }, false, "invalid_params"],
    ["cell_insert_image", { image_base64: PNG, anchor: "D2" }, true, { inserted: true, anchor: "D2" }],
    ["cell_insert_image", { image_base64: PNG, anchor: "D2", sheet: "Nope" }, false, "sheet_not_found"],
    ["cell_add_chart", { range: "A1:B3", type: "bar", anchor: "D2" }, true, { added: true, type: "bar", range: "A1:B3", anchor: "D2" }],
    ["cell_add_chart", { range: "A1:B3", type: "radar", anchor: "D2" }, false, "invalid_params"],
    ["cell_sort_range", { range: "A1:C9", key: "B4", order: "descending", has_header: true }, true,
      { sorted: true, range: "A1:C9", key: "B", order: "descending" }],
    ["cell_sort_range", { range: "A1:C9", key: "D" }, false, "invalid_params"],
    ["cell_sort_range", { range: "A1:C9", key: "A", order: "up" }, false, "invalid_params"],
  ]);
  assert.equal(sheets[0].name, "Q3 final");
  assert.equal(names.length, 2);
  const calls = log.map((l) => l.join(" "));
  for (const want of ["Q3!B2 SetFillColor rgb(255,238,0)", "Q3!B2 SetBold true", "Q3!B2 SetNumberFormat 0.00",
    "Q3!B2 SetBorders Top Dashed rgb(0,0,0)", "Q3!B2 SetBorders InsideHorizontal Dashed rgb(0,0,0)",
    "Q3!A1 SetColumnWidth 20", "Q3!A1:B1 Merge true", "Q3!A1:B1 UnMerge", "panes FreezeRows 1",
    "Q3 final!3:5 Delete up", "Notes!Z:AA Insert right",
    "sheet Q3 AddImage data:image/png;base64," + PNG + " 3600000 2700000 3 0 1 0",
    "sheet Q3 AddChart 'Q3 final'!A1:B3 false bar 2 5400000 3240000 3 0 1 0",
    "Q3 final!A1:C9 SetSort Q3 final!B1 xlDescending     xlYes"]) {
    assert.ok(calls.includes(want), `${want} among ${JSON.stringify(calls)}`);
  }
});

function presentation() {
  const log = [];
  const content = (lines) => ({
    lines,
    GetElementsCount: () => lines.length,
    GetElement: (i) => ({ GetText: () => lines[i], GetRange: () => recorder(`text(${lines[i]})`, log) }),
    RemoveAllElements: () => lines.splice(0),
    Push: (p) => lines.push(p.inner.text),
  });
  const shape = (name, kind, lines) => {
    const c = content(lines);
    return recorder(`shape ${name}`, log, { GetName: () => name, GetPlaceholder: () => (kind ? { GetType: () => kind } : null),
      GetDocContent: () => c, lines: c.lines });
  };
  const slides = [];
  const slide = (title, body) => {
    const s = { shapes: [shape("Title 1", "ctrTitle", [title]), ...(body ? [shape("Body 2", "body", body)] : [])], notes: [] };
    s.api = recorder(`slide ${title}`, log, {
      GetAllShapes: () => s.shapes,
      AddObject: (sh) => s.shapes.push(sh),
      Delete: () => slides.splice(slides.indexOf(s), 1),
      MoveTo: (i) => { slides.splice(slides.indexOf(s), 1); slides.splice(i, 0, s); },
      Duplicate: (i) => { const copy = slide("Copy"); copy.shapes = s.shapes; slides.splice(i, 0, copy); },
      GetNotesPage: () => ({ AddBodyShapeText: (t) => s.notes.push(t), GetBodyShape: () => ({ GetDocContent: () => ({ RemoveAllElements: () => s.notes.splice(0) }) }) }),
    });
    return s;
  };
  slides.push(slide("Intro", ["First point", "Second point"]), slide("Plan"));
  const pres = { GetSlidesCount: () => slides.length, GetSlideByIndex: (i) => slides[i]?.api ?? null, AddSlide: (s) => slides.push(s.inner) };
  const Api = {
    CreateNewHistoryPoint: () => log.push(["api", "checkpoint"]),
    GetPresentation: () => pres,
    CreateSlide: () => { const s = slide("New"); return Object.assign(s.api, { inner: s }); },
    CreateParagraph: () => { const inner = { text: "" }; return { inner, AddText: (t) => { inner.text += t; } }; },
    CreateShape: (kind, w, h) => { log.push(["api", "CreateShape", kind, w, h]); return shape("TextBox", null, [""]); },
    CreateNoFill: () => "nofill",
    CreateStroke: () => "stroke",
    CreateSolidFill: (c) => `solid(${c})`,
    CreateRGBColor: (r, g, b) => `${r},${g},${b}`,
    CreateImage: (src, w, h) => recorder(`image ${w}x${h}`, log),
    CreateChart: (...args) => { log.push(["api", "CreateChart", JSON.stringify(args)]); return recorder("chart", log); },
    CreateTable: (cols, rows) => recorder(`table ${cols}x${rows}`, log, {
      GetRow: () => ({ GetCell: (c) => ({ GetContent: () => ({ GetElement: () => ({ AddText: (t) => log.push(["header", c, t]) }) }) }) }) }),
  };
  return { Api, slides, log };
}

test("presentation operations: text, slides, placeholders, shapes and backgrounds", async () => {
  const { Api, slides, log } = presentation();
  await runCases(editorsApi(Api, { editorType: "slide" }), [
    ["slide_get_slide_text", { slide_index: 0 }, true, { index: 0, truncated: false, shapes: [
      { shape_index: 0, name: "Title 1", placeholder: "ctrTitle", text: "Intro" },
      { shape_index: 1, name: "Body 2", placeholder: "body", text: "First point\nSecond point" }] }],
    ["slide_get_slide_text", { slide_index: 0, max_chars: 8 }, true, (r, label) => {
      assert.deepEqual(r.shapes.map((s) => s.text), ["Intro", "Fir"], label);
      assert.equal(r.truncated, true, label);
    }],
    ["slide_get_slide_text", { slide_index: 7 }, false, "out_of_range"],
    ["slide_set_title", { slide_index: 0, text: "Welcome" }, true, { written: true, slide_index: 0, shape_index: 0 }],
    ["slide_set_body_text", { slide_index: 1, text: "x" }, false, "no_placeholder"],
    ["slide_set_body_text", { slide_index: 0, text: "One\nTwo" }, true, { written: true, slide_index: 0, shape_index: 1 }],
    ["slide_set_notes", { slide_index: 1, text: "say hello" }, true, { written: true }],
    ["slide_add_textbox", { slide_index: 1, text: "Note", x_mm: 10 }, true, { added: true, slide_index: 1, shape_index: 1 }],
    ["slide_add_textbox", { slide_index: 1, text: "Note", w_mm: 0 }, false, "invalid_params"],
    ["slide_move_shape", { slide_index: 1, shape_index: 1, x_mm: 30, y_mm: 40 }, true, { slide_index: 1, shape_index: 1, moved: true }],
    ["slide_resize_shape", { slide_index: 1, shape_index: 5, w_mm: 30, h_mm: 40 }, false, "out_of_range"],
    ["slide_move_shape", { slide_index: 1, shape_index: 1, x_mm: 30 }, false, "invalid_params"],
    ["slide_set_background", { slide_index: 0, color: "#102030" }, true, { background: "#102030", verified: false }],
    ["slide_set_background", { slide_index: 0, color: "#102030", none: true }, false, "invalid_params"],
    ["slide_add_slide", { position: 0 }, true, { added: true, slide_index: 0, count: 3 }],
    ["slide_reorder_slide", { slide_index: 0, position: 2 }, true, { moved: true, from: 0, to: 2 }],
    ["slide_reorder_slide", { slide_index: 0, position: 3 }, false, "out_of_range"],
    ["slide_duplicate_slide", { slide_index: 0 }, true, { duplicated: true, slide_index: 3, count: 4 }],
    ["slide_delete_slide", { slide_index: 3 }, true, { deleted: true, slide_index: 3, count: 3 }],
    ["slide_delete_slide", { slide_index: 1.5 }, false, "invalid_params"],
    ["slide_add_image", { slide_index: 0, image_base64: PNG }, true, { added: true, slide_index: 0 }],
    ["slide_add_table", { slide_index: 1, rows: 2, cols: 2, header_row: ["Q", "Cost"] }, true, { added: true, slide_index: 1, rows: 2, cols: 2 }],
    ["slide_add_table", { slide_index: 1, rows: 2, cols: 31 }, false, "invalid_params"],
    ["slide_add_chart", { slide_index: 1, type: "pie", series: [{ name: "Cost", values: [3, 4] }], categories: ["Tea", "Cake"] }, true,
      { added: true, slide_index: 1, type: "pie", series: 1 }],
    ["slide_add_chart", { slide_index: 1, type: "pie", series: [{ name: "A", values: [3, 4] }, { name: "B", values: [1] }] }, false, "invalid_params"],
    ["slide_add_chart", { slide_index: 1, type: "pie", series: [{ name: "A", values: [3, 4] }], categories: ["one"] }, false, "invalid_params"],
    ["slide_format_shape", { slide_index: 0, shape_index: 0, fill: "#FF0000", line_width: 2 }, true, { formatted: true, slide_index: 0, shape_index: 0 }],
    ["slide_format_shape", { slide_index: 0, shape_index: 0, fill: "red", fill_none: true }, false, "invalid_params"],
    ["slide_format_shape", { slide_index: 0, shape_index: 0 }, false, "invalid_params"],
    ["slide_format_text", { slide_index: 0, shape_index: 1, bold: true, font_size: 20 }, true,
      { formatted: true, slide_index: 0, shape_index: 1, paragraphs: 2 }],
    ["slide_format_text", { slide_index: 0, shape_index: 9, bold: true }, false, "out_of_range"],
  ]);
  assert.deepEqual(slides.map((s) => s.shapes[0].lines[0]), ["Welcome", "Plan", "New"]);
  assert.deepEqual(slides[0].shapes[1].lines, ["One", "Two"]);
  assert.deepEqual(slides[1].notes, ["say hello"]);
  assert.deepEqual(slides[1].shapes[1].lines, ["Note"]);
  const calls = log.map((l) => l.join(" "));
  for (const want of ["api CreateShape rect 3600000 1800000", "shape TextBox SetPosition 360000 720000",
    "shape TextBox SetPosition 1080000 1440000", "slide Intro SetBackground solid(16,32,48)",
    "image 3600000x2700000 SetPosition 720000 720000", "table 2x2 SetSize 5400000 3240000", "header 1 Cost",
    'api CreateChart ["pie",[[3,4]],["Cost"],["Tea","Cake"],5400000,3240000,24]', "chart SetPosition 720000 720000",
    "shape Title 1 SetFill solid(255,0,0)", "shape Title 1 SetLine stroke", "text(One) SetBold true", "text(Two) SetFontSize 40"]) {
    assert.ok(calls.includes(want), `${want} among ${JSON.stringify(calls)}`);
  }
});

test("a comment is found by its id, and a reply keeps the replies before it", async () => {
  const comments = [{ Id: "c1", Data: { Text: "Check", UserName: "Ann", Solved: false, Replies: [{ Text: "Done?", UserName: "Bo" }] } }];
  const api = editorsApi({}, { methods: { GetAllComments: () => comments } });
  await runCases(api, [
    ["comment_get", { comment_id: "c1" }, true, (r, label) => assert.equal(r.replies[0].author, "Bo", label)],
    ["comment_get", { comment_id: "c2" }, false, "not_found"],
    ["comment_reply", { comment_id: "c1", text: "Yes", author: "Cy" }, true, { replied: true }],
    ["comment_reply", { comment_id: "c2", text: "Yes" }, false, "not_found"],
  ]);
  const [name, [id, data]] = api.calls.find((c) => c[0] === "ChangeComment");
  assert.equal(name, "ChangeComment");
  assert.equal(id, "c1");
  assert.deepEqual(data.Replies.map((r) => [r.Text, r.UserName]), [["Done?", "Bo"], ["Yes", "Cy"]]);
  assert.equal(comments[0].Data.Replies.length, 1, "the editors' own record is not changed in place");
});

test("batches: checked whole first, one checkpoint, text targets found as the batch goes, stopped at a failure", async () => {
  const word = wordDocument();
  const wordApi = editorsApi(word.Api);
  const texts = () => word.body.map((p) => p.text);
  const checkpoints = (log) => log.filter((l) => l[1] === "checkpoint").length;
  await runCases(wordApi, [
    // A bad step anywhere leaves the document as it was, with no checkpoint.
    ["word_apply_batch", { ops: [{ op: "insert_text", target: 0, text: "x" }, { op: "format_paragraph", target: 0, align: "middle" }] }, false,
      "invalid_params"],
    ["word_apply_batch", { ops: [{ op: "explode" }] }, false, "invalid_params"],
    ["word_apply_batch", { ops: [{ op: "insert_text", text: "x" }] }, false, "invalid_params"],
    ["word_apply_batch", { ops: [{ op: "insert_text", in_text: "End", target: 1, text: "x" }] }, false, "invalid_params"],
    ["word_apply_batch", { ops: [] }, false, "invalid_params"],
    ["word_apply_batch", { dry_run: true, ops: [{ op: "delete_paragraph", in_text: "End" }] }, true, (r, label) => {
      assert.deepEqual(r.hunks, [{ index: 0, op: "delete_paragraph", operation: "word_delete_paragraph", params: {},
        target: { kind: "in_text", text: "End" } }], label);
    }],
  ]);
  assert.deepEqual(texts(), ["Title", "Budget rises by 4%", "End"]);
  assert.equal(checkpoints(word.log), 0);
  // Each text target is found in the document the steps before it left.
  await runCases(wordApi, [
    ["word_apply_batch", { ops: [
      { op: "insert_text", in_text: "Budget", text: " (draft)" },
      { type: "append_paragraph", after_text: "(draft)", text: "Costs follow" },
      { op: "delete_paragraph", in_text: "End" },
      { op: "format_paragraph", target: { before_text: "Costs" }, align: "center" },
    ] }, true, (r, label) => assert.equal(r.applied, 4, label)],
  ]);
  assert.deepEqual(texts(), ["Title", "Budget rises by 4% (draft)", "Costs follow"]);
  assert.equal(checkpoints(word.log), 1);
  assert.ok(word.log.findIndex((l) => l[1] === "checkpoint") < word.log.findIndex((l) => l[1] === "SetJc"));
  // A step that fails stops the rest and says where.
  await runCases(wordApi, [
    ["word_apply_batch", { ops: [{ op: "insert_text", target: 0, text: "!" }, { op: "delete_paragraph", in_text: "nowhere" },
      { op: "insert_text", target: 0, text: "?" }] }, false, "batch_failed"],
  ]);
  assert.deepEqual(texts(), ["Title!", "Budget rises by 4% (draft)", "Costs follow"]);

  const posted = [];
  const c = Connector.create({ api: wordApi, token: "t", base: "http://unused", fetch: async (u, o) => { posted.push(JSON.parse(o.body)); return { ok: true }; } });
  await c.handleCommand({ cmd_id: "1", op: "word_apply_batch", params: { ops: [{ op: "insert_text", target: 9, text: "x" }] } });
  await c.handleCommand({ cmd_id: "2", op: "word_apply_batch", params: { ops: [{ op: "insert_text", target: 0, text: "y" }, { op: "replace" }] } });
  assert.deepEqual([posted[0].error.failed_at, posted[0].error.applied, posted[0].error.error.code], [0, 0, "out_of_range"]);
  assert.equal(posted[1].error.failed_at, 1);

  const book = workbook();
  await runCases(editorsApi(book.Api, { editorType: "cell" }), [
    ["cell_apply_batch", { ops: [{ op: "delete_rows", in_text: "Tea" }, { op: "auto_fit", range: "A1:C2", rows: true },
      { op: "freeze", mode: "column" }] }, true, (r, label) => assert.equal(r.applied, 3, label)],
  ]);
  const calls = book.log.map((l) => l.join(" "));
  for (const want of ["Q3!2:2 Delete up", "Q3!A1:C2 AutoFit true true", "panes FreezeColumns 1"]) assert.ok(calls.includes(want), `${want} among ${calls}`);

  const deck = presentation();
  const deckApi = editorsApi(deck.Api, { editorType: "slide" });
  await runCases(deckApi, [
    ["slide_apply_batch", { ops: [{ op: "set_title", in_text: "Plan", text: "Roadmap" }, { op: "format_table", target: 0 }] }, false,
      "invalid_params"],
    ["slide_apply_batch", { ops: [{ op: "set_notes", in_text: "Second point", text: "speak slowly" }, { op: "set_title", in_text: "Plan", text: "Roadmap" },
      { op: "format_paragraph", in_text: "Second point", shape_index: 1, paragraph_index: 1, italic: true }] },
      true, (r, label) => assert.deepEqual(r.results.map((x) => x.result.written ?? x.result.formatted), [true, true, true], label)],
  ]);
  assert.deepEqual(deck.slides.map((s) => s.shapes[0].lines[0]), ["Intro", "Roadmap"]);
  assert.deepEqual(deck.slides[0].notes, ["speak slowly"]);
  assert.ok(deck.log.some((l) => l.join(" ") === "text(Second point) SetItalic true"), JSON.stringify(deck.log));
});
