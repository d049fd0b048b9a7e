/*
 * Keeps the installed workspace functions behind a mutex and forwards the two Home workspace calls
 * to them, failing with one fixed message when the needed function is absent.
 */
#include "user/home_workspace.h"

#include <memory>
#include <mutex>

namespace quillmere::user {

namespace {

constexpr const char* kNoProvider = "The Home workspace is not available: no workspace provider is installed.";

std::mutex hooks_mutex;
std::shared_ptr<const HomeWorkspaceHooks> installed;

// Returns a shared copy, so a hook runs without the mutex held and stays alive even if the hooks
// are replaced meanwhile.
std::shared_ptr<const HomeWorkspaceHooks> current() {
  std::lock_guard lock(hooks_mutex);
  return installed;
}

}  // namespace

void set_home_workspace_hooks(HomeWorkspaceHooks hooks) {
  auto next = std::make_shared<const HomeWorkspaceHooks>(std::move(hooks));
  std::lock_guard lock(hooks_mutex);
  installed = std::move(next);
}

Status ensure_home_workspace(std::string_view username) {
  auto hooks = current();
  // Calling an empty std::function would throw, so each hook is tested separately.
  if (!hooks || !hooks->ensure_home) return fail(kNoProvider);
  return hooks->ensure_home(username);
}

Result<bool> add_home_workspace_member(const layout::DataDir& data, std::string_view agentname) {
  auto hooks = current();
  if (!hooks || !hooks->add_home_member) return fail(kNoProvider);
  return hooks->add_home_member(data, agentname);
}

}  // namespace quillmere::user
