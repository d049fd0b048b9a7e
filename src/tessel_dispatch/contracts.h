// What each companion app does with files, as its tools declare it: the parameters of each tool
// that name files and the access they need, the tools that run the app's own commands (and which
// command ids read or write files), and the tools whose arguments carry free content.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::tessel_dispatch {

enum class Access { Read, Write };

struct PathParamRule {
  std::string_view tool;
  std::vector<std::string_view> params;  // dotted paths into the arguments, e.g. "graphic.image"
  Access access = Access::Read;
};

struct AppFileContract {
  std::string_view app_id;
  std::vector<PathParamRule> rules;  // in table order
  std::vector<std::string_view> wrapper_tools;
  std::string_view step_id_key;  // where a wrapper step names its command
  // Command ids of wrapper steps; an entry ending in "*" matches every id it begins.
  std::vector<std::string_view> write_ids;
  std::vector<std::string_view> read_ids;
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> content_tools;
};

const AppFileContract* contract_for(std::string_view app_id);

// True when an entry equals the id, or an entry "x*" has the id begin with "x".
bool id_matches(const std::vector<std::string_view>& patterns, std::string_view id);

struct WrapperStep {
  std::optional<std::string> id;
  nlohmann::json params;  // the step's "params", or null
};
// The steps a wrapper call runs: each element of "steps" for a batch tool, else the call itself.
std::vector<WrapperStep> wrapper_steps(const AppFileContract& contract, std::string_view tool, const nlohmann::json& args);

// The member names under which the app's tools take file paths (the last segment of every
// declared parameter): within a wrapper step, a text under one of them names a file.
std::vector<std::string_view> path_member_names(const AppFileContract& contract);

}  // namespace quillmere::tessel_dispatch
