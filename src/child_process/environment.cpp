#include "child_process/environment.h"

extern char** environ;

namespace quillmere::child_process {

namespace {

std::string_view name_of(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? std::string_view{} : entry.substr(0, eq);
}

}  // namespace

bool allowed_variable(std::string_view name) {
  static constexpr std::string_view kNames[] = {"PATH", "HOME",  "USER", "LOGNAME",   "SHELL",
                                                "LANG", "TZ",    "TERM", "COLORTERM", "TMPDIR"};
  for (std::string_view n : kNames)
    if (name == n) return true;
  return name.starts_with("LC_");
}

std::vector<std::string> allow_listed_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = name_of(entry);
    if (!name.empty() && allowed_variable(name)) out.emplace_back(entry);
  }
  return out;
}

std::vector<std::string> with_variables(std::vector<std::string> base, const std::vector<std::string>& extra) {
  for (const std::string& entry : extra) {
    std::string_view name = name_of(entry);
    if (name.empty()) continue;
    bool replaced = false;
    for (std::string& have : base) {
      if (name_of(have) == name) {
        have = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) base.push_back(entry);
  }
  return base;
}

}  // namespace quillmere::child_process
