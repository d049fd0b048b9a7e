// The one reader of media sources: data URLs measured and checked before their bytes are
// trusted, web addresses fetched hop by hop, local files read where the caller may read.
#include "media_source/source_reader.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "http_client/public_address.h"
#include "support/loopback_http.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::media_source {
namespace {

namespace fs = std::filesystem;
using Kind = SourceFailure::Kind;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// Joins any declared type to any bytes without checking them, so that a test can declare one type
// and hold another.
std::string url(std::string_view type, const std::string& bytes) {
  return "data:" + std::string(type) + ";base64," + crypto::base64_encode(bytes);
}

const std::string kPng = quillmere::testing::png_bytes("p");
const std::string kJpeg = quillmere::testing::jpeg_bytes("j");
// An ID3 tag at the start marks the bytes as mp3; no audio frames are needed for the type to be
// recognised.
const std::string kMp3 = "ID3tag";
// The explicit length 6 keeps the NUL inside the literal. With 22 zeros "OpusHead" starts at
// offset 28, where the first packet of an Ogg page with one segment begins.
const std::string kOpus = std::string("OggS\0\x02", 6) + std::string(22, '\0') + "OpusHead";
// Begins with the bitmap signature, so it is a known image format that Accept::kPicture still
// refuses.
const std::string kBmp = "BM" + std::string(28, '\0');

// One table covers the accepted and the refused sources. In the row that is too large before
// decoding, 4000 characters would give about 3000 bytes, over the limit of 2048. Its stars are not
// Base64 either, so an answer of kTooLarge and not kBadBase64 proves that the size is judged
// first.
TEST(DecodeDataUrl, SizeTypeAndBytesAreCheckedBeforeTheBytesAreTrusted) {
  // The last field changes its meaning with the row: the type found for an accepted source, the
  // declared type for a mismatch, and the expected detail for bad Base64. Left empty in a bad
  // Base64 row, it means the detail is not compared.
  struct Case {
    const char* what;
    std::string source;
    Accept accept;
    std::size_t max_bytes;
    std::optional<Kind> refused;  // none: accepted
    std::string type;             // accepted: the bytes' type; refused: the detail or declared type
  } cases[] = {
      {"a picture", url("image/png", kPng), Accept::kPicture, 1024, {}, "image/png"},
      {"an alias", url("image/jpg", kJpeg), Accept::kPicture, 1024, {}, "image/jpeg"},
      {"parameters and case", "data:Image/PNG;name=a.png;base64," + crypto::base64_encode(kPng), Accept::kPicture,
       1024, {}, "image/png"},
      {"no claim", "data:;base64," + crypto::base64_encode(kPng), Accept::kPicture, 1024, {}, "image/png"},
      {"octet stream", url("application/octet-stream", kMp3), Accept::kAudio, 1024, {}, "audio/mpeg"},
      {"opus called ogg", url("audio/ogg", kOpus), Accept::kAudio, 1024, {}, "audio/opus"},
      {"exactly the limit", url("image/png", kPng), Accept::kPicture, kPng.size(), {}, "image/png"},
      // Oversized: one byte over, the padding counted; and a payload that is not Base64 at all
      // is refused for its size, so nothing was decoded.
      {"one byte over", url("image/png", kPng), Accept::kPicture, kPng.size() - 1, Kind::kTooLarge, ""},
      {"too large before decoding", "data:image/png;base64," + std::string(4000, '*'), Accept::kPicture, 2048,
       Kind::kTooLarge, ""},
      // Wrong type: bytes that are no media the caller takes, whatever they claim.
      {"text", url("image/png", "hello"), Accept::kPicture, 1024, Kind::kNotMedia, ""},
      {"a picture as audio", url("audio/mpeg", kPng), Accept::kAudio, 1024, Kind::kNotMedia, ""},
      {"a bitmap as a picture", url("image/bmp", kBmp), Accept::kPicture, 1024, Kind::kNotMedia, ""},
      {"svg is never taken", url("image/svg+xml", "<svg onload='x()'/>"), Accept::kPictureOrBitmap, 1024,
       Kind::kNotMedia, ""},
      // Bytes not matching the declared type.
      {"png holding jpeg", url("image/png", kJpeg), Accept::kPicture, 1024, Kind::kTypeMismatch, "image/png"},
      {"wav holding mp3", url("audio/wav", kMp3), Accept::kAudio, 1024, Kind::kTypeMismatch, "audio/wav"},
      {"svg holding png", url("image/svg+xml", kPng), Accept::kPicture, 1024, Kind::kTypeMismatch, "image/svg+xml"},
      {"text holding png", url("text/html", kPng), Accept::kPicture, 1024, Kind::kTypeMismatch, "text/html"},
      // Bad Base64.
      {"a stray character", "data:image/png;base64,iVBO*w0K", Accept::kPicture, 1024, Kind::kBadBase64, ""},
      {"a short payload", "data:image/png;base64,iVBORw0", Accept::kPicture, 1024, Kind::kBadBase64, "invalid length"},
      {"a line break", "data:image/png;base64,iVBO\nRw0KGgo=", Accept::kPicture, 1024, Kind::kBadBase64, ""},
      // Empty.
      {"an empty payload", "data:image/png;base64,", Accept::kPicture, 1024, Kind::kNotMedia, ""},
      {"nothing at all", "data:,", Accept::kAudio, 1024, Kind::kNotMedia, ""},
      {"no comma", "data:image/png;base64", Accept::kPicture, 1024, Kind::kNoComma, ""},
  };
  // describe puts the failure into words only for the test's output; the checks themselves compare
  // the fields of the error.
  for (const auto& c : cases) {
    auto got = decode_data_url(c.source, c.accept, c.max_bytes);
    if (!c.refused) {
      ASSERT_TRUE(got) << c.what << ": " << describe(got.error(), "it");
      // The type reported is the one the bytes show, not the one declared: image/jpg comes back as
      // image/jpeg, and an Opus stream declared audio/ogg as audio/opus.
      EXPECT_EQ(got->media_type, c.type) << c.what;
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, *c.refused) << c.what << ": " << describe(got.error(), "it");
    // Each kind of failure fills its own field, so only the field that belongs to the expected
    // kind is compared.
    if (*c.refused == Kind::kTypeMismatch) {
      EXPECT_EQ(got.error().declared, c.type) << c.what;
    } else if (*c.refused == Kind::kBadBase64 && !c.type.empty()) {
      EXPECT_EQ(got.error().detail, c.type) << c.what;
    } else if (*c.refused == Kind::kTooLarge) {
      // The error carries the caller's limit, so a message can state the size that was allowed.
      EXPECT_EQ(got.error().limit, c.max_bytes) << c.what;
    }
  }
}

// picture_from_data_url turns the failures of the table above into sentences and applies the
// general source limit, since it takes no limit of its own.
TEST(DecodeDataUrl, ProvidersGetPlainWords) {
  EXPECT_EQ(picture_from_data_url(url("image/png", kJpeg)).error(), "The data URL declares image/png but holds image/jpeg");
  // The nine letters follow "base64" directly, so the text has a payload but no comma to mark
  // where it starts.
  EXPECT_EQ(picture_from_data_url("data:image/png;base64" + std::string(9, 'A')).error(), "Invalid data URL: no comma");
  // With 20 MiB = 20971520 bytes, (20971520 + 3) / 3 is 6990507 in whole numbers, and times 4
  // gives 27962028 characters. They decode to 20971521 bytes, one over the limit and the smallest
  // payload without padding that is too large.
  EXPECT_EQ(picture_from_data_url("data:image/png;base64," + std::string((kMaxSourceBytes + 3) / 3 * 4, 'A')).error(),
            "The data URL is larger than 20 MiB");
  // "RIFF" alone is not enough for WebP, because other formats such as WAV start with the same
  // four bytes.
  EXPECT_EQ(picture_from_data_url(url("image/webp", "RIFF")).error(),
            "The data URL is not a picture: only PNG, JPEG, GIF and WebP images are accepted");
  EXPECT_EQ(picture_from_data_url(url("image/png", kPng))->bytes, kPng);
}

// The kinds of refusal must stay distinct: outside the whitelist, not there, there but not a
// regular file, and too large. A link is judged by its target, so link.png is refused although it
// lies in the readable folder.
TEST(ReadLocalFile, OnlyRegularFilesWithinTheLimitAndTheWhitelist) {
  quillmere::testing::TempDir tmp;
  const fs::path work = tmp.path() / "work";
  fs::create_directories(work);
  quillmere::testing::write_file(work / "a.png", kPng);
  quillmere::testing::write_file(tmp.path() / "secret.png", kPng);
  ASSERT_EQ(::mkfifo((work / "pipe.png").c_str(), 0600), 0);  // would block a plain open
  fs::create_symlink(tmp.path() / "secret.png", work / "link.png");
  const security::Whitelist list = security::Whitelist{}.with(work, security::AccessMode::Read);
  SourceOptions agent;
  // The options hold a pointer, so the whitelist must outlive them; it is declared first in the
  // same scope.
  agent.readable = &list;
  agent.max_bytes = 64;
  // The path below a.png treats a regular file as a folder. The system reports that differently
  // from a missing name, yet both must end as kNotFound.
  struct Case {
    fs::path path;
    std::optional<Kind> refused;
  } cases[] = {
      {work / "a.png", {}},
      {work / "link.png", Kind::kNotReadable},
      {tmp.path() / "secret.png", Kind::kNotReadable},
      {work / "gone.png", Kind::kNotFound},
      {work / "a.png" / "x", Kind::kNotFound},
      {work / "pipe.png", Kind::kUnreadable},
      {work, Kind::kUnreadable},
  };
  for (const auto& c : cases) {
    auto got = read_local_file(c.path.string(), agent);
    if (!c.refused) {
      ASSERT_TRUE(got) << c.path << ": " << describe(got.error(), c.path.string());
      EXPECT_EQ(*got, kPng);
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().kind, *c.refused) << c.path << ": " << describe(got.error(), c.path.string());
    }
  }
  // The same file that was accepted above is now one byte over, so nothing but the limit has
  // changed.
  agent.max_bytes = kPng.size() - 1;
  auto big = read_local_file((work / "a.png").string(), agent);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Kind::kTooLarge);
  // The error gives the file's real size, not the point at which reading stopped.
  EXPECT_EQ(big.error().size, kPng.size());
}

// Ties the loopback allowance to a scope, so a failed ASSERT cannot leave it switched on for the
// tests that follow.
struct LoopbackCountsAsPublic {
  LoopbackCountsAsPublic() { http_client::allow_loopback_for_tests(true); }
  ~LoopbackCountsAsPublic() { http_client::allow_loopback_for_tests(false); }
};

// Follows one chain of redirects to its end and then checks each way a hop can be refused. The
// allowance for loopback is needed throughout, because both servers run on this machine.
TEST(FetchPublicHttps, EveryHopIsCheckedBeforeItIsFollowed) {
  // Stands as the target of the downgrade and is there to record that nothing arrives. It is
  // declared first because the TLS server's handler uses it.
  LoopbackHttpServer plain([](const RecordedRequest&) { return Reply::json(200, "over plain http"); });
  LoopbackHttpServer server(
      [&](const RecordedRequest& r) {
        // A relative Location is resolved against the folder of the current address, so "next?x=1"
        // under /dir/rel becomes /dir/next?x=1.
        if (r.target == "/dir/rel") return Reply::json(302, "").with_header("Location", "next?x=1");
        // A Location with nothing but a query keeps the path and replaces the old query, which
        // leads to /dir/next?y=2. Resolved in any other way, the request would fall through to the
        // 404.
        if (r.target == "/dir/next?x=1") return Reply::json(302, "").with_header("Location", "?y=2");
        // Starts with a slash, so it replaces the whole path. The part after # is for the client
        // alone and must be gone from final_url.
        if (r.target == "/dir/next?y=2") return Reply::json(301, "").with_header("Location", "/done#part");
        if (r.target == "/down") return Reply::json(302, "").with_header("Location", plain.base_url() + "/x");
        if (r.target == "/ftp") return Reply::json(302, "").with_header("Location", "ftp://example.org/x");
        if (r.target == "/creds") return Reply::json(302, "").with_header("Location", "https://u:p@example.org/x");
        // Points to itself, so only a limit on the number of hops can end the fetch.
        if (r.target == "/loop") return Reply::json(302, "").with_header("Location", "/loop");
        if (r.target == "/nowhere") return Reply::json(302, "");
        if (r.target == "/done") return Reply::json(200, "fine");
        return Reply::json(404, "{}");
      },
      LoopbackHttpServer::Tls::kSelfSigned);
  const Remote remote{.stop = {}, .ca_file = server.certificate_file().string()};
  LoopbackCountsAsPublic loopback;
  // Every case shares the same ten seconds and 1024 bytes, so the path is the only thing that
  // differs between them.
  auto fetch = [&](const std::string& path) {
    return fetch_public_https(server.base_url() + path, std::chrono::seconds(10), 1024, remote);
  };
  auto followed = fetch("/dir/rel");
  ASSERT_TRUE(followed) << describe(followed.error(), "");
  EXPECT_EQ(followed->body, "fine");
  // final_url is the address that gave the answer, after three redirects, not the one asked for.
  EXPECT_EQ(followed->final_url, server.base_url() + "/done");
  // For a redirect that leaves https, the detail names the scheme it led to; for the other kinds
  // it is empty.
  struct Case {
    const char* path;
    Kind kind;
    std::string detail;
  } refused[] = {
      {"/down", Kind::kRedirectNotHttps, "http"}, {"/ftp", Kind::kRedirectNotHttps, "ftp"},
      {"/creds", Kind::kCredentials, ""},         {"/loop", Kind::kTooManyRedirects, ""},
      {"/nowhere", Kind::kNoLocation, ""},        {"/missing", Kind::kStatus, ""},
  };
  for (const auto& c : refused) {
    auto got = fetch(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().kind, c.kind) << c.path << ": " << describe(got.error(), c.path);
    EXPECT_EQ(got.error().detail, c.detail) << c.path;
  }
  // The plain http hop was refused before it was connected to, not after its answer came.
  EXPECT_TRUE(plain.requests().empty());
  // The status has a field of its own, so a caller can tell a 404 from other codes without reading
  // the message.
  EXPECT_EQ(fetch("/missing").error().status, 404);
}

}  // namespace
}  // namespace quillmere::media_source
