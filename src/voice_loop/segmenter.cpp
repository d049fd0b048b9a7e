/*
 * Turns a stream of per-frame speech probabilities into at most one event per call. feed()
 * advances the clock and then takes the in-segment or the idle branch. silence_ms_ runs on across
 * the close of a segment, so the hangover and the end-turn window share a start.
 */
#include "voice_loop/segmenter.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quillmere::voice_loop {

namespace {

std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

Segmenter::Segmenter(SegmentPolicy policy) : policy_(policy) {
  if (!(policy_.end_turn_ms > policy_.hangover_ms)) {
    std::fprintf(stderr, "the end-turn window must exceed the hangover (the turn closes after the segment)\n");
    std::abort();
  }
}

std::optional<SegmentEvent> Segmenter::feed(float prob) {
  // NaN compares false against every threshold, so it counts as silence.
  now_ms_ += kFrameMs;
  if (in_speech_) {
    if (prob >= policy_.offset) {
      speech_ms_ = add_saturating(speech_ms_, kFrameMs);
      silence_ms_ = 0;
      return std::nullopt;
    }
    silence_ms_ = add_saturating(silence_ms_, kFrameMs);
    // With the defaults, seven quiet frames give 224 ms and the eighth gives 256, which closes the
    // segment.
    if (silence_ms_ < policy_.hangover_ms) return std::nullopt;
    in_speech_ = false;
    segment_closed_ = true;
    const bool valid = speech_ms_ >= policy_.min_speech_ms;
    speech_ms_ = 0;
    return SegmentEvent{SegmentEvent::Kind::kSpeechEnd, now_ms_, valid};
  }
  if (prob >= policy_.onset) {
    in_speech_ = true;
    speech_ms_ = kFrameMs;
    silence_ms_ = 0;
    turn_end_sent_ = false;
    return SegmentEvent{SegmentEvent::Kind::kSpeechStart, now_ms_, false};
  }
  // A probability of 0.4 lands here as silence with the default policy, though inside an open
  // segment it would count as voice.
  silence_ms_ = add_saturating(silence_ms_, kFrameMs);
  if (segment_closed_ && !turn_end_sent_ && silence_ms_ >= policy_.end_turn_ms) {
    turn_end_sent_ = true;
    return SegmentEvent{SegmentEvent::Kind::kTurnEnd, now_ms_, false};
  }
  return std::nullopt;
}

}  // namespace quillmere::voice_loop
