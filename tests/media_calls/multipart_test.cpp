/*
 * Checks the building of multipart/form-data bodies for uploads. build_multipart joins the parts
 * under a boundary, quoted_form_name keeps a name inside its header parameter, and
 * upload_file_name derives the name from a path. The chosen boundary is returned with the bytes,
 * because the content type must announce the same one.
 */
#include "media_calls/multipart.h"

#include <gtest/gtest.h>

namespace quillmere::media_calls {
namespace {

TEST(Multipart, BodyLayoutIsFieldsThenFileThenClosingLine) {
  const MultipartBody body = build_multipart(
      "---b---", {{.name = "model", .filename = {}, .content_type = {}, .bytes = "m-1"},
                  {.name = "file", .filename = "take 1.ogg", .content_type = "application/octet-stream", .bytes = "\x01\x02"}});
  EXPECT_EQ(body.boundary, "---b---");
  EXPECT_EQ(body.content_type(), "multipart/form-data; boundary=---b---");
  // Each separator line is two dashes and the boundary, so ---b--- appears as -----b---, and the
  // closing line adds two more. A part without a file name gets neither that parameter nor a type
  // line.
  EXPECT_EQ(body.bytes,
            "-----b---\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm-1\r\n"
            "-----b---\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take 1.ogg\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n\x01\x02\r\n"
            "-----b-----\r\n");
}

TEST(Multipart, NamesCannotEndTheirParameterOrHeaderLine) {
  struct Case {
    std::string name, quoted;
  };
  // A quote becomes %22 and a line break %0D%0A, so the name can neither close its parameter nor
  // start a header.
  const Case cases[] = {
      {"plain.wav", "\"plain.wav\""},
      {"a\"; name=\"model", "\"a%22; name=%22model\""},
      {"x\r\nContent-Type: text/html", "\"x%0D%0AContent-Type: text/html\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_form_name(c.name), c.quoted);
    const MultipartBody body =
        build_multipart("B", {{.name = "file", .filename = c.name, .content_type = {}, .bytes = "z"}});
    // One header line for the part, whatever the name holds.
    const auto headers_end = body.bytes.find("\r\n\r\n");
    // The inner search finds the end of the boundary line; the next line end must then be the one
    // that begins the blank line.
    const auto first_line_end = body.bytes.find("\r\n", body.bytes.find("\r\n") + 2);
    EXPECT_EQ(first_line_end, headers_end) << c.name;
  }
}

TEST(Multipart, BoundaryContainedInTheBytesIsReplaced) {
  // The file holds the preferred boundary, which would end the part early.
  const std::string file = "audio\r\n-----mistral-stt-boundary-----\r\nmore";
  const MultipartBody body = build_multipart(
      "---mistral-stt-boundary---", {{.name = "file", .filename = "f", .content_type = {}, .bytes = file}});
  EXPECT_NE(body.boundary, "---mistral-stt-boundary---");
  EXPECT_TRUE(body.boundary.starts_with("---mistral-stt-boundary---"));
  EXPECT_EQ(file.find(body.boundary), std::string::npos);
  EXPECT_TRUE(body.bytes.ends_with("--" + body.boundary + "--\r\n"));
  EXPECT_NE(body.bytes.find(file), std::string::npos);
}

TEST(Multipart, UploadFileNameIsTheLastComponentOrTheFallback) {
  // A trailing slash is ignored, so clips/ gives clips. The root, an empty path, a dot-dot ending
  // and a name that is not valid UTF-8 give the fallback.
  const std::pair<std::string, std::string> cases[] = {
      {"clips/take1.ogg", "take1.ogg"}, {"/a/b/voice note.mp3", "voice note.mp3"},
      {"/", "audio.wav"},              {"", "audio.wav"},
      {"clips/..", "audio.wav"},       {"clips/", "clips"},
      {"bad\xff.wav", "audio.wav"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(upload_file_name(path, "audio.wav"), name) << path;
}

}  // namespace
}  // namespace quillmere::media_calls
