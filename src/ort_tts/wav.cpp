/*
 * Builds a complete WAV file in memory, the header first and then each sample as a little-endian
 * 16-bit value, and can pass the result to an atomic file replacement. The mono and file-writing
 * functions both end in wav_bytes_pcm16, so the header is laid out in one place.
 */
#include "ort_tts/wav.h"

#include <cmath>

#include <fmt/format.h>

#include "fsio/file_io.h"

namespace quillmere::ort_tts {

namespace {

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

std::int16_t to_i16(float sample) {
  // NaN needs its own test because fmin and fmax return the other operand: fmin(1, NaN) would give
  // 1, full positive scale.
  const float clamped = std::isnan(sample) ? -1.0f : std::fmax(-1.0f, std::fmin(1.0f, sample));
  const float scaled = std::trunc(clamped * 32767.0f);
  return static_cast<std::int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, scaled)));
}

}  // namespace

std::string wav_bytes_i16(std::span<const float> samples, std::uint32_t sample_rate) {
  return wav_bytes_pcm16(samples, sample_rate, 1);
}

std::string wav_bytes_pcm16(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // Counts what follows this field: the 44-byte header less its first 8 bytes, plus the data.
  // Three mono samples give 36 + 6 = 42.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // integer PCM
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, sample_rate * channels * 2);
  put_u16(out, static_cast<std::uint16_t>(channels * 2));
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (float s : samples) put_u16(out, static_cast<std::uint16_t>(to_i16(s)));
  return out;
}

Status write_wav_i16(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t sample_rate) {
  if (auto ok = fsio::atomic_replace(path, wav_bytes_i16(samples, sample_rate)); !ok) {
    return fail(fmt::format("local_runtime: wav write failed: {}", ok.error()));
  }
  return {};
}

}  // namespace quillmere::ort_tts
