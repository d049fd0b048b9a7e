#include "chat_sse/sse_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::chat_sse {
namespace {

// Finds the next line feed in [p, end) and tells whether any byte before it is not ASCII, in
// one pass: event lines are nearly always ASCII, so only lines with such a byte get the full
// UTF-8 check.
struct LineScan {
  const char* newline;  // nullptr: none in the range
  bool non_ascii;       // a byte >= 0x80 before the line feed (or in the whole range)
};

LineScan scan_line(const char* p, const char* end) {
  bool high = false;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i nl_ab = _mm_or_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, lf));
    if (_mm_movemask_epi8(nl_ab)) break;  // the line feed is in these 32 bytes: the loop below finds it
    high |= _mm_movemask_epi8(_mm_or_si128(a, b)) != 0;
    p += 32;
  }
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned nl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
    const unsigned hi = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (nl) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(nl));
      return {p + at, high || (hi & ((1u << at) - 1)) != 0};
    }
    high |= hi != 0;
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') return {p, high};
    high |= static_cast<unsigned char>(*p) >= 0x80;
  }
  return {nullptr, high};
}

}  // namespace

SseReader::SseReader(ByteSource source, std::size_t max_event_bytes)
    : source_(std::move(source)), max_event_bytes_(max_event_bytes) {}

ReadError SseReader::too_large(std::string_view what) {
  // What was held goes at once; the stream is over.
  refused_ = true;
  std::string().swap(partial_line_);
  std::string().swap(payload_);
  has_payload_ = false;
  piece_ = {};
  const std::string limit = max_event_bytes_ % (std::size_t{1} << 20) == 0
                                ? fmt::format("{} MiB", max_event_bytes_ >> 20)
                                : fmt::format("{} bytes", max_event_bytes_);
  return ReadError{ReadErrorKind::TooLarge, fmt::format("{} of the event stream is longer than {}", what, limit)};
}

NextPayload SseReader::next_payload() {
  auto next = next_payload_view();
  if (!next) return std::unexpected(std::move(next.error()));
  if (!*next) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**next));
}

NextPayloadView SseReader::next_payload_view() {
  if (refused_) return std::unexpected(ReadError{ReadErrorKind::TooLarge, "the event stream was refused"});
  if (ready_) {
    payload_.clear();
    has_payload_ = false;
    ready_ = false;
  }
  for (;;) {
    if (piece_.empty()) {
      if (at_end_) {
        if (!partial_line_.empty()) {
          std::string last = std::move(partial_line_);
          partial_line_.clear();
          const auto outcome = take_line(last, /*non_ascii=*/true);
          if (outcome == LineOutcome::Invalid) return std::unexpected(ReadError{ReadErrorKind::InvalidData, "stream did not contain valid UTF-8"});
          if (outcome == LineOutcome::TooLarge) return std::unexpected(too_large("an event"));
          if (outcome == LineOutcome::PayloadReady) return take_payload();
        }
        if (has_payload_) return take_payload();
        return std::optional<std::string_view>();
      }
      auto got = source_();
      if (!got) return std::unexpected(std::move(got.error()));
      if (got->empty()) at_end_ = true;
      piece_ = *got;
      continue;
    }
    const char* start = piece_.data();
    const std::size_t avail = piece_.size();
    const LineScan scan = scan_line(start, start + avail);
    const char* newline = scan.newline;
    const std::size_t line_bytes = partial_line_.size() + (newline ? static_cast<std::size_t>(newline - start) : avail);
    if (line_bytes > max_event_bytes_) return std::unexpected(too_large("a line"));
    if (!newline) {
      partial_line_.append(start, avail);
      partial_non_ascii_ |= scan.non_ascii;
      piece_ = {};
      continue;
    }
    const std::size_t len = static_cast<std::size_t>(newline - start);
    piece_ = piece_.subspan(len + 1);
    if (partial_line_.empty() && !has_payload_) {
      // The usual event, one data line and its blank line in the same piece: given as a view of
      // the piece, without copying.
      if (auto value = single_line_event(std::string_view(start, len), scan.non_ascii)) return value;
    }
    LineOutcome outcome;
    if (partial_line_.empty()) {
      outcome = take_line(std::string_view(start, len), scan.non_ascii);
    } else {
      partial_line_.append(start, len);
      outcome = take_line(partial_line_, partial_non_ascii_ || scan.non_ascii);
      partial_line_.clear();
      partial_non_ascii_ = false;
    }
    if (outcome == LineOutcome::Invalid)
      return std::unexpected(ReadError{ReadErrorKind::InvalidData, "stream did not contain valid UTF-8"});
    if (outcome == LineOutcome::TooLarge) return std::unexpected(too_large("an event"));
    if (outcome == LineOutcome::PayloadReady) return take_payload();
  }
}

std::optional<std::string_view> SseReader::single_line_event(std::string_view line, bool non_ascii) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("data") || (line.size() > 4 && line[4] != ':')) return std::nullopt;
  if (non_ascii && !utils::is_valid_utf8(line)) return std::nullopt;  // the usual path reports it
  std::size_t blank = 0;
  while (blank < piece_.size() && piece_[blank] == '\r') ++blank;
  if (blank == piece_.size() || piece_[blank] != '\n') return std::nullopt;
  // A blank line of carriage returns past the limit is refused on the usual path, as it is when
  // it arrives in another piece.
  if (blank > max_event_bytes_) return std::nullopt;
  piece_ = piece_.subspan(blank + 1);
  std::string_view value = line.size() > 4 ? line.substr(5) : std::string_view();
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

SseReader::LineOutcome SseReader::take_line(std::string_view line, bool non_ascii) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (non_ascii && !utils::is_valid_utf8(line)) {
    payload_.clear();
    has_payload_ = false;
    return LineOutcome::Invalid;
  }
  if (line.empty()) return has_payload_ ? LineOutcome::PayloadReady : LineOutcome::Continue;
  std::string_view name = line;
  std::string_view value;
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name != "data") return LineOutcome::Continue;
  if (payload_.size() + (has_payload_ ? 1 : 0) + value.size() > max_event_bytes_) return LineOutcome::TooLarge;
  if (has_payload_) payload_.push_back('\n');
  payload_.append(value);
  has_payload_ = true;
  return LineOutcome::Continue;
}

std::string_view SseReader::take_payload() {
  // Cleared at the start of the next call, so the buffer keeps its room from event to event.
  ready_ = true;
  return payload_;
}

ByteSource memory_source(std::string bytes, std::size_t chunk) {
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(bytes), 0);
  chunk = std::max<std::size_t>(chunk, 1);
  return [state, chunk]() -> std::expected<std::span<const char>, ReadError> {
    auto& [data, at] = *state;
    const std::size_t n = std::min(chunk, data.size() - at);
    std::span<const char> piece(data.data() + at, n);
    at += n;
    return piece;
  };
}

}  // namespace quillmere::chat_sse
