/*
 * Wraps message bodies for sending and cuts received bytes back into bodies. FrameReader::feed
 * appends what arrived to one buffer and passes it to the cutter for the reader's framing, which
 * moves out every complete message and leaves the unfinished tail for the next call. The scan
 * position and the header-or-body state live in the reader between calls, so the input may be
 * split at any byte.
 */
#include "json_rpc/framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace quillmere::json_rpc {

namespace {

// A header block longer than this is no header block.
constexpr std::size_t kMaxHeaderBlock = 8192;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The body length a header block announces.
Result<std::size_t> content_length(std::string_view headers, std::size_t max_message) {
  std::optional<std::size_t> length;
  while (!headers.empty()) {
    auto end = headers.find("\r\n");
    std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail(fmt::format("a header line without a colon: \"{}\"", line));
    if (!same_name(trim(line.substr(0, colon)), "Content-Length")) continue;  // Content-Type and others
    std::string_view value = trim(line.substr(colon + 1));
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars takes no sign for an unsigned type and reports overflow through ec; comparing p
    // with the end refuses trailing text such as "12x".
    if (ec != std::errc() || p != value.data() + value.size() || value.empty())
      return fail(fmt::format("an invalid Content-Length: \"{}\"", value));
    // A repeated header is accepted when its number is the same, so "5" and "05" agree.
    if (length && *length != n) return fail("two different Content-Length headers");
    length = n;
  }
  if (!length) return fail("a header block without Content-Length");
  // Checked on the announced number, so an oversized body is refused before any of it is waited
  // for.
  if (*length > max_message)
    return fail(fmt::format("a message of {} bytes, above the limit of {} bytes", *length, max_message));
  return *length;
}

}  // namespace

std::string frame(Framing framing, std::string_view body) {
  if (framing == Framing::Lines) return fmt::format("{}\n", body);
  return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}

Result<std::vector<std::string>> FrameReader::feed(std::string_view bytes) {
  // An empty failed_ means healthy, so every error text of the cutters must be non-empty.
  if (!failed_.empty()) return fail(failed_);
  buffer_.append(bytes);
  std::vector<std::string> out;
  Status st = framing_ == Framing::Lines ? cut_lines(out) : cut_content_length(out);
  // Messages already cut in this call are dropped together with the failing one, since only the
  // error is returned.
  if (!st) {
    failed_ = st.error();
    buffer_.clear();
    return fail(failed_);
  }
  return out;
}

Status FrameReader::cut_lines(std::vector<std::string>& out) {
  std::size_t start = 0;
  for (;;) {
    // Starting at scanned_ keeps a long line that arrives in many pieces from being searched again
    // from its beginning.
    auto nl = buffer_.find('\n', std::max(start, scanned_));
    if (nl == std::string::npos) {
      // One byte more may be the '\r' before the newline still to come.
      if (buffer_.size() - start > max_message_ + 1)
        return fail(fmt::format("a message longer than the limit of {} bytes", max_message_));
      scanned_ = buffer_.size();
      break;
    }
    std::string_view line(buffer_.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_message_)
      return fail(fmt::format("a message longer than the limit of {} bytes", max_message_));
    if (!trim(line).empty()) out.emplace_back(line);
    start = nl + 1;
    scanned_ = start;
  }
  // Consumed lines are erased once, after the loop, and scanned_ moves with them: "ab\ncd" ends
  // with start 3 and scanned_ 5, leaving "cd" and scanned_ 2.
  buffer_.erase(0, start);
  scanned_ -= start;
  return {};
}

Status FrameReader::cut_content_length(std::vector<std::string>& out) {
  std::size_t start = 0;
  for (;;) {
    if (!in_body_) {
      // The search resumes a few bytes back, where a terminator cut in two may begin.
      std::size_t from = std::max(start, scanned_ >= 3 ? scanned_ - 3 : 0);
      // The lower bound start keeps the step back from reaching into the body before this header.
      auto end = buffer_.find("\r\n\r\n", from);
      if (end == std::string::npos) {
        // Three bytes more may be the start of the terminator.
        if (buffer_.size() - start > kMaxHeaderBlock + 3) return fail("a header block that does not end");
        scanned_ = buffer_.size();
        break;
      }
      if (end - start > kMaxHeaderBlock) return fail("a header block that does not end");
      auto length = content_length(std::string_view(buffer_).substr(start, end - start), max_message_);
      if (!length) return fail(length.error());
      body_length_ = *length;
      in_body_ = true;
      start = end + 4;
      scanned_ = start;
    }
    // The header is already consumed here, so the next call continues with in_body_ set and only
    // compares sizes. A length of 0 passes at once and yields an empty message.
    if (buffer_.size() - start < body_length_) break;
    out.emplace_back(buffer_, start, body_length_);
    start += body_length_;
    scanned_ = start;
    in_body_ = false;
  }
  buffer_.erase(0, start);
  scanned_ = scanned_ >= start ? scanned_ - start : 0;
  return {};
}

}  // namespace quillmere::json_rpc
