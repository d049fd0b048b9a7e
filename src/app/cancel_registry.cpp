#include "app/cancel_registry.h"

#include <vector>

namespace quillmere::app {

CancelRegistry::Ticket& CancelRegistry::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = other.registry_;
    serial_ = other.serial_;
    other.registry_ = nullptr;
  }
  return *this;
}

void CancelRegistry::Ticket::release() {
  if (registry_ != nullptr) registry_->withdraw(serial_);
  registry_ = nullptr;
}

CancelRegistry::Ticket CancelRegistry::enroll(CancelName name, std::string scope, StopSignalPtr signal) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_all_) {
      std::uint64_t serial = next_serial_++;
      entries_.emplace(serial, Entry{std::move(name), std::move(scope), std::move(signal)});
      return Ticket(this, serial);
    }
  }
  if (signal) signal->stop(StopReason::Exit);
  return Ticket();
}

void CancelRegistry::withdraw(std::uint64_t serial) {
  StopSignalPtr last;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = entries_.find(serial);
  if (it == entries_.end()) return;
  last = std::move(it->second.signal);
  entries_.erase(it);
}

template <class Match>
std::size_t CancelRegistry::stop_matching(Match match, StopReason reason) {
  std::vector<StopSignalPtr> hit;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [serial, entry] : entries_) {
      if (match(entry)) hit.push_back(entry.signal);
    }
  }
  for (auto& signal : hit) {
    if (signal) signal->stop(reason);
  }
  return hit.size();
}

std::size_t CancelRegistry::cancel(std::string_view kind, std::string_view id, StopReason reason) {
  return stop_matching([&](const Entry& e) { return e.name.kind == kind && e.name.id == id; }, reason);
}

std::size_t CancelRegistry::close_scope(std::string_view scope) {
  if (scope.empty()) return 0;
  return stop_matching([&](const Entry& e) { return e.scope == scope; }, StopReason::ViewClosed);
}

void CancelRegistry::stop_all() {
  {
    std::lock_guard lock(mutex_);
    stopped_all_ = true;
  }
  stop_matching([](const Entry&) { return true; }, StopReason::Exit);
}

std::size_t CancelRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

CancelRegistry& cancel_registry() {
  // Never destroyed: work may withdraw its ticket while the process ends.
  static CancelRegistry* registry = new CancelRegistry();
  return *registry;
}

std::string call_cancel_id(ViewId view, std::uint64_t call) {
  return std::to_string(view) + "/" + std::to_string(call);
}

std::string view_scope(ViewId view) { return view == 0 ? std::string() : std::to_string(view); }

}  // namespace quillmere::app
