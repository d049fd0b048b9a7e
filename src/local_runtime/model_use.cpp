/*
 * Counts chat turns and records benchmark holds per model id, all under one mutex, so that each
 * kind of use keeps the other out. The handles given out end their use through a pointer back to
 * the ModelUses, which must therefore outlive them.
 */
#include "local_runtime/model_use.h"

namespace quillmere::local_runtime {

ModelUses::ChatUse& ModelUses::ChatUse::operator=(ChatUse&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = std::move(other.id_);
  }
  return *this;
}

void ModelUses::ChatUse::release() {
  // Clearing owner_ first makes a second release, or the destructor after one, do nothing.
  if (auto* owner = std::exchange(owner_, nullptr)) owner->end_chat_use(id_);
}

ModelUses::BenchHold::~BenchHold() {
  if (owner_) owner_->end_bench(id_);
}

std::optional<ModelUses::ChatUse> ModelUses::begin_chat_use(std::string_view model_id, std::stop_token stop) {
  std::string id(model_id);
  std::unique_lock lock(mutex_);
  // The wait returns with the mutex held, so no benchmark can slip in before the count goes up.
  if (!changed_.wait(lock, stop, [&] { return !benches_.contains(id); })) return std::nullopt;
  ++chats_[id];
  return ChatUse(this, std::move(id));
}

bool ModelUses::chat_using(std::string_view model_id) const {
  std::lock_guard lock(mutex_);
  return chats_.contains(model_id);
}

bool ModelUses::bench_holding(std::string_view model_id) const {
  std::lock_guard lock(mutex_);
  return benches_.contains(model_id);
}

ModelUses::BenchAttempt ModelUses::try_hold_for_bench(std::string_view model_id) {
  std::lock_guard lock(mutex_);
  if (chats_.contains(model_id)) return {std::nullopt, Refusal::kChatUsing};
  if (!benches_.emplace(model_id).second) return {std::nullopt, Refusal::kBenchRunning};
  return {BenchHold(this, std::string(model_id)), Refusal::kChatUsing};
}

void ModelUses::end_chat_use(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = chats_.find(id);
  if (it != chats_.end() && --it->second == 0) chats_.erase(it);
}

void ModelUses::end_bench(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    benches_.erase(id);
  }
  // Waiters for different models share one condition, so all are woken to recheck their own id.
  // Ending a chat use wakes nobody, since benchmarks do not wait.
  changed_.notify_all();
}

ModelUses& model_uses() {
  static ModelUses uses;
  return uses;
}

}  // namespace quillmere::local_runtime
