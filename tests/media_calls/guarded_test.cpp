/*
 * Checks that run_media_call turns an exception thrown by a media call into the record type's own
 * failure value, and hands a normal result through unchanged.
 */
#include "media_calls/guarded.h"

#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quillmere::media_calls {
namespace {

struct Record {
  bool success = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
  // The caught exception's text ends up in this error field, with success false and no text.
  static Record failed(std::string e) { return {false, std::nullopt, std::move(e)}; }
};

TEST(MediaCommandBody, AThrowingCallAnswersItsFailureRecord) {
  Record thrown = run_media_call<Record>([]() -> Record { throw std::runtime_error("worker died"); });
  EXPECT_FALSE(thrown.success);
  EXPECT_FALSE(thrown.text);
  EXPECT_EQ(thrown.error, "Task panicked: worker died");
  Record fine = run_media_call<Record>([] { return Record{true, "t", std::nullopt}; });
  EXPECT_TRUE(fine.success);
  EXPECT_EQ(fine.text, "t");
}

}  // namespace
}  // namespace quillmere::media_calls
