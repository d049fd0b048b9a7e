// Speech from a text-to-speech GGUF model through the local runtime's `llama-tts` program: one
// child per request, in a process group of its own, writing the WAV file at the request's path.
// A child still running at the deadline (300 s) is killed with its whole group and reaped; every
// path out reaps the child. Nothing is kept between requests.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

#include "child_process/spawn.h"
#include "layout/data_folders.h"
#include "ort_tts/synthesize.h"
#include "utils/result.h"

namespace quillmere::llama_tts {

inline constexpr std::chrono::seconds kSynthesisLimit{300};

// The weights and the optional projector of an installed "tts" model. Errors: "local_runtime:
// invalid model id", "local_runtime: tts model '{id}' is not installed", "local_runtime: '{id}' is
// not a TTS model (the tts lane serves TTS GGUFs)", "local_runtime: no GGUF weights in the store
// dir of '{id}'".
Result<std::pair<std::filesystem::path, std::optional<std::filesystem::path>>> resolve_tts_weights_in(
    const layout::DataDir& data_dir, std::string_view model_id);

// -m weights -p text -o out --threads n [--mmproj p] [--tts-voice v | --tts-speaker-file f]
// [--tts-lang l], in a process group of its own.
child_process::SpawnSpec tts_command_in(const std::filesystem::path& program, const ort_tts::TtsRequest& request,
                                        const std::filesystem::path& weights,
                                        const std::optional<std::filesystem::path>& projector, unsigned threads);

// Polls every 50 ms until the child has ended (left unreaped for the caller) or the deadline.
// Errors: "local_runtime: tts synthesis timed out", "local_runtime: tts process wait failed: {e}".
Status wait_with_deadline(pid_t child, std::chrono::steady_clock::time_point deadline);

// Returns out_path. Errors: "QuillmereData directory not found.", the runtime's provisioning
// error, "local_runtime: llama-tts missing from the runtime dir ({path}) — the pinned archive
// carries it; re-provision", the weights' errors, "local_runtime: failed to create {parent}: {e}",
// "local_runtime: failed to spawn llama-tts: {e}", wait_with_deadline's, "tts wait failed: {e}",
// "local_runtime: llama-tts exited with {status} — see the runtime log", "local_runtime: llama-tts
// reported success but wrote no WAV at {out_path}".
Result<std::filesystem::path> synthesize_with_llama_tts(const ort_tts::TtsRequest& request,
                                                        std::chrono::milliseconds limit = kSynthesisLimit);

}  // namespace quillmere::llama_tts
