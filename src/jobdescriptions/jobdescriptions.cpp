/*
 * Turns a member id into a folder under the workspace's marker directory and reads or writes that
 * member's description and label there. The reads and the save all start at resolve_jobdesc_path,
 * so a refused id fails before either file is touched. A read ends in one of three ways: an error,
 * an empty optional when nothing is stored, or the text. No state is kept between calls; the files
 * themselves are what the calls share.
 */
#include "jobdescriptions/jobdescriptions.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/agent_folders.h"
#include "crypto/encrypted_file.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::jobdescriptions {

namespace {

constexpr std::string_view kDescriptionName = "JOBDESCRIPTION.md";
constexpr std::string_view kMetaName = "JOBDESCRIPTION.meta.json";

// The error_code overload does not throw: a check that fails gives false, and the readers then
// report nothing stored.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

Result<fs::path> resolve_jobdesc_path(const fs::path& workspace, std::string_view who) {
  const fs::path marker = workspace_v1::quillmere_marker_dir(workspace);
  if (who == "user") return marker / "user" / std::string(kDescriptionName);
  auto agent = agents::validate_agent_reference(who);
  if (!agent) return fail(std::string(kInvalidMember));
  fs::path dir = marker / "agents";
  // One folder level per namespace segment.
  std::string_view rest = *agent;
  // For "team/agent-x" the first pass finds the slash at 4 and appends "team"; the second finds
  // none, appends "agent-x" and empties rest, which ends the loop. Segments are not filtered here,
  // so the loop relies on the check above to keep out ones such as "..".
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    dir /= std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return dir / std::string(kDescriptionName);
}

fs::path resolve_jobdesc_meta_path(const fs::path& jobdesc_path) {
  return jobdesc_path.parent_path() / std::string(kMetaName);
}

Result<std::optional<std::string>> read_jobdescription(const fs::path& workspace, std::string_view who) {
  auto path = resolve_jobdesc_path(workspace, who);
  if (!path) return fail(path.error());
  if (!file_exists(*path)) return std::optional<std::string>{};
  auto bytes = crypto::read_encrypted_file(*path);
  if (!bytes) return fail(fmt::format("Failed to read JOBDESCRIPTION: {}", bytes.error()));
  // An existing file gives an engaged optional even when its text is empty, which keeps it apart
  // from a missing file.
  return std::optional<std::string>(utils::utf8_lossy(*bytes));
}

Result<std::optional<std::string>> read_jobdesc_label(const fs::path& workspace, std::string_view who) {
  auto path = resolve_jobdesc_path(workspace, who);
  if (!path) return fail(path.error());
  const fs::path meta = resolve_jobdesc_meta_path(*path);
  if (!file_exists(meta)) return std::optional<std::string>{};
  auto bytes = crypto::read_encrypted_file(meta);
  if (!bytes) return fail(fmt::format("Failed to read JOBDESCRIPTION meta: {}", bytes.error()));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(utils::utf8_lossy(*bytes));
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("Failed to parse JOBDESCRIPTION meta: {}", e.what()));
  }
  // Valid JSON of another shape, such as [] or {"label": 5}, counts as no label, while text that
  // does not parse has already failed above.
  if (doc.is_object())
    if (auto it = doc.find("label"); it != doc.end() && it->is_string())
      return std::optional<std::string>(it->get<std::string>());
  return std::optional<std::string>{};
}

Status save_jobdescription(const fs::path& workspace, std::string_view who, std::string_view content,
                           const std::optional<std::string>& label) {
  auto path = resolve_jobdesc_path(workspace, who);
  if (!path) return fail(path.error());
  if (auto st = crypto::write_encrypted_file(*path, content); !st)
    return fail(fmt::format("Failed to write JOBDESCRIPTION: {}", st.error()));
  // An absent label differs from an empty one: "" is written below and reads back as an engaged,
  // empty string.
  if (!label) return {};
  const nlohmann::ordered_json meta = {{"label", *label}};
  // With the replace handler, invalid UTF-8 in the label is substituted; the default handler would
  // throw out of this function.
  const std::string text = meta.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto st = crypto::write_encrypted_file(resolve_jobdesc_meta_path(*path), text); !st)
    return fail(fmt::format("Failed to write JOBDESCRIPTION meta: {}", st.error()));
  return {};
}

}  // namespace quillmere::jobdescriptions
