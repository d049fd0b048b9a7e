/*
 * Holds a fixed table of file rules for three apps and answers questions about it. A caller looks
 * up an app's contract by id and passes it to the other functions, which match command ids against
 * its lists, split a wrapper call into steps, or collect the member names that carry paths.
 * Nothing here touches the disk or judges whether a path is allowed: the gate does that with these
 * answers. The table does not change after its first use, so the functions share no mutable state
 * and need no order among themselves.
 */
#include "tessel_dispatch/contracts.h"

#include <algorithm>
#include <string>

namespace quillmere::tessel_dispatch {

namespace {

constexpr Access Rd = Access::Read;
constexpr Access Wr = Access::Write;

// Built on the first call and kept on the heap for the life of the process, so the pointers and
// string views handed out from it stay valid, even during static destruction. A tool may have
// several rules, one per access: doc_combine reads its "paths" and writes its "out". A wrapper
// step is judged by the id lists instead, with one access for all its files, so doc_combine inside
// command_run needs write access even on its inputs.
const std::vector<AppFileContract>& contracts() {
  static const auto* all = new std::vector<AppFileContract>{
      {.app_id = "wordtessel",
       .rules = {{"open_document", {"path"}, Rd}, {"save_document", {"path"}, Wr}},
       .wrapper_tools = {"execute", "batch"},
       .step_id_key = "command",
       .write_ids = {"save_document", "file.save", "file.saveAs", "file.rename", "file.exportPdf", "file.exportPng",
                     "file.printPdf", "file.saveTemplate", "mailings.finish"},
       .read_ids = {"open_document", "file.open", "file.newFromTemplate", "insert.textFromFile", "insert.object",
                    "insert.picture", "picture.change", "mailings.recipients", "review.compare", "tools.updateStyles",
                    "styles.organizer", "styles.copyFrom"},
       .content_tools = {{"type_text", {"text"}}, {"execute", {"params.text"}}, {"batch", {"steps.params.text"}}}},
      {.app_id = "gridtessel",
       .rules = {{"open_workbook", {"path"}, Rd}, {"save_workbook", {"path"}, Wr}, {"screenshot", {"path"}, Wr}},
       .wrapper_tools = {"execute_command"},
       .step_id_key = "command",
       .write_ids = {"save_workbook"},
       .read_ids = {"open_workbook"},
       .content_tools = {{"write_range", {"values"}}, {"set_cell", {"input"}}, {"evaluate_formula", {"formula"}}}},
      {.app_id = "pdftessel",
       .rules = {{"doc_open", {"path"}, Rd},
                 {"doc_import_data", {"path"}, Rd},
                 {"page_insert_file", {"path"}, Rd},
                 {"page_replace", {"path"}, Rd},
                 {"doc_watermark", {"file"}, Rd},
                 {"doc_background", {"file"}, Rd},
                 {"text_font_import", {"path"}, Rd},
                 {"form_set_image", {"path"}, Rd},
                 {"page_add_image", {"path"}, Rd},
                 {"image_edit", {"path"}, Rd},
                 {"content_update", {"image"}, Rd},
                 {"stamp_custom", {"path"}, Rd},
                 {"fill_sign_add", {"path"}, Rd},
                 {"comment_add", {"path"}, Rd},
                 {"sign_document", {"graphic.image"}, Rd},
                 {"doc_create", {"path", "paths"}, Rd},
                 {"doc_create_multiple", {"paths"}, Rd},
                 {"doc_combine", {"paths"}, Rd},
                 {"doc_batch", {"paths"}, Rd},
                 {"form_merge_data", {"paths"}, Rd},
                 {"ocr_recognize_files", {"paths"}, Rd},
                 {"action_run", {"paths"}, Rd},
                 {"sign_trust", {"paths"}, Rd},
                 {"doc_save", {"path"}, Wr},
                 {"page_extract", {"out", "out_dir"}, Wr},
                 {"doc_combine", {"out"}, Wr},
                 {"doc_create_multiple", {"out", "out_dir"}, Wr},
                 {"doc_split", {"out_dir"}, Wr},
                 {"doc_optimize", {"path"}, Wr},
                 {"doc_reduce", {"path"}, Wr},
                 {"doc_print", {"path"}, Wr},
                 {"doc_batch", {"out_dir"}, Wr},
                 {"form_merge_data", {"path"}, Wr},
                 {"ocr_recognize_files", {"folder"}, Wr},
                 {"action_run", {"folder"}, Wr},
                 {"image_save", {"path"}, Wr},
                 {"measure_export", {"out"}, Wr},
                 {"comments_summarize", {"out"}, Wr},
                 {"doc_compare_report", {"path"}, Wr},
                 {"doc_export_data", {"path"}, Wr},
                 {"doc_export_images", {"folder"}, Wr},
                 {"doc_export_all_images", {"folder"}, Wr},
                 {"doc_export_office", {"path"}, Wr},
                 {"doc_export_text", {"path"}, Wr},
                 {"accessibility_report", {"path"}, Wr},
                 {"accessibility_review_html", {"path"}, Wr},
                 {"accessibility_review_record", {"path"}, Wr},
                 {"accessibility_review_save", {"path"}, Wr},
                 {"accessibility_review_load", {"path"}, Rd},
                 {"sign_id_create", {"path"}, Wr},
                 {"sign_document", {"out"}, Wr}},
       .wrapper_tools = {"command_run", "command_batch"},
       .step_id_key = "id",
       .write_ids = {"doc_save", "page_extract", "doc_combine", "doc_create_multiple", "doc_split", "doc_reduce",
                     "doc_optimize", "doc_print", "image_save", "measure_export", "comments_summarize",
                     "doc_compare_report", "form_merge_data", "action_run", "ocr_recognize_files", "sign_id_create",
                     "sign_document", "doc_export_*"},
       .read_ids = {"doc_open", "page_insert_file", "page_replace", "doc_create", "doc_watermark", "doc_background",
                    "doc_import_data", "text_font_import", "text_font_files", "sign_trust"},
       .content_tools = {{"text_edit", {"text"}},
                         {"page_add_text", {"text"}},
                         {"js_run", {"script"}},
                         {"bookmark_add", {"title"}},
                         {"bookmark_rename", {"title"}},
                         {"doc_set_info", {"value"}},
                         {"form_fill", {"values"}},
                         {"form_set_props", {"tooltip"}},
                         {"comment_reply", {"text"}},
                         {"comment_edit", {"contents"}},
                         {"redact_mark", {"words"}}}},
  };
  return *all;
}

}  // namespace

// Null for an app without a contract, which check_arguments takes to mean that its arguments pass
// unchanged. The match is exact and case-sensitive.
const AppFileContract* contract_for(std::string_view app_id) {
  for (const AppFileContract& c : contracts()) {
    if (c.app_id == app_id) return &c;
  }
  return nullptr;
}

// An empty list matches nothing. The star counts only as the last character: "doc_export_*" is cut
// to "doc_export_", which begins "doc_export_text" but not "doc_export". Anywhere else it is
// compared as an ordinary character.
bool id_matches(const std::vector<std::string_view>& patterns, std::string_view id) {
  return std::ranges::any_of(patterns, [id](std::string_view p) {
    if (p.ends_with('*')) return id.starts_with(p.substr(0, p.size() - 1));
    return p == id;
  });
}

// Returns copies, so changing a step leaves the call's arguments as they were. The gate's
// check_wrapper has to rewrite paths in place and therefore walks the steps itself; the two must
// agree on what a step is.
std::vector<WrapperStep> wrapper_steps(const AppFileContract& contract, std::string_view tool,
                                       const nlohmann::json& args) {
  const std::string key(contract.step_id_key);
  auto step_of = [&](const nlohmann::json& element) {
    WrapperStep step{std::nullopt, nullptr};
    // A malformed element still yields a step, with no id and null params, so the result keeps one
    // entry per element and the positions match the call's.
    if (!element.is_object()) return step;
    // An id that is not a string is treated like a missing one, since get<std::string>() would
    // throw on it.
    if (auto it = element.find(key); it != element.end() && it->is_string()) step.id = it->get<std::string>();
    if (auto it = element.find("params"); it != element.end()) step.params = *it;
    return step;
  };
  std::vector<WrapperStep> steps;
  // The batch tools are recognised by these two names, not by a field of the contract, and
  // check_wrapper repeats the same test. A batch tool under a new name has to be added in both
  // places, or its whole argument object is taken for a single step.
  if (tool == "batch" || tool == "command_batch") {
    if (!args.is_object()) return steps;
    auto it = args.find("steps");
    if (it == args.end() || !it->is_array()) return steps;
    for (const auto& element : *it) steps.push_back(step_of(element));
    return steps;
  }
  // Any other tool is one step by itself: for command_run the arguments hold both the "id" and the
  // "params".
  steps.push_back(step_of(args));
  return steps;
}

// Names come in the order of their first rule, each once. For pdftessel, "graphic.image" is cut to
// "image", which content_update has already added, so it is not added again. The views point into
// the static table and need no copy.
std::vector<std::string_view> path_member_names(const AppFileContract& contract) {
  std::vector<std::string_view> names;
  for (const PathParamRule& rule : contract.rules) {
    for (std::string_view dotted : rule.params) {
      const auto dot = dotted.rfind('.');
      // A name without a dot is its own last segment; otherwise the cut starts just after the last
      // dot.
      std::string_view last = dot == std::string_view::npos ? dotted : dotted.substr(dot + 1);
      if (std::ranges::find(names, last) == names.end()) names.push_back(last);
    }
  }
  return names;
}

}  // namespace quillmere::tessel_dispatch
