// The segmenter of a local voice call: a small state machine over one speech probability per
// 32 ms frame that reports where a spoken segment starts, where it ends (and whether it held
// enough voiced time to be transcribed), and when the user's turn is over.
//
// A segment opens on the first frame at or above `onset` and stays open while frames reach
// `offset` (the gap between the two is the hysteresis); `hangover_ms` of frames below `offset`
// close it. A turn ends after `end_turn_ms` of silence, counted from the first unvoiced frame,
// once at least one segment has closed; it is reported once per silence. A NaN probability is
// below every threshold. The clock advances 32 ms per frame fed; counters saturate.
#pragma once

#include <cstdint>
#include <optional>

namespace quillmere::voice_loop {

inline constexpr std::uint32_t kFrameMs = 32;

struct SegmentPolicy {
  float onset = 0.5f;
  float offset = 0.35f;
  std::uint32_t min_speech_ms = 120;
  std::uint32_t hangover_ms = 250;
  std::uint32_t end_turn_ms = 700;
};

struct SegmentEvent {
  enum class Kind { kSpeechStart, kSpeechEnd, kTurnEnd };
  Kind kind = Kind::kSpeechStart;
  std::uint64_t at_ms = 0;  // the clock after the frame that caused it
  bool valid = false;       // kSpeechEnd: the segment held at least min_speech_ms of voice
  bool operator==(const SegmentEvent&) const = default;
};

class Segmenter {
 public:
  // Aborts with "the end-turn window must exceed the hangover (the turn closes after the segment)"
  // unless end_turn_ms > hangover_ms.
  explicit Segmenter(SegmentPolicy policy = {});

  std::optional<SegmentEvent> feed(float prob);
  bool is_speaking() const { return in_speech_; }
  std::uint64_t at_ms() const { return now_ms_; }

 private:
  SegmentPolicy policy_;
  std::uint64_t now_ms_ = 0;
  std::uint32_t speech_ms_ = 0;
  std::uint32_t silence_ms_ = 0;
  bool in_speech_ = false;
  bool segment_closed_ = false;
  bool turn_end_sent_ = false;
};

}  // namespace quillmere::voice_loop
