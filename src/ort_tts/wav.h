// Mono 16-bit PCM WAV files of float samples: the local speech engines' output, and the audio
// local recognition uploads. Samples are clamped to [-1, 1] (NaN as -1), scaled by 32767 and cut
// toward zero, so 1.0 is 32767 and -1.0 is -32767. The 44-byte header is the canonical RIFF one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "utils/result.h"

namespace quillmere::ort_tts {

std::string wav_bytes_i16(std::span<const float> samples, std::uint32_t sample_rate);
// The same layout for samples interleaved by channel (the byte rate and frame size follow).
std::string wav_bytes_pcm16(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels);

// Writes the file through a temporary sibling and a rename, replacing one that is there.
// Error: "local_runtime: wav write failed: {e}".
Status write_wav_i16(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace quillmere::ort_tts
