/*
 * Drives the event-stream reader with in-memory and scripted byte sources and compares the
 * payloads it yields. Two helpers drain a reader into a list and turn an error into a marker
 * element, so a whole stream, including how it ended, is compared in one step. The same streams
 * are fed in pieces of different sizes, because the payloads must not depend on where a read
 * happens to end. Further tests cover size limits, time-outs and invalid text, which differ in
 * what the reader can still deliver afterwards.
 */
#include "chat_sse/sse_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <variant>
#include <vector>

namespace quillmere::chat_sse {
namespace {

using Payloads = std::vector<std::string>;

// Reads a whole stream; the error, if one ends it, is the last element as "<error>".
Payloads read_all(ByteSource source) {
  SseReader reader(std::move(source));
  Payloads out;
  for (;;) {
    auto next = reader.next_payload();
    if (!next) {
      out.push_back("<error>");
      return out;
    }
    // There are three outcomes: an error, a value holding nullopt for the end of the stream, and a
    // payload. An empty payload is still a payload, so the optional is tested and not the string.
    if (!*next) return out;
    out.push_back(**next);
  }
}

// A source that serves scripted steps: bytes, or a read error.
ByteSource scripted(std::vector<std::variant<std::string, ReadError>> steps) {
  // The queue and the current piece are shared with the returned lambda, so they outlive this
  // function.
  auto queue = std::make_shared<std::deque<std::variant<std::string, ReadError>>>(steps.begin(), steps.end());
  auto served = std::make_shared<std::string>();
  return [queue, served]() -> std::expected<std::span<const char>, ReadError> {
    // An empty span means end of stream, so a script must not contain an empty piece before its
    // end.
    if (queue->empty()) return std::span<const char>();
    auto front = std::move(queue->front());
    queue->pop_front();
    if (auto* e = std::get_if<ReadError>(&front)) return std::unexpected(*e);
    // The piece stays valid until the next call, as the reader may rely on.
    *served = std::get<std::string>(std::move(front));
    return std::span<const char>(served->data(), served->size());
  };
}

struct FramingCase {
  const char* name;
  std::string stream;
  Payloads payloads;
};

// An event exists once it has a data line, even one without a value: "data:" and a bare "data"
// each give an empty payload, while blank lines alone give none. Only a line feed ends a line.
// Carriage returns are dropped at a line's end and kept inside it, so a stream separated by CR
// alone is a single line.
const std::vector<FramingCase>& framing_cases() {
  static const std::vector<FramingCase> cases = {
      {"single event", "data: hello\n\n", {"hello"}},
      {"multi-line data keeps one leading space only", "data: x\ndata:  y\n\n", {"x\n y"}},
      {"data without value and without colon", "data:\n\ndata\n\n", {"", ""}},
      {"CRLF line ends", "data: a\r\n\r\ndata: b\r\n\r\n", {"a", "b"}},
      {"any run of trailing CR and LF", "data: a\r\r\n\r\n", {"a"}},
      {"CR inside a line stays", "data: a\rb\n\n", {"a\rb"}},
      {"CR-only separators are one line", "data: a\r\rdata: b\r\r", {"a\r\rdata: b"}},
      {"comments, event, id and retry are ignored",
       ": keep-alive\nevent: message_start\nid: 7\nretry: 10\ndata: {\"a\":1}\n\n", {"{\"a\":1}"}},
      {"field names are case-sensitive", "Data: no\nevent: x\n\ndata: yes\n\n", {"yes"}},
      {"blank lines between events give no empty payloads", "\n\n\ndata: a\n\n\n\n\ndata: b\n\n\n", {"a", "b"}},
      {"missing final newline", "data: a\n\ndata: last", {"a", "last"}},
      {"missing final blank line", "data: a\ndata: b\n", {"a\nb"}},
      {"final line ends in a lone CR", "data: a\r", {"a"}},
      {"value with colons keeps them", "data: {\"u\":\"http://x\"}\n\n", {"{\"u\":\"http://x\"}"}},
      {"UTF-8 text", "data: Résumé 日本 😀\n\n", {"Résumé 日本 😀"}},
      {"DONE sentinel is just a payload", "data: {\"x\":1}\n\ndata: [DONE]\n\n", {"{\"x\":1}", "[DONE]"}},
      {"empty stream", "", {}},
      {"only comments", ": a\n: b\n\n", {}},
      {"invalid UTF-8 line is an error", "data: \xff\n\n", {"<error>"}},
  };
  return cases;
}

TEST(SseReader, FramingTableWholeAndSplitAtEveryByte) {
  for (const auto& c : framing_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(memory_source(c.stream)), c.payloads);
    EXPECT_EQ(read_all(memory_source(c.stream, 1)), c.payloads) << "one byte per read";
    EXPECT_EQ(read_all(memory_source(c.stream, 3)), c.payloads) << "three bytes per read";
    // The cut runs from 1 to size - 1, so both pieces hold at least one byte and neither reads as
    // the end of the stream.
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
      EXPECT_EQ(read_all(scripted({c.stream.substr(0, cut), c.stream.substr(cut)})), c.payloads) << "cut at " << cut;
    }
  }
}

TEST(SseReader, EndOfStreamIsSticky) {
  SseReader reader(memory_source("data: a"));
  // The line has neither a line feed nor a blank line after it, so the end of the stream must
  // complete the event.
  EXPECT_EQ(reader.next_payload().value(), "a");
  EXPECT_EQ(reader.next_payload().value(), std::nullopt);
  EXPECT_EQ(reader.next_payload().value(), std::nullopt);
}

TEST(SseReader, AMebibyteLine) {
  const std::string big(1 << 20, 'x');
  // With "data: " the line is 1048582 bytes and spans 257 reads of 4096. The short event after it
  // shows that the reader finds its place again.
  EXPECT_EQ(read_all(memory_source("data: " + big + "\n\ndata: after\n\n", 4096)), (Payloads{big, "after"}));
  EXPECT_EQ(read_all(memory_source("data: " + big)), (Payloads{big}));
}

// Reads a whole stream under a limit; a refusal is the last element as "<too large>", and the
// reader stays refused.
Payloads read_limited(ByteSource source, std::size_t limit) {
  SseReader reader(std::move(source), limit);
  Payloads out;
  for (;;) {
    auto next = reader.next_payload();
    if (!next) {
      const bool refused = next.error().kind == ReadErrorKind::TooLarge;
      out.push_back(refused ? "<too large>" : "<error>");
      // A second call that returns a value counts as reading on, even if that value is just the
      // end of the stream.
      if (refused && reader.next_payload()) out.push_back("<read on after the refusal>");
      return out;
    }
    if (!*next) return out;
    out.push_back(**next);
  }
}

TEST(SseReader, LinesAndEventsBeyondTheLimitAreRefusedHoweverTheyArrive) {
  constexpr std::size_t kLimit = 64;
  // 6 + 58 = 64 bytes, with the line feed not counted.
  const std::string fill(kLimit - 6, 'a');  // "data: " and this make a line of the limit
  std::string short_lines;
  for (int i = 0; i < 20; ++i) short_lines += "data: 0123456789\n";
  struct Case {
    const char* name;
    std::string stream;
    Payloads payloads;
  };
  // The limit holds for a line and for an event's joined payload. Lines of 31 and 32 bytes join to
  // 31 + 1 + 32 = 64 and pass, so the field names are not counted there. Ten-byte lines join to 54
  // bytes after five and 65 after six, which is refused. Carriage returns count towards the line
  // although they would be stripped, and the count starts afresh with each event.
  const Case cases[] = {
      {"a line at the limit", "data: " + fill + "\n\ndata: next\n\n", {fill, "next"}},
      {"a line one byte over", "data: " + fill + "b\n\ndata: after\n\n", {"<too large>"}},
      {"a line over the limit that never ends", "data: " + std::string(500, 'x'), {"<too large>"}},
      {"a comment line over the limit", ": " + std::string(100, 'c') + "\n\ndata: after\n\n", {"<too large>"}},
      {"an event of two lines at the limit", "data: " + std::string(31, 'p') + "\ndata: " + std::string(32, 'q') + "\n\n",
       {std::string(31, 'p') + "\n" + std::string(32, 'q')}},
      {"an event of short lines over the limit", short_lines + "\ndata: after\n\n", {"<too large>"}},
      {"a blank line of carriage returns over the limit", "data: x\n" + std::string(100, '\r') + "\n", {"<too large>"}},
      {"many events each under the limit", "data: " + fill + "\n\ndata: " + fill + "\n\ndata: " + fill + "\n\n",
       {fill, fill, fill}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_limited(memory_source(c.stream), kLimit), c.payloads) << "one piece";
    EXPECT_EQ(read_limited(memory_source(c.stream, 1), kLimit), c.payloads) << "one byte per read";
    EXPECT_EQ(read_limited(memory_source(c.stream, 7), kLimit), c.payloads) << "seven bytes per read";
  }
}

// With the program's limit: a line that runs on is refused once it passes 4 MiB, and the bytes
// after that point are never asked for.
TEST(SseReader, TheProgramsLimitStopsALineThatRunsOn) {
  constexpr std::size_t kPiece = 64 << 10;
  const std::string piece(kPiece, 'x');
  auto served = std::make_shared<std::size_t>(0);
  SseReader reader([served, &piece]() -> std::expected<std::span<const char>, ReadError> {
    // Ends the stream at 16 MiB, so the test fails and does not run forever if the limit is not
    // enforced.
    if (*served >= (std::size_t{16} << 20)) return std::span<const char>();
    *served += piece.size();
    return std::span<const char>(piece.data(), piece.size());
  });
  auto next = reader.next_payload_view();
  // The message is evaluated only when the assertion fails, so next holds a value there and may be
  // dereferenced.
  ASSERT_FALSE(next) << "read a payload of " << (*next ? (**next).size() : 0) << " bytes";
  EXPECT_EQ(next.error().kind, ReadErrorKind::TooLarge);
  EXPECT_EQ(next.error().message, "a line of the event stream is longer than 4 MiB");
  // The limit can be passed in the middle of a piece, hence the allowance of one piece.
  EXPECT_LE(*served, kMaxEventBytes + kPiece);
}

// A local server that pauses longer than the read time-out in the middle of a line and in the
// middle of an event: nothing of either is lost when reading resumes.
TEST(SseReader, ReadTimeOutKeepsThePartialLineAndEvent) {
  const ReadError timed_out{ReadErrorKind::TimedOut, "read timed out"};
  // The first time-out falls inside the first line. The second call finishes that line and times
  // out inside the next one, the third times out at once, and the fourth gets the rest together
  // with the blank line that ends the event.
  SseReader reader(scripted({std::string("data: {\"choices\":[{\"delta\":{\"content\":\"Hel"), timed_out,
                             std::string("lo\"}}]}\ndata: second"), timed_out, timed_out,
                             std::string(" line\n\ndata: next\n\n")}));
  auto first = reader.next_payload();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ReadErrorKind::TimedOut);
  EXPECT_EQ(first.error().message, "read timed out");
  ASSERT_FALSE(reader.next_payload());
  ASSERT_FALSE(reader.next_payload());
  EXPECT_EQ(reader.next_payload().value(), "{\"choices\":[{\"delta\":{\"content\":\"Hello\"}}]}\nsecond line");
  EXPECT_EQ(reader.next_payload().value(), "next");
  EXPECT_EQ(reader.next_payload().value(), std::nullopt);
}

TEST(SseReader, AfterAnInvalidLineReadingGoesOnWithTheNextEvent) {
  // Byte c3 starts a two-byte sequence, and 28 cannot continue it. Unlike a time-out, this error
  // discards the event: "good" must not turn up in front of "ok".
  SseReader reader(memory_source("data: good\ndata: \xc3\x28\n\ndata: ok\n\n"));
  auto bad = reader.next_payload();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ReadErrorKind::InvalidData);
  // The rest of the broken event was its blank line: it ends nothing.
  EXPECT_EQ(reader.next_payload().value(), "ok");
  EXPECT_EQ(reader.next_payload().value(), std::nullopt);
}

}  // namespace
}  // namespace quillmere::chat_sse
