/*
 * Serves the workspace_search tool: it turns the call's parameters into one sandbox::search
 * request and the matches into a value for the agent. A regular expression is compiled here first,
 * so that a bad one is reported before any request is sent. Each step that fails ends the call
 * with its own error text.
 */
#include "editor_plugin/search_tool.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;

// Used when max_results is absent; a given value goes to the executor unchanged.
constexpr std::uint64_t kDefaultMaxResults = 50;

// The executor takes an expression that does not compile for one that matches nothing; the
// agent is told instead, as it would be by any search tool.
Status check_expression(const std::string& query, bool case_sensitive) {
  // Case folding is set as for the search itself; logging is off because the error goes to the
  // agent, not to the process's log.
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_case_sensitive(case_sensitive);
  const re2::RE2 expr(query, opts);
  if (!expr.ok()) return fail(fmt::format("Invalid regex: {}", expr.error()));
  return {};
}

Result<Value> search(const ToolContext& ctx) {
  auto query = get_str(ctx.params, "query");
  if (!query) return std::unexpected(query.error());
  const bool case_sensitive = get_opt_bool(ctx.params, "case_sensitive").value_or(false);
  const bool fixed_strings = get_opt_bool(ctx.params, "fixed_strings").value_or(false);
  const std::uint64_t max_results = get_opt_u64(ctx.params, "max_results").value_or(kDefaultMaxResults);
  std::vector<std::string> includes = get_string_list(ctx.params, "includes");
  // The whole workspace is searched: the tool takes no path.
  auto base = ctx.resolve(".");
  if (!base) return std::unexpected(base.error());
  // Fixed text needs no check: "a(" is a valid text to look for but not a valid expression.
  if (!fixed_strings) {
    if (auto valid = check_expression(*query, case_sensitive); !valid) return std::unexpected(valid.error());
  }
  std::uint32_t depth_limit = 0;
  auto matches = sandbox::search(ctx.fs(), *base, *query, case_sensitive, fixed_strings, std::move(includes),
                                 max_results, &depth_limit);
  if (!matches) return std::unexpected(matches.error());

  // A path may hold bytes that are not UTF-8, so the text form is for display only.
  const std::string root_text = utils::utf8_lossy(base->native());
  Value::Array hits;
  hits.reserve(matches->size());
  for (auto& m : *matches) {
    Value hit = Value::object();
    hit.set("file", std::move(m.file));
    hit.set("line", m.line);
    hit.set("content", std::move(m.content));
    hits.push_back(std::move(hit));
  }
  Value out = Value::object();
  // Must come before the next line, which moves hits away. With matches the hint is null.
  out.set("hint", hits.empty() ? Value(fmt::format("no matches under {}", root_text)) : Value());
  out.set("matches", Value(std::move(hits)));
  out.set("workspace_root", root_text);
  // Without this note the agent would take a cut-off walk for a complete one.
  if (depth_limit != 0) out.set("note", sandbox::walk_limit_note(depth_limit, *base, "searched"));
  return out;
}

}  // namespace

void add_search_tools(ToolTable& table) {
  table.add(ToolEntry{
      .info = {"workspace_search", "Search across workspace files", ToolCategory::Read, false, "read_only", true},
      .category = ToolCategory::Read,
      .run = &search});
}

}  // namespace quillmere::editor_plugin
