/*
 * Checks how ChatAttachmentMeta is read from JSON text and written back in compact form, with one
 * table for good and refused inputs. Object keys may arrive in another order, while the array form
 * is positional: filename, file_type, mime_type, size, origin, transcript, path. Output follows
 * that order and drops null optionals and unknown keys such as width.
 */
#include <gtest/gtest.h>

#include <string>

#include "ivra_chat/chat_attachment_meta.h"

namespace quillmere::ivra_chat {
namespace {

TEST(ChatAttachmentMeta, ReadsAndWritesItsKeysInTableOrder) {
  struct Case {
    std::string text;
    std::string written;
    std::string error;
  };
  // In the array form, missing optional slots are passed over, so ["f","t","m",1] gets beyond
  // origin and transcript and fails at path with length 6, not 4. A repeated key is refused where
  // its name ends, column 26, before its null value is read.
  const Case cases[] = {
      {R"({"path":"/s/a/f.png","mime_type":"image/png","file_type":"image","filename":"f.png","width":3})",
       R"({"filename":"f.png","file_type":"image","mime_type":"image/png","path":"/s/a/f.png"})", ""},
      {R"({"filename":"v.ogg","file_type":"other","mime_type":"audio/ogg","transcript":"hi","origin":null,"path":"/p"})",
       R"({"filename":"v.ogg","file_type":"other","mime_type":"audio/ogg","transcript":"hi","path":"/p"})", ""},
      {R"(["f","t","m",null,null,null,"/p"])", R"({"filename":"f","file_type":"t","mime_type":"m","path":"/p"})", ""},
      {R"(["f","t","m",12,"mic_recording","x","/p"])",
       R"({"filename":"f","file_type":"t","mime_type":"m","size":12,"origin":"mic_recording","transcript":"x","path":"/p"})",
       ""},
      {R"(["f","t"])", "", "invalid length 2, expected struct ChatAttachmentMeta with 7 elements at line 1 column 9"},
      {R"(["f","t","m",1])", "", "invalid length 6, expected struct ChatAttachmentMeta with 7 elements at line 1 column 15"},
      {R"(["f","t","m",1,"o","t","/p","x"])", "", "trailing characters at line 1 column 29"},
      {R"({"filename":"f","file_type":"t","mime_type":"m"})", "", "missing field `path` at line 1 column 48"},
      {R"({"filename":"f","file_type":"t","mime_type":"m","path":"/p","size":2048.0})", "",
       "invalid type: floating point `2048.0`, expected u64 at line 1 column 73"},
      {R"({"filename":"f","filename":null})", "", "duplicate field `filename` at line 1 column 26"},
  };
  for (const Case& c : cases) {
    auto m = codec::decode_text<ChatAttachmentMeta>(c.text);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, since the next line dereferences the result.
      ASSERT_TRUE(m.has_value()) << c.text << ": " << m.error();
      EXPECT_EQ(codec::write_compact(*m), c.written) << c.text;
    } else {
      ASSERT_FALSE(m.has_value()) << c.text;
      EXPECT_EQ(m.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillmere::ivra_chat
