// A pull reader of server-sent events over a response body: each call gives the joined text of
// the next event's "data" lines and nothing else.
//
// Framing: a line ends at a line feed (or at the end of the stream); every carriage return and
// line feed at its end is removed, a carriage return elsewhere stays part of the line (so a body
// broken by carriage returns alone is one line). A blank line ends an event that holds data;
// blank lines before any data are skipped. "name: value" drops one leading space of the value;
// a line without a colon is a name with an empty value. Only the case-sensitive name "data"
// counts: its values are joined with line feeds. Event names, ids, retry hints and comments
// (lines beginning with a colon) are ignored. An unterminated last event is still delivered.
//
// Limits: a line, and an event's joined data, may hold at most `max_event_bytes` (4 MiB unless
// the reader is told otherwise). A stream that sends more is refused with a TooLarge error the
// moment it passes the limit, without holding the rest: an answer that never ends a line could
// otherwise fill the memory. The reader is done after that error.
//
// A failed read (a time-out, a reset) is returned as it came; the partial line and the event
// under construction are kept, so calling again after a read time-out resumes exactly where the
// stream paused. A line that is not UTF-8 is consumed and returned as an invalid-data error,
// together with the event it belonged to.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::chat_sse {

enum class ReadErrorKind { TimedOut, Io, InvalidData, TooLarge };

inline constexpr std::size_t kMaxEventBytes = std::size_t{4} << 20;

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Io;
  std::string message;
};

// Gives the next bytes of the body, valid until it is called again; no bytes means the body has
// ended. The reader copies only a line that runs across two such pieces.
using ByteSource = std::function<std::expected<std::span<const char>, ReadError>()>;

// A payload, or nothing at the end of the stream.
using NextPayload = std::expected<std::optional<std::string>, ReadError>;
using NextPayloadView = std::expected<std::optional<std::string_view>, ReadError>;

class SseReader {
 public:
  explicit SseReader(ByteSource source, std::size_t max_event_bytes = kMaxEventBytes);

  NextPayload next_payload();
  // The same, without a copy: the view stays valid until the next call.
  NextPayloadView next_payload_view();

 private:
  enum class LineOutcome { Continue, PayloadReady, Invalid, TooLarge };
  LineOutcome take_line(std::string_view line, bool non_ascii);
  std::optional<std::string_view> single_line_event(std::string_view line, bool non_ascii);
  std::string_view take_payload();
  ReadError too_large(std::string_view what);

  ByteSource source_;
  std::size_t max_event_bytes_;
  bool refused_ = false;  // a limit was passed: the stream is over
  std::span<const char> piece_;  // the unread rest of the source's last piece
  bool at_end_ = false;
  std::string partial_line_;  // a line whose line feed has not arrived yet
  bool partial_non_ascii_ = false;
  std::string payload_;       // data of the event under construction
  bool has_payload_ = false;
  bool ready_ = false;  // payload_ was handed out by the last call
};

// A source over bytes held in memory, served at most `chunk` bytes per piece.
ByteSource memory_source(std::string bytes, std::size_t chunk = static_cast<std::size_t>(-1));

}  // namespace quillmere::chat_sse
