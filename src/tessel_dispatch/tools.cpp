/*
 * Holds the tool tables of the companion apps and answers questions about a tool from them.
 * tools_of picks the table by plugin id, and the category lookup and the plugin descriptor both
 * scan what it returns, so changing a row changes both. Agents call prefixed names, which
 * native_tool_name cuts down to the form the tables use. Approval is kept apart from the tables:
 * needs_approval has its own lists of names, which must be kept in step by hand.
 */
#include "tessel_dispatch/tools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "mcp_host/profiles.h"

namespace quillmere::tessel_dispatch {

// The snapshot document, compiled in (pdftessel_snapshot.cpp is generated from the JSON file).
extern const std::string_view kPdftesselSnapshot;

namespace {

using plugins::ToolCategory;
// R in a table row does more than label the tool: effect_of in plugin.cpp lets such a call run
// again after its server died. A tool that changes something but is marked R could therefore apply
// its change twice.
constexpr ToolCategory R = ToolCategory::Read;
constexpr ToolCategory W = ToolCategory::Write;

// The vector is allocated once and never deleted, so references and spans to it stay valid until
// the process ends, even while other statics are being destroyed. Nothing may modify it after the
// first call, as callers share it without a lock.
const std::vector<TesselTool>& wordtessel_tools() {
  static const auto* tools = new std::vector<TesselTool>{
      {"open", "Launch the REAL WordTessel window and attach the live channel — the calls that follow drive the app the "
               "user is looking at. The chain for 'open X in WordTessel': open → open_document.", R},
      {"list_commands", "Every WordTessel command (filter with query) — the full catalog behind the document model.", R},
      {"execute", "Run ONE WordTessel engine command by id (e.g. insert.table). Write-gated: any command can mutate the "
                  "document.", W},
      {"batch", "Run several WordTessel engine commands in order.", W},
      {"new_document", "Create a new session document: blank, sample, letter, resume or report.", W},
      {"open_document", "Open a document from disk into the session (docx, doc, odt, rtf, html, md, tex, txt, json).", R},
      {"save_document", "Save the session document to disk (docx/odt/rtf/html/md/tex/txt/json; also pdf/png). THE "
                        "persistence step — an unsaved session document is lost.", W},
      {"type_text", "Type text at the caret (paragraphs: true splits lines into paragraphs).", W},
      {"select_text", "Select the n-th occurrence of some text (the position later tools act on).", R},
      {"get_text", "Read the document's text back — THE verification loop after every edit.", R},
      {"inspect_document", "Read the document's structure (styles, tables, sections) — verify formatting without "
                           "screenshots.", R},
      {"render_page", "Render one page as PNG (visual verification).", R},
      {"parity", "Feature-coverage report (diagnostics).", R},
      {"screenshot", "PNG of the running app window (LIVE mode only).", R},
      {"click", "Click a UI element in the running app (LIVE mode only).", W},
      {"key", "Send ONE key press to the running app (LIVE mode only): a SINGLE key name (Enter, End, ArrowLeft, b…) + "
              "separate ctrl/alt/shift booleans — compound chords like 'Ctrl+End' are refused upstream.", W},
      {"ui_inspect", "Inspect the running app's UI tree (LIVE mode only).", R},
  };
  return *tools;
}

// Lives as long as the table above. Steps such as undo and redo are W because running them a
// second time is not the same as running them once.
const std::vector<TesselTool>& gridtessel_tools() {
  static const auto* tools = new std::vector<TesselTool>{
      {"open", "Launch the REAL GridTessel window and attach the live channel — the calls that follow drive the app the "
               "user is looking at. The chain for 'open X in GridTessel': open → open_workbook.", R},
      {"list_commands", "Command ids, labels, ribbon paths, shortcuts and parameter docs.", R},
      {"execute_command", "Run ANY GridTessel engine command (cell.set, home.bold, data.removeDuplicates, …). "
                          "Write-gated.", W},
      {"inspect_workbook", "Sheets, used ranges, tables, charts, names, selection, history — THE structure read.", R},
      {"read_range", "Read rows of values (default: the used range) — THE verification loop after every write.", R},
      {"write_range", "Write a 2-D block of values (strings starting with '=' are formulas).", W},
      {"set_cell", "Enter one cell's input.", W},
      {"get_cell", "Read one cell's value, formula, display text and style.", R},
      {"evaluate_formula", "Evaluate a formula WITHOUT changing the sheet — the cheap what-if probe.", R},
      {"select", "Set the workbook selection.", R},
      {"format_range", "Compose the home.* formatting commands over a range (bold, fills, number formats, borders, …).", W},
      {"insert_chart", "Insert a chart over a range.", W},
      {"create_table", "Create a table over a range.", W},
      {"sort_range", "Sort a range by keys.", W},
      {"filter", "Filter a range by column values (turns AutoFilter on when needed).", W},
      {"open_workbook", "Open a workbook from disk (.xlsx, .csv, .tsv, .json, .html).", R},
      {"save_workbook", "Save the session workbook to disk. THE persistence step.", W},
      {"new_workbook", "Create a new session workbook (sample optional).", W},
      {"undo", "Undo history steps.", W},
      {"redo", "Redo history steps.", W},
      {"screenshot", "PNG of the window (LIVE mode only — Remote).", R},
      {"list_functions", "Worksheet functions with signatures (searchable).", R},
  };
  return *tools;
}

}  // namespace

std::vector<TesselTool> parse_tool_snapshot(std::string_view document) {
  // Throws on malformed JSON. A missing key (at) or a value of the wrong type (get) throws as
  // well, so a caller gets either the complete list or an exception, never a shortened list.
  const auto doc = nlohmann::json::parse(document);
  std::vector<TesselTool> out;
  for (const auto& t : doc.at("tools")) {
    // Rows keep the order of the document, and other keys are ignored. An entry with "readOnly":
    // false becomes W, one with true becomes R.
    out.push_back({t.at("name").get<std::string>(), t.at("description").get<std::string>(),
                   t.at("readOnly").get<bool>() ? R : W});
  }
  return out;
}

const std::vector<TesselTool>& pdftessel_tools() {
  // Built once; racing first uses wait for the one parse.
  static const auto* tools = [] {
    // The exceptions of the parse are caught inside the initializer. If one escaped, the static
    // would stay uninitialized and the next call would parse the same text again.
    try {
      return new std::vector<TesselTool>(parse_tool_snapshot(kPdftesselSnapshot));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tessel_snapshots/pdftessel.json must parse (extract-tessel-tools output): %s\n", e.what());
      // The document is compiled in, so a failed parse would fail again on each try, and there is
      // no list to return a reference to. The message above says what the parser objected to.
      std::abort();
    }
  }();
  return *tools;
}

// Ids are compared exactly, including case. The span points into a table that is never freed, so a
// caller may keep it.
std::span<const TesselTool> tools_of(std::string_view plugin_id) {
  if (plugin_id == "wordtessel") return wordtessel_tools();
  if (plugin_id == "gridtessel") return gridtessel_tools();
  if (plugin_id == "pdftessel") return pdftessel_tools();
  // With an empty span the callers' loops do nothing: tool_category falls back to Write and
  // plugin_info lists no tools.
  return {};
}

std::optional<std::string> native_tool_name(std::string_view plugin_id, std::string_view tool_name) {
  // The length test must come first, as it keeps the index plugin_id.size() inside tool_name. For
  // "pdftessel" (9 characters), "pdftessel" alone fails the length test, and "pdftesselx_run"
  // fails because character 9 is 'x'.
  if (tool_name.size() <= plugin_id.size() || !tool_name.starts_with(plugin_id) || tool_name[plugin_id.size()] != '_')
    return std::nullopt;
  // Skips the id and the underscore: "pdftessel_js_run" gives substr(10), "js_run". For
  // "pdftessel_" the start equals the length, which substr allows, and the result is empty.
  return std::string(tool_name.substr(plugin_id.size() + 1));
}

plugins::ToolCategory tool_category(std::string_view plugin_id, std::string_view tool_name) {
  const auto native = native_tool_name(plugin_id, tool_name);
  // Falls back to the stricter category, so an unrecognised name is never taken for a read:
  // "get_cell" without its prefix is Write, "gridtessel_get_cell" is Read.
  if (!native) return W;
  for (const TesselTool& t : tools_of(plugin_id)) {
    if (t.name == *native) return t.category;
  }
  return W;
}

// Expects the native name: "js_run" of pdftessel gives true, "pdftessel_js_run" gives false.
// Unlike tool_category, a name it does not know gets the lenient answer, so a new tool that acts
// outside the granted folders has to be added to a list here.
bool needs_approval(std::string_view plugin_id, std::string_view native_tool) {
  static constexpr std::string_view kPdf[] = {"sign_document", "sign_id_create", "sign_trust", "js_run",
                                              "link_open",     "action_run",     "doc_print"};
  static constexpr std::string_view kLiveInput[] = {"click", "key"};
  if (plugin_id == "pdftessel") return std::ranges::find(kPdf, native_tool) != std::end(kPdf);
  if (plugin_id == "wordtessel") return std::ranges::find(kLiveInput, native_tool) != std::end(kLiveInput);
  return false;
}

plugins::PluginInfo plugin_info(std::string_view plugin_id) {
  const mcp_host::TesselProfile* profile = mcp_host::profile_by_app_id(plugin_id);
  plugins::PluginInfo info{.id = std::string(plugin_id),
                           .name = profile ? profile->display_name : std::string(plugin_id),
                           .version = "1.0.0",
                           .plugin_type = plugins::PluginType::BuiltIn,
                           .tools = {}};
  for (const TesselTool& t : tools_of(plugin_id)) {
    // Access follows the category, approval does not: wordtessel's save_document is "read_write"
    // without approval, while click is "read_write" and needs it.
    info.tools.push_back({.name = t.name,
                          .description = t.description,
                          .category = t.category,
                          .requires_approval = needs_approval(plugin_id, t.name),
                          .required_access = t.category == R ? "read_only" : "read_write",
                          .takes_workspace_root = false});
  }
  return info;
}

}  // namespace quillmere::tessel_dispatch
