// Cutting messages out of a peer's byte stream in both framings, and the depth-limited parse of
// what is cut out.
#include "json_rpc/framing.h"

#include <gtest/gtest.h>

#include "json_rpc/bounded_json.h"

namespace quillmere::json_rpc {
namespace {

using Messages = std::vector<std::string>;

// Feeds `pieces` one after another and gathers every message.
Result<Messages> feed_all(FrameReader& reader, const std::vector<std::string>& pieces) {
  Messages all;
  for (const auto& p : pieces) {
    auto got = reader.feed(p);
    // The first error ends the feeding and drops the messages gathered from earlier pieces.
    if (!got) return fail(got.error());
    all.insert(all.end(), got->begin(), got->end());
  }
  return all;
}

// Every way of cutting `bytes` in two, and byte by byte, gives the same messages.
void expect_any_cut(Framing framing, const std::string& bytes, const Messages& expected) {
  // Cuts at 0 and at the full size are included, so one piece is empty and must yield nothing.
  // Each cut needs a new reader, since a reader keeps the bytes of an unfinished message.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    FrameReader reader(framing);
    auto got = feed_all(reader, {bytes.substr(0, cut), bytes.substr(cut)});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, expected) << "cut at " << cut;
  }
  FrameReader reader(framing);
  std::vector<std::string> bytewise;
  for (char c : bytes) bytewise.emplace_back(1, c);
  auto got = feed_all(reader, bytewise);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, expected);
}

TEST(Framing, LinesInAnyPieces) {
  // Blank lines, with or without spaces or a carriage return, give no message, and a carriage
  // return before the newline is not part of one. The last line has no newline yet and is held
  // back.
  expect_any_cut(Framing::Lines, "{\"a\":1}\n\r\n{\"b\":2}\r\n  \n{\"c\":3}\n{\"partial\"",
                 {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"});
}

TEST(Framing, ContentLengthInAnyPieces) {
  // The second message has a lower-case header name, a further header and a newline within its
  // 9-byte body. The third is empty yet still counts as a message. The last promises 5 bytes but
  // brings 4, so it is held back.
  const std::string bytes =
      frame(Framing::ContentLength, "{\"a\":1}") +
      "content-length: 9\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{\"b\":\"\n\"}" +
      frame(Framing::ContentLength, "") + "Content-Length: 5\r\n\r\n{\"c\"";
  expect_any_cut(Framing::ContentLength, bytes, {"{\"a\":1}", "{\"b\":\"\n\"}", ""});
}

TEST(Framing, FramedBytes) {
  EXPECT_EQ(frame(Framing::Lines, "{}"), "{}\n");
  // Seven characters but eight bytes, as é takes two; the length is in bytes.
  EXPECT_EQ(frame(Framing::ContentLength, "{\"é\":1}"), "Content-Length: 8\r\n\r\n{\"é\":1}");
}

TEST(Framing, BrokenStreamsFailAndStayFailed) {
  struct Case {
    const char* name;
    Framing framing;
    // Bounds a line or a body, not the header: the header lines below are themselves longer than
    // 16 bytes. A body of 17 is refused from its header alone, before any of it arrives, and the
    // endless header meets a separate bound.
    std::size_t limit;
    std::string bytes;
    // A part of the error text that tells this failure from the others.
    const char* says;
  } cases[] = {
      {"line above the limit", Framing::Lines, 16, std::string(18, 'x'), "limit of 16"},
      {"line above the limit, ended", Framing::Lines, 16, std::string(17, 'x') + "\n", "limit of 16"},
      {"body above the limit", Framing::ContentLength, 16, "Content-Length: 17\r\n\r\n", "above the limit"},
      {"no length", Framing::ContentLength, 16, "Content-Type: x\r\n\r\n{}", "without Content-Length"},
      {"length not a number", Framing::ContentLength, 16, "Content-Length: 1x\r\n\r\n{}", "invalid Content-Length"},
      {"negative length", Framing::ContentLength, 16, "Content-Length: -1\r\n\r\n{}", "invalid Content-Length"},
      {"two lengths", Framing::ContentLength, 16, "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "two different"},
      {"no colon", Framing::ContentLength, 16, "garbage\r\n\r\n", "without a colon"},
      {"endless header", Framing::ContentLength, 16, "X: " + std::string(9000, 'a'), "does not end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader(c.framing, c.limit);
    auto got = reader.feed(c.bytes);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.says), std::string::npos) << got.error();
    // What follows cannot be trusted either.
    EXPECT_FALSE(reader.feed(frame(c.framing, "{}")));
  }
}

TEST(BoundedJson, DepthLimit) {
  // For example, nested(3) gives "[[[]]]", three levels deep.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    // Counts open arrays and objects: a bare number has depth 0 and "[]" has depth 1. The mixed
    // text opens an object, an object, an array, an object, an array and an object, so it passes
    // at 6 and fails at 5.
    std::size_t limit;
    bool ok;
  } cases[] = {
      {"1", 0, true},
      {"[]", 0, false},
      {nested(64), 64, true},
      {nested(65), 64, false},
      {R"({"a":{"b":[{"c":[1,2,{"d":null}]}]}})", 6, true},
      {R"({"a":{"b":[{"c":[1,2,{"d":null}]}]}})", 5, false},
      // Deep enough to exhaust the stack of a recursive parser or destructor; refused at once.
      {nested(1000000), 64, false},
  };
  for (const auto& c : cases) {
    // Shortened because one of the texts is two million characters long.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto v = parse_bounded(c.text, c.limit);
    EXPECT_EQ(v.has_value(), c.ok) << (v ? "" : v.error());
    // Leaves out "[]", the one short text that is refused; the longer ones must name the depth as
    // the reason.
    if (!v && c.text.size() > 10) {
      EXPECT_NE(v.error().find("deeper than"), std::string::npos) << v.error();
    }
    if (v) {
      // The library's own parser is the yardstick, and it runs on accepted texts alone, so the
      // million-level text never reaches it.
      EXPECT_EQ(*v, nlohmann::json::parse(c.text));
    }
  }
}

TEST(BoundedJson, MalformedIsAnError) {
  // "{} {}" is here because a complete value followed by more than white space must be refused,
  // not read up to its end.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{} {}", "nul", "\"\\x\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_bounded(text));
  }
  // White space after the value is accepted, unlike a second value.
  auto v = parse_bounded(R"({"k":[1,-2,3.5,"s",true,null,{}]} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["k"][2], 3.5);
  EXPECT_EQ((*v)["k"][1], -2);
}

}  // namespace
}  // namespace quillmere::json_rpc
