#include "layout/canonical_path.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/agent_folders.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::layout {

namespace fs = std::filesystem;

namespace {

// Path components as text, without empty and "." pieces, so "a//b/./c" and "a/b/c" compare equal.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = utils::utf8_lossy(part.native());
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

// The components of `path` below `base`, or nothing when `path` is not `base` or inside it.
std::optional<std::vector<std::string>> remainder_under(const std::vector<std::string>& path,
                                                        const fs::path& base) {
  const auto b = components(base);
  if (b.size() > path.size() || !std::equal(b.begin(), b.end(), path.begin())) return std::nullopt;
  return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(b.size()), path.end());
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), s) != options.end();
}

// One of the folders every agent folder is given (agent_folders.h), named below the agent.
bool is_agent_folder_of_the_layout(const std::vector<std::string>& c) {
  if (c.size() < 2) return false;
  std::string below;
  for (size_t i = 1; i < c.size(); ++i) {
    if (i > 1) below += '/';
    below += c[i];
  }
  return std::find(kAgentTopFolders.begin(), kAgentTopFolders.end(), below) != kAgentTopFolders.end() ||
         std::find(kAgentDeepFolders.begin(), kAgentDeepFolders.end(), below) != kAgentDeepFolders.end();
}

bool agent_item_is_canonical(const std::vector<std::string>& c, const fs::path& target) {
  const size_t n = c.size();
  if (n < 2) return false;
  if (c[0] == "_template") return true;
  if (c[0] != "templates" && is_agent_folder_of_the_layout(c)) {
    // The list names folders: a file standing in one's place is the user's to remove.
    std::error_code ec;
    if (fs::is_directory(target, ec)) return true;
  }
  const std::string& c1 = c[1];
  if (one_of(c1, {"config.json", "plugin_bindings.json", "body_proportions.json", "mind_control.json", "IDENTITY",
                  "PERMISSIONS", ".meta"})) {
    return true;
  }
  if (one_of(c1, {"References", ".scratch"})) {
    std::error_code ec;
    if (fs::is_directory(target, ec)) return true;
  }
  if (n == 2 && c1.starts_with("ProfilePicture.")) return true;
  if (c1 == "Chats") return true;
  if (one_of(c1, {"Pictures", "Audio", "Videos", "Documents", "Downloads"})) {
    if (n == 2) return true;
    if (c1 == "Pictures") {
      if (n == 3 && one_of(c[2], {"References", "ProfilePictures", "Misc"})) return true;
      if (n == 4 && c[2] == "References" && one_of(c[3], {"Face", "Body", "Garment", "Place"})) return true;
    } else if (c1 == "Audio") {
      if (c[2] == "VoiceReferences") return true;
    } else if (c1 == "Downloads") {
      if (n == 3 && one_of(c[2], {"Generated", "Received", "Quarantine"})) return true;
      if (n >= 4 && c[2] == "Generated" && c[3] == "DeepAgentWizard") return true;
    }
  }
  return false;
}

}  // namespace

bool is_canonical_path(const fs::path& path) {
  auto data = utils::find_quillmere_data_dir();
  return data && is_canonical_path_with_base(path, *data);
}

bool is_canonical_path_with_base(const fs::path& path, const fs::path& data) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  // A path that cannot be resolved (typically one that does not exist) is still judged by where
  // it points: "x/../settings" must not slip past the test because it is spelled differently.
  if (ec) target = path.lexically_normal();
  const auto t = components(target);

  if (auto rest = remainder_under(t, data / "agents"); rest && agent_item_is_canonical(*rest, target)) return true;

  for (const char* folder : {"config", "settings", "system"}) {
    if (remainder_under(t, data / folder)) return true;
  }
  const auto file = remainder_under(t, data / "internet_settings.json");
  return file && file->empty();
}

}  // namespace quillmere::layout
