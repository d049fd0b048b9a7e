// The sink of the streamed-call tests: it keeps every delta as its JSON text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chat_stream/stream_delta.h"

namespace quillmere::chat_engine {

// A sink that several threads may write to and a test may wait on.
class WaitingSink : public chat_stream::StreamSink {
 public:
  chat_stream::SendResult send(chat_stream::StreamDelta d) override {
    {
      std::lock_guard lock(m_);
      got_.push_back(chat_stream::delta_text(d));
    }
    cv_.notify_all();
    return {};
  }
  std::vector<std::string> got() const {
    std::lock_guard lock(m_);
    return got_;
  }
  bool wait_for(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& g : got_)
        if (g.starts_with(prefix)) return true;
      return false;
    });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
};

}  // namespace quillmere::chat_engine
