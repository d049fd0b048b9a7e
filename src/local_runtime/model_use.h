// Who is using a local model's server right now: the chat turns answering through it and the
// benchmark measuring it. The two exclude each other per model, so a benchmark never runs while
// a chat uses the model, never stops a server a chat is using, and a chat never lands on a server
// the benchmark is restarting or beside a copy of the model the benchmark loaded on its own.
//
// A chat turn holds a ChatUse from before it ensures the model's server until its stream ends;
// taking one waits while a benchmark holds the model (a benchmark is bounded: one load and one
// completion). A benchmark takes a BenchHold, which is refused at once while a chat uses the
// model or another benchmark holds it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::local_runtime {

class ModelUses {
 public:
  class ChatUse {
   public:
    ChatUse() = default;
    ChatUse(ChatUse&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)) {}
    ChatUse& operator=(ChatUse&& other) noexcept;
    ~ChatUse() { release(); }
    void release();

   private:
    friend class ModelUses;
    ChatUse(ModelUses* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    ModelUses* owner_ = nullptr;
    std::string id_;
  };

  class BenchHold {
   public:
    BenchHold(BenchHold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)) {}
    BenchHold& operator=(BenchHold&&) = delete;
    ~BenchHold();

   private:
    friend class ModelUses;
    BenchHold(ModelUses* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    ModelUses* owner_;
    std::string id_;
  };

  enum class Refusal { kChatUsing, kBenchRunning };

  // Waits while a benchmark holds the model; none when `stop` fired before it could begin.
  std::optional<ChatUse> begin_chat_use(std::string_view model_id, std::stop_token stop = {});
  bool chat_using(std::string_view model_id) const;
  bool bench_holding(std::string_view model_id) const;

  // The hold, or why it is refused.
  struct BenchAttempt {
    std::optional<BenchHold> hold;
    Refusal refusal = Refusal::kChatUsing;
  };
  BenchAttempt try_hold_for_bench(std::string_view model_id);

 private:
  void end_chat_use(const std::string& id);
  void end_bench(const std::string& id);

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::string, std::size_t, std::less<>> chats_;
  std::set<std::string, std::less<>> benches_;
};

// The process's uses.
ModelUses& model_uses();

}  // namespace quillmere::local_runtime
