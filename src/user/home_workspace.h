// How onboarding reaches the Home workspace. The workspace module owns the Home workspace and its
// members, and it sits above this module, so the program installs the workspace module's
// functions here before any command runs. Without them, both calls fail with a clear error.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::user {

struct HomeWorkspaceHooks {
  // Makes sure the Home workspace exists and is registered (the user name names a new one).
  std::function<Status(std::string_view username)> ensure_home;
  // Adds the agent to the Home workspace: true when added, false when already a member. A members
  // file that cannot be read is never replaced.
  std::function<Result<bool>(const layout::DataDir& data, std::string_view agentname)> add_home_member;
};

// Installs the functions (empty hooks uninstall them).
void set_home_workspace_hooks(HomeWorkspaceHooks hooks);

Status ensure_home_workspace(std::string_view username);
Result<bool> add_home_workspace_member(const layout::DataDir& data, std::string_view agentname);

}  // namespace quillmere::user
