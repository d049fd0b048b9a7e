// Table helpers for the record tests: each case is an input text and what reading it gives,
// either the record written back as compact text or "error: <text>".
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "codec/codec.h"

namespace quillmere::testing {

struct Case {
  std::string input;
  std::string expect;  // compact text of the record read, or "error: <error>"
};

// Reads each input as a JSON value (the form of an IPC argument) and decodes the record from it.
// A record read this way also reads from the text, to the same record.
template <class T>
void expect_value_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto value = codec::parse(c.input);
    ASSERT_TRUE(value.has_value()) << c.input << ": " << value.error();
    auto record = codec::decode<T>(*value);
    const std::string got = record ? codec::write_compact(*record) : "error: " + record.error();
    EXPECT_EQ(got, c.expect) << c.input;
    if (record) {
      auto from_text = codec::decode_text<T>(c.input);
      ASSERT_TRUE(from_text.has_value()) << c.input << ": " << from_text.error();
      EXPECT_TRUE(*from_text == *record) << c.input;
    }
  }
}

// Reads each input as JSON text; errors carry the reader's line and column.
template <class T>
void expect_text_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto record = codec::decode_text<T>(c.input);
    EXPECT_EQ(record ? codec::write_compact(*record) : "error: " + record.error(), c.expect) << c.input;
  }
}

// A record written in every form reads back equal, and its compact and pretty texts are stable
// byte for byte.
template <class T>
void expect_round_trips(const T& record) {
  const std::string compact = codec::write_compact(record);
  const std::string pretty = codec::write_pretty(record);
  auto from_compact = codec::decode_text<T>(compact);
  ASSERT_TRUE(from_compact.has_value()) << compact << ": " << from_compact.error();
  EXPECT_TRUE(*from_compact == record) << compact;
  EXPECT_EQ(codec::write_compact(*from_compact), compact);
  auto from_pretty = codec::decode_text<T>(pretty);
  ASSERT_TRUE(from_pretty.has_value()) << pretty << ": " << from_pretty.error();
  EXPECT_TRUE(*from_pretty == record) << pretty;
  EXPECT_EQ(codec::write_pretty(*from_pretty), pretty);
  // The value form holds the same keys, sorted; it decodes back to the record.
  auto from_value = codec::decode<T>(codec::to_value(record));
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  EXPECT_TRUE(*from_value == record);
  auto sorted = codec::parse(compact);
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(codec::write_ui_value(record), codec::write_compact(*sorted));
}

}  // namespace quillmere::testing
