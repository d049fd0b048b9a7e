// Fixtures of the voice-loop tests: a spoken clip made with the real speech synthesiser (padded
// with silence and resampled by sox) as 32-bit float samples, the page's chunk encoding, a
// recorder of the "voice-loop" events, and a stand-in local recogniser.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/headless_app_handle.h"
#include "crypto/base64.h"
#include "support/temp_dir.h"
#include "voice_loop/capture.h"
#include "voice_loop/event.h"

namespace quillmere::testing {

// `text` spoken, with `lead_s` of silence before and `tail_s` after, at `rate` Hz; empty when the
// synthesiser or sox is missing (the caller fails in words).
inline std::vector<float> spoken_clip(const std::filesystem::path& dir, const std::string& text, std::uint32_t rate,
                                      double lead_s = 0.5, double tail_s = 1.5, const std::string& name = "clip") {
  const auto wav = dir / (name + ".wav");
  const auto raw = dir / (name + ".f32");
  const std::string speak = fmt::format("espeak-ng -v en -s 150 -w '{}' '{}' >/dev/null 2>&1", wav.string(), text);
  const std::string convert =
      fmt::format("sox '{}' -r {} -c 1 -e floating-point -b 32 -t raw '{}' pad {} {} >/dev/null 2>&1", wav.string(), rate,
                  raw.string(), lead_s, tail_s);
  if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0) return {};
  const std::string bytes = read_file(raw);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

inline std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }

// What the page sends: base64 of little-endian 32-bit floats.
inline std::string pcm_base64(const std::vector<float>& samples, std::size_t from = 0, std::size_t count = SIZE_MAX) {
  const std::size_t end = std::min(samples.size(), count == SIZE_MAX ? samples.size() : from + count);
  std::string bytes;
  for (std::size_t i = from; i < end; ++i) {
    char b[4];
    std::memcpy(b, &samples[i], 4);
    bytes.append(b, 4);
  }
  return crypto::base64_encode(bytes);
}

// The "voice-loop" events of a test, in arrival order.
class VoiceEvents {
 public:
  VoiceEvents() : handle_(std::make_shared<app::HeadlessAppHandle>()) { voice_loop::note_app_handle(handle_); }
  ~VoiceEvents() { voice_loop::note_app_handle(nullptr); }
  std::vector<nlohmann::json> all() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : handle_->records())
      if (r.event == "voice-loop") out.push_back(r.payload);
    return out;
  }
  std::vector<nlohmann::json> of(const std::string& stage) const {
    std::vector<nlohmann::json> out;
    for (auto& e : all())
      if (e["stage"] == stage) out.push_back(e);
    return out;
  }
  // "stage" (and the state or action) of each event, for order checks.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (auto& e : all()) {
      std::string s = e["stage"];
      if (e.contains("state")) s += ":" + e["state"].get<std::string>();
      if (e.contains("action")) s += ":" + e["action"].get<std::string>();
      out.push_back(s);
    }
    return out;
  }

 private:
  std::shared_ptr<app::HeadlessAppHandle> handle_;
};

// A stand-in local recogniser: every model resolves, and a transcription answers `answer(pcm)`
// (an error when it gives an empty text), remembering the lengths it was asked for.
class StandInRecognizer {
 public:
  using Answer = std::function<std::string(const std::vector<float>&)>;
  explicit StandInRecognizer(Answer answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    auto s = state_;
    voice_loop::set_local_recognizer(voice_loop::LocalRecognizer{
        [](const std::filesystem::path&, std::string_view) -> Status { return {}; },
        [s](std::string_view, std::span<const float> pcm, std::uint32_t rate, std::stop_token) -> Result<std::string> {
          std::vector<float> copy(pcm.begin(), pcm.end());
          std::string text = s->answer(copy);
          {
            std::lock_guard lock(s->mutex);
            s->lengths.push_back(copy.size());
            s->rates.push_back(rate);
          }
          if (text.empty()) return fail("local_runtime: transcription response carried no text");
          return text;
        }});
  }
  ~StandInRecognizer() { voice_loop::set_local_recognizer({}); }
  std::vector<std::size_t> lengths() const {
    std::lock_guard lock(state_->mutex);
    return state_->lengths;
  }

 private:
  struct State {
    Answer answer;
    mutable std::mutex mutex;
    std::vector<std::size_t> lengths;
    std::vector<std::uint32_t> rates;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillmere::testing
