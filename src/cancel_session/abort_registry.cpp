#include "cancel_session/abort_registry.h"

#include <system_error>

namespace quillmere::cancel_session {

AbortRegistry::Registration::Registration(Registration&& other) noexcept
    : registry_(other.registry_), signal_(std::move(other.signal_)), ticket_(std::move(other.ticket_)) {
  other.registry_ = nullptr;
}

AbortRegistry::Registration& AbortRegistry::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = other.registry_;
    signal_ = std::move(other.signal_);
    ticket_ = std::move(other.ticket_);
    other.registry_ = nullptr;
  }
  return *this;
}

void AbortRegistry::Registration::release() {
  if (!registry_) return;
  AbortRegistry* registry = registry_;
  registry_ = nullptr;
  ticket_.release();
  registry->released();
}

AbortRegistry::Registration AbortRegistry::register_run(std::string_view request_id) {
  active_.fetch_add(1);
  // The earlier run under this id, if any, stops waiting now.
  cancels_.cancel(kChatCancelKind, request_id, app::StopReason::Cancelled);
  Registration r;
  r.registry_ = this;
  r.signal_ = std::make_shared<app::StopSignal>();
  r.ticket_ = cancels_.enroll({std::string(kChatCancelKind), std::string(request_id)}, "", r.signal_);
  return r;
}

void AbortRegistry::fire(std::string_view request_id) {
  cancels_.cancel(kChatCancelKind, request_id, app::StopReason::Cancelled);
}

void AbortRegistry::set_rearm_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex_);
  rearm_ = std::move(hook);
}

void AbortRegistry::released() {
  // The hook is read before the count falls: once a watcher sees no run left, this registry is
  // not touched again, so a registry of limited life may go as soon as its count is zero.
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex_);
    hook = rearm_;
  }
  std::size_t before = active_.load();
  while (before != 0 && !active_.compare_exchange_weak(before, before - 1)) {
  }
  if (before > 1 || !hook) return;
  try {
    (void)rearms_.spawn([hook = std::move(hook)](std::stop_token) { hook(); });
  } catch (const std::system_error&) {
    // A thread that cannot start leaves the benchmark unarmed until the next release.
  }
}

AbortRegistry& abort_registry() {
  static AbortRegistry* registry = new AbortRegistry(app::cancel_registry());
  return *registry;
}

void stop_abort_registry_threads() { abort_registry().stop_rearm_threads(); }

void cancel_chat_session(std::string_view request_id) { abort_registry().fire(request_id); }

}  // namespace quillmere::cancel_session
