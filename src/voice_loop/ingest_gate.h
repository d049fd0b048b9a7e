// The memory gate of a voice call: every final transcript of a session with a memory context is
// buffered by utterance number; at the end of the turn the buffered text is shown to the chat
// session's model, which answers whether the turn holds anything worth keeping. Facts go into the
// agent's memory entries, emotions and relationships become associative nodes. Judging and
// writing run on a thread of the gate's own, so the call never waits for the model.
//
// A turn that cannot be judged (no data folder, or the chat has no usable model) is put back in
// the buffer and judged with the next turn; a turn whose judging or writing failed is logged as
// unmemorized. What is still buffered when the session ends is dropped, and the log says how much.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "layout/data_folders.h"
#include "voice_loop/prefetch.h"

namespace quillmere::voice_loop::ingest_gate {

struct GateFact {
  std::string text;
  std::optional<std::string> date;
  double confidence = 0.8;
};
struct GateSignal {
  std::string text;
  std::string subject;
};
struct GateVerdict {
  bool store = false;
  std::vector<GateFact> facts;
  std::vector<GateSignal> emotions;
  std::vector<GateSignal> relationships;
  void signals_push(std::string_view key, GateSignal signal);
};
struct GateReport {
  GateVerdict verdict;
  bool written = false;
};

class TurnJudge {
 public:
  virtual ~TurnJudge() = default;
  virtual Result<GateVerdict> judge(const std::string& turn_text) = 0;
};

// The eight-line instruction the judge model is given.
std::string_view gate_system_prompt();
// The user message: the turn as an untrusted data block with the closing note.
std::string gate_user_message(std::string_view turn_text);

// Lenient: any failure of shape gives the default verdict (store false, nothing listed).
GateVerdict parse_verdict(std::string_view text);

// The chat session's model as the judge: none without a session, manifest, provider or key.
std::unique_ptr<TurnJudge> build_judge(const layout::DataDir& data_dir, const VoiceMemoryCtx& ctx);
Result<GateReport> run_gate(const layout::DataDir& data_dir, const VoiceMemoryCtx& ctx,
                            const std::string& turn_text, TurnJudge& judge);
// The same two for a caller that still holds a bare path to the data directory.
inline std::unique_ptr<TurnJudge> build_judge(const std::filesystem::path& data_dir, const VoiceMemoryCtx& ctx) {
  return build_judge(layout::DataDir::adopt(data_dir), ctx);
}
inline Result<GateReport> run_gate(const std::filesystem::path& data_dir, const VoiceMemoryCtx& ctx,
                                   const std::string& turn_text, TurnJudge& judge) {
  return run_gate(layout::DataDir::adopt(data_dir), ctx, turn_text, judge);
}

void on_final_utterance(const std::string& session_id, std::uint32_t utterance, std::string_view text);
std::optional<std::string> take_turn_text(const std::string& session_id);
void bump_turn_stats(const std::string& session_id, bool written);
void on_turn_end(const std::string& session_id, const VoiceMemoryCtx& ctx);
void session_ended(const std::string& session_id);

struct TurnStats {
  std::uint32_t judged = 0;
  std::uint32_t memorized = 0;
  std::size_t buffered = 0;
};
std::optional<TurnStats> turn_stats(const std::string& session_id);

// How a gate thread makes its judge (the tests give a stand-in; the program uses build_judge).
using JudgeFactory = std::function<std::unique_ptr<TurnJudge>(const layout::DataDir&, const VoiceMemoryCtx&)>;
void set_judge_factory(JudgeFactory factory);

void wait_idle();
void stop();

}  // namespace quillmere::voice_loop::ingest_gate
