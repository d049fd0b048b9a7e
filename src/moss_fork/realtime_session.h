// Speech through the realtime program of the installed bundle: a child with the speech model
// loaded, given one turn's text as three JSON lines on its standard input and answering with
// lines of audio codec frames, decoded 40 at a time (with the codec's crossfade between batches)
// into mono 16-bit WAV blocks at 24 kHz.
//
// A turn has 600 s: a child that neither writes nor closes is cut at that deadline. A turn that
// failed or timed out may leave the child in the middle of its answer, so the next turn starts a
// fresh child instead of reading that answer's rest. A child whose session cannot be completed
// (the decoder does not load) is ended. Dropping a session kills the child's group and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process/spawn.h"
#include "layout/data_folders.h"
#include "moss_fork/provision.h"
#include "ort_codec/codec_decoder.h"
#include "ort_tts/synthesize.h"
#include "utils/result.h"

namespace quillmere::moss_fork {

inline constexpr std::chrono::seconds kTurnLimit{600};
inline constexpr std::size_t kFramesPerBatch = 40;

// The frame of a line holding "frame": [c0, c1, …] (at most 16 signed integers; the rest 0).
std::optional<ort_codec::CodecFrame> parse_frame_line(std::string_view line);

// The turn's text line: backslash, quote, line feed, carriage return and tab escaped, and the
// other control characters as \u00XX, so the line is always one JSON object.
std::string text_line(std::string_view text);

// Blocks of one turn (each a whole mono WAV) as one WAV.
std::string merge_wav_chunks(const std::vector<std::string>& chunks);

// The weights of the installed speech model. Error: "local_runtime: moss-tts-realtime model
// resolve failed: {e}".
Result<std::filesystem::path> resolve_realtime_model_in(const layout::DataDir& data_dir, std::string_view model_id);

class MossForkStreamSession {
 public:
  struct Options {
    std::chrono::milliseconds turn_limit = kTurnLimit;
  };

  // Errors: "QuillmereData directory not found.", ensure_moss_fork's (it never downloads), the
  // model's, "local_runtime: failed to spawn llama-moss-tts-realtime: {e}", the decoder's.
  static Result<std::unique_ptr<MossForkStreamSession>> open(std::string_view model_id);
  static Result<std::unique_ptr<MossForkStreamSession>> open_in(const layout::DataDir& data_dir,
                                                                const MarrowickHome& home, std::string_view model_id,
                                                                Options options);
  ~MossForkStreamSession();
  MossForkStreamSession(const MossForkStreamSession&) = delete;
  MossForkStreamSession& operator=(const MossForkStreamSession&) = delete;

  // The turn's WAV blocks in playing order; none for a blank text (nothing is sent). Errors:
  // "local_runtime: the realtime turn timed out", "local_runtime: the realtime tool errored:
  // {line}", the line texts below, the decoder's.
  Result<std::vector<std::string>> speak(std::string_view text);

  // Errors: "local_runtime: the realtime tool's stdin died (the process crashed?): {e}".
  Status send_line(std::string_view line);
  // One line with its line feed, waiting until the deadline. Errors: "local_runtime: the realtime
  // tool's stdout died: {e}", "local_runtime: the realtime tool closed the stream (a crash: see
  // the runtime log)", "local_runtime: the realtime turn timed out".
  Result<std::string> read_line(std::chrono::steady_clock::time_point deadline);

  pid_t child_pid() const { return pid_; }
  void set_turn_limit(std::chrono::milliseconds limit) { options_.turn_limit = limit; }

 private:
  MossForkStreamSession(child_process::SpawnSpec command, ort_codec::MossCodecDecoder codec, Options options)
      : command_(std::move(command)), codec_(std::move(codec)), options_(options) {}
  Status start_child();
  void stop_child();

  child_process::SpawnSpec command_;
  ort_codec::MossCodecDecoder codec_;
  Options options_;
  pid_t pid_ = -1;
  child_process::Fd stdin_, stdout_;
  std::string buffered_;  // read from the child, not yet handed out as lines
  bool stdout_ended_ = false;
  bool needs_fresh_child_ = false;
  std::optional<std::vector<float>> crossfade_tail_;
};

// One text into one WAV at out_path with a session of its own, the child stopped at the end.
// Errors: "local_runtime: moss-tts-realtime serves the default voice only in v1 (the registry
// entry carries no cloning and no native voices)", the session's, "local_runtime: moss-tts-realtime
// produced no audio frames", "local_runtime: failed to create {dir}: {e}", "local_runtime:
// moss-tts-realtime wav write failed: {e}".
Result<std::filesystem::path> synthesize_with_moss_fork(const ort_tts::TtsRequest& request);

}  // namespace quillmere::moss_fork
