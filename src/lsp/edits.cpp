/*
 * Turns a language server's workspace edit into new file contents and writes them.
 * plan_workspace_edit builds the new text of the named files in memory, asking the path rule
 * before it reads a file, and apply_text_edits changes one document from the bottom up through
 * apply_text_edit. Writing starts only once the whole plan has succeeded, so a refused path, a
 * malformed range or a file operation leaves the disk untouched. Positions are 0-based, with
 * characters counted in UTF-16 units and converted to bytes on their own line.
 */
#include "lsp/edits.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "lsp/text_positions.h"

namespace quillmere::lsp {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Gives none for a missing, negative or fractional number. nlohmann::json stores a parsed
// non-negative integer as unsigned, but a value built from a C++ int as signed, so both kinds are
// accepted.
std::optional<std::uint64_t> unsigned_at(const json& range, const char* point, const char* key) {
  if (!range.is_object() || !range.contains(point) || !range[point].is_object()) return std::nullopt;
  const json& v = range[point].value(key, json());
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return std::nullopt;
}

// A sort key that cannot fail: a malformed edit sorts as position 0 and is reported later, when it
// is applied.
std::uint64_t start_or_zero(const json& edit, const char* key) {
  if (!edit.is_object() || !edit.contains("range")) return 0;
  return unsigned_at(edit["range"], "start", key).value_or(0);
}

std::string quote_path(const fs::path& p) { return fmt::format("\"{}\"", p.string()); }

}  // namespace

Result<std::string> apply_text_edit(std::string_view text, const json& range, std::string_view new_text) {
  auto sl = unsigned_at(range, "start", "line");
  if (!sl) return fail("TextEdit range missing start.line");
  auto sc = unsigned_at(range, "start", "character");
  if (!sc) return fail("TextEdit range missing start.character");
  auto el = unsigned_at(range, "end", "line");
  if (!el) return fail("TextEdit range missing end.line");
  auto ec = unsigned_at(range, "end", "character");
  if (!ec) return fail("TextEdit range missing end.character");
  std::vector<std::string_view> lines = split_lines(text);
  const std::size_t n = lines.size();
  // Lines are 0-based, so with n = 3 the highest accepted line is 2. This check must come before
  // the lines are indexed below.
  if (*sl >= n || *el >= n)
    return fail(fmt::format("TextEdit range out of bounds: start_line={}, end_line={}, file has {} lines", *sl, *el, n));
  // An end line above the start is raised to the start line; otherwise the last loop would copy
  // lines that the first loop has already written.
  std::uint64_t end_line = std::max(*el, *sl);
  std::string_view first = lines[*sl];
  std::string_view last = lines[end_line];
  // The clamp keeps a character beyond 32 bits from wrapping round to a small column in the cast.
  std::size_t head_bytes = byte_offset_of_utf16(first, static_cast<std::uint32_t>(std::min<std::uint64_t>(*sc, UINT32_MAX)));
  std::size_t tail_bytes = byte_offset_of_utf16(last, static_cast<std::uint32_t>(std::min<std::uint64_t>(*ec, UINT32_MAX)));
  // An end before the start on one line deletes nothing: the tail starts where the head ends.
  if (end_line == *sl && tail_bytes < head_bytes) tail_bytes = head_bytes;
  // The result is the lines before the start, the head of the first line, the new text, the tail
  // of the last line, then the rest. Replacing 0:1 to 1:1 in "ab\ncd" with "X" joins "a", "X" and
  // "d" into "aXd".
  std::string out;
  out.reserve(text.size() + new_text.size());
  for (std::size_t i = 0; i < *sl; ++i) {
    out.append(lines[i]);
    out.push_back('\n');
  }
  out.append(first.substr(0, head_bytes));
  out.append(new_text);
  out.append(last.substr(tail_bytes));
  out.push_back('\n');
  for (std::size_t i = end_line + 1; i < n; ++i) {
    out.append(lines[i]);
    out.push_back('\n');
  }
  // Each line was written with a newline, so one is taken off again when the original text did not
  // end with one.
  if (!text.ends_with('\n') && out.ends_with('\n')) out.pop_back();
  return out;
}

Result<std::string> apply_text_edits(std::string_view text, const json& edits) {
  std::string current(text);
  if (!edits.is_array()) return current;
  // Last first, so every range still refers to the text as read; equal starts keep their
  // listed order in the result by being applied in reverse.
  std::vector<std::size_t> order(edits.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts by start position, descending, and for equal starts by index, descending. Two inserts at
  // 0:0, "A" then "B", are applied as B and then A, which leaves "AB" in front of the text.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    auto ka = std::pair(start_or_zero(edits[a], "line"), start_or_zero(edits[a], "character"));
    auto kb = std::pair(start_or_zero(edits[b], "line"), start_or_zero(edits[b], "character"));
    if (ka != kb) return ka > kb;
    return a > b;
  });
  for (std::size_t i : order) {
    const json& e = edits[i];
    if (!e.is_object() || !e.contains("range")) return fail("TextEdit missing range.");
    // A missing or non-string newText counts as empty, so the edit deletes its range.
    const json& nt = e.value("newText", json());
    auto next = apply_text_edit(current, e["range"], nt.is_string() ? nt.get<std::string>() : "");
    if (!next) return next;
    current = std::move(*next);
  }
  return current;
}

Result<std::vector<PlannedFile>> plan_workspace_edit(const json& edit, const PathRule& allowed) {
  std::vector<PlannedFile> planned;
  std::map<fs::path, std::size_t> index;
  // Reads a file once and afterwards returns its planned text, so a second group of edits for the
  // same path builds on the first. The pointer is into planned and holds only until the next
  // push_back, so it must be used before text_of is called again.
  auto text_of = [&](const fs::path& path) -> Result<std::string*> {
    if (auto it = index.find(path); it != index.end()) return &planned[it->second].text;
    if (Status st = allowed(path); !st) return fail(st.error());
    auto text = fsio::read_file(path);
    if (!text) return fail(fmt::format("Failed to read {}: {}", quote_path(path), text.error()));
    index.emplace(path, planned.size());
    planned.push_back({path, std::move(*text)});
    return &planned.back().text;
  };
  if (!edit.is_object()) return planned;
  // When documentChanges is an array it is used alone and "changes" is ignored.
  if (edit.contains("documentChanges") && edit["documentChanges"].is_array()) {
    for (const json& change : edit["documentChanges"]) {
      // Entries with a "kind" are file operations such as create, rename or delete. One of them
      // refuses the whole edit, including text edits already planned; a rename has no "uri", so
      // its "oldUri" goes into the message.
      if (change.is_object() && change.contains("kind")) {
        const std::string kind = change["kind"].is_string() ? change["kind"].get<std::string>() : "?";
        std::string uri = change.value("uri", change.value("oldUri", std::string("?")));
        return fail(fmt::format("LSP edit refused: it would {} a file ({}); only text edits are applied", kind,
                                uri_to_path(uri)));
      }
      const json& doc = change.is_object() ? change.value("textDocument", json()) : json();
      const json& uri = doc.is_object() ? doc.value("uri", json()) : json();
      if (!uri.is_string()) return fail("LSP edit refused: a text document edit names no document");
      auto text = text_of(fs::path(uri_to_path(uri.get<std::string>())));
      if (!text) return fail(text.error());
      auto next = apply_text_edits(**text, change.value("edits", json::array()));
      if (!next) return fail(next.error());
      **text = std::move(*next);
    }
    return planned;
  }
  const json& changes = edit.value("changes", json());
  if (!changes.is_object()) return planned;
  for (const auto& [uri, edits] : changes.items()) {
    auto text = text_of(fs::path(uri_to_path(uri)));
    if (!text) return fail(text.error());
    auto next = apply_text_edits(**text, edits);
    if (!next) return fail(next.error());
    **text = std::move(*next);
  }
  return planned;
}

Result<std::vector<std::string>> apply_workspace_edit(const json& edit, const PathRule& allowed) {
  auto planned = plan_workspace_edit(edit, allowed);
  if (!planned) return fail(planned.error());
  std::vector<std::string> written;
  // Files are rewritten in the order they were planned. The first failure ends the loop, and files
  // rewritten before it keep their new text.
  for (const PlannedFile& f : *planned) {
    if (Status st = fsio::rewrite_in_place(f.path, f.text); !st)
      return fail(fmt::format("Failed to write {}: {}", quote_path(f.path), st.error()));
    written.push_back(f.path.string());
  }
  return written;
}

PathRule inside_root(const std::string& root) {
  // The root is captured by copy, because callers pass a temporary string and the rule outlives
  // it.
  return [root](const fs::path& path) -> Status {
    std::error_code ec;
    if (root.empty() || root.front() != '/') return fail("LSP edit refused: the window has no workspace root");
    // Resolves symbolic links and ".." on both sides, so the comparison is between real locations,
    // not spellings. The weak form also accepts a path whose last parts do not exist.
    fs::path real_root = fs::weakly_canonical(fs::path(root), ec);
    if (ec) return fail(fmt::format("LSP edit refused: the workspace root {} cannot be resolved", root));
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec || !path.is_absolute()) return fail(fmt::format("LSP edit refused: {} cannot be resolved", path.string()));
    // Compares whole path components: for root /w/app, /w/app2/x differs at the second name, where
    // a plain string prefix would match. The root itself is refused too, since nothing of the path
    // remains after it.
    auto [r, p] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    if (r != real_root.end() || p == real.end())
      return fail(fmt::format("LSP edit refused: {} lies outside the workspace root {}", path.string(), root));
    return {};
  };
}

}  // namespace quillmere::lsp
