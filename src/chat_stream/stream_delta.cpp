/*
 * Encodes stream deltas as JSON and delivers them to the page, with a mutable sink that can close
 * a run's stream for good.
 */
#include "chat_stream/stream_delta.h"

#include "app/log.h"
#include "codec/codec.h"

namespace quillmere::chat_stream {

std::string delta_text(const StreamDelta& delta) { return codec::write_compact(delta); }

std::string_view delta_kind(const StreamDelta& delta) {
  // The variant's index picks the tag, so `tags` must keep the order of the alternatives: TurnDone
  // is index 6, "turn_done".
  return codec::TaggedTraits<StreamDelta>::tags[delta.index()];
}

SendResult ChannelSink::send(StreamDelta delta) {
  // Read back in order, so the page gets the delta's written form: "kind" first, then its fields.
  auto message = nlohmann::ordered_json::parse(delta_text(delta), nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return std::unexpected(std::string("stream delta could not be encoded"));
  try {
    channel_.send(message);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

SendResult MutedSink::send(StreamDelta delta) {
  // Held through the inner send, so a delta that passed the check cannot arrive after mute_after's
  // last one.
  std::lock_guard lock(*gate_);
  if (muted()) {
    app::log_info(app::kEngineTarget, "[519B] muted sink dropped late delta: kind={}", delta_kind(delta));
    return {};
  }
  return inner_->send(std::move(delta));
}

void MutedSink::mute_after(StreamDelta last) {
  std::lock_guard lock(*gate_);
  if (muted()) return;
  (void)inner_->send(std::move(last));
  // Set even when the inner send reported an error.
  muted_->store(true, std::memory_order_relaxed);
}

}  // namespace quillmere::chat_stream
