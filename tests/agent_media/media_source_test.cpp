// Media sources: data URLs, web addresses and local files, held to kind and size.
#include "agent_media/media_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "http_client/public_address.h"
#include "support/loopback_http.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::agent_media {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

Reply body(int status, std::string bytes) {
  Reply r;
  r.status = status;
  r.pieces = {{std::chrono::milliseconds(0), std::move(bytes)}};
  return r;
}

TEST(MediaSource, DataUrls) {
  struct Case {
    std::string source;
    MediaKind kind;
    std::string result;  // the bytes, or the error's beginning
    bool ok;
  };
  const Case cases[] = {
      {"data:audio/mpeg;base64,SUQz", MediaKind::kAudio, "ID3", true},
      // The declared media type proves nothing: the bytes decide.
      {"data:audio/mpeg;base64,iVBORw0KGgo=", MediaKind::kAudio, "Not an audio file: data:audio/mpeg;base64,iVBORw0K", false},
      {"data:image/png;base64,iVBORw0KGgo=", MediaKind::kReferenceImage, "\x89PNG\r\n\x1a\n", true},
      {"data:image/bmp;base64,Qk0AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", MediaKind::kReferenceImage, "Not an image: ", false},
      {"data:image/bmp;base64,Qk0AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", MediaKind::kPoolImage, std::string("BM") + std::string(28, '\0'), true},
      {"data:audio/mpeg;base64", MediaKind::kAudio, "Invalid data URL: no comma separator", false},
      {"data:audio/mpeg;base64,SU*z", MediaKind::kAudio, "Base64 decode failed: ", false},
      {"data:audio/mpeg;base64,SUQ", MediaKind::kAudio, "Base64 decode failed: ", false},
      {"data:,", MediaKind::kAudio, "Not an audio file: data:,", false},
      // The bytes must also be what the data URL says they are.
      {"data:audio/wav;base64,SUQz", MediaKind::kAudio, "The data URL declares audio/wav but holds audio/mpeg", false},
      {"data:image/gif;base64,iVBORw0KGgo=", MediaKind::kPoolImage, "The data URL declares image/gif but holds image/png", false},
  };
  for (const auto& c : cases) {
    auto got = read_media_source(c.source, c.kind);
    ASSERT_EQ(got.has_value(), c.ok) << c.source << " -> " << (got ? *got : got.error());
    if (c.ok)
      EXPECT_TRUE(got->starts_with(c.result)) << c.source;
    else
      EXPECT_TRUE(got.error().starts_with(c.result)) << c.source << ": " << got.error();
  }
  // The payload is measured before it is decoded.
  SourcePolicy small;
  small.max_bytes = 3;
  EXPECT_TRUE(read_media_source("data:,SUQzSUQz", MediaKind::kAudio, small).error().starts_with("Base64 decode failed: "));
}

TEST(MediaSource, LocalFilesAreReadOnlyWhenTheyAreMedia) {
  testing::TempDataDir data;
  const fs::path key = data.root() / "id_rsa";
  testing::write_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  EXPECT_EQ(read_media_source(key.string(), MediaKind::kReferenceImage).error(), "Not an image: " + key.string());
  const fs::path missing = data.root() / "gone.png";
  EXPECT_EQ(read_media_source(missing.string(), MediaKind::kPoolImage).error(), "Source file not found: " + missing.string());
  // Prefixes are compared as written: this is a path, and no such file exists.
  EXPECT_EQ(read_media_source("HTTPS://example.com/a.png", MediaKind::kPoolImage).error(),
            "Source file not found: HTTPS://example.com/a.png");
  EXPECT_TRUE(read_media_source("/dev/zero", MediaKind::kAudio).error().starts_with("Copy failed: "));
  const fs::path picture = data.root() / "a.gif";
  testing::write_file(picture, testing::gif_bytes("ok"));
  EXPECT_EQ(read_media_source(picture.string(), MediaKind::kReferenceImage).value(), testing::gif_bytes("ok"));
}

// The tests' server listens on loopback: each test says whether loopback counts as public.
TEST(MediaSource, AnAgentReadsOnlyWhereItsWhitelistLetsIt) {
  testing::TempDataDir data;
  const fs::path granted = data.root() / "work";
  const fs::path picture = granted / "a.png";
  testing::write_file(picture, testing::png_bytes("a"));
  const fs::path elsewhere = data.root() / "private" / "b.png";
  testing::write_file(elsewhere, testing::png_bytes("b"));
  fs::create_directories(data.root() / "write-only");
  fs::create_symlink(elsewhere, granted / "link.png");
  const security::Whitelist list = security::Whitelist{}
                                       .with(granted, security::AccessMode::Read)
                                       .with(data.root() / "write-only", security::AccessMode::Write);
  SourcePolicy agent;
  agent.readable = &list;
  EXPECT_EQ(read_media_source(picture.string(), MediaKind::kReferenceImage, agent).value(), testing::png_bytes("a"));
  struct Case {
    fs::path path;
    const char* what;
  };
  const Case refused[] = {
      {elsewhere, "outside every entry"},
      {granted / "link.png", "a link out of the granted folder"},
      {granted / ".." / "private" / "b.png", "climbing out"},
      {data.root() / "write-only" / "c.png", "granted for writing only"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(read_media_source(c.path.string(), MediaKind::kReferenceImage, agent).error(),
              "Not readable by the agent: " + c.path.string())
        << c.what;
  // Inside a granted folder a missing file is reported as missing.
  EXPECT_EQ(read_media_source((granted / "gone.png").string(), MediaKind::kReferenceImage, agent).error(),
            "Source file not found: " + (granted / "gone.png").string());
  // The page's own call (the user picked the file) is not held to a session.
  EXPECT_TRUE(read_media_source(elsewhere.string(), MediaKind::kReferenceImage).has_value());
}

class WebSource : public ::testing::Test {
 protected:
  void TearDown() override { http_client::allow_loopback_for_tests(false); }
  SourcePolicy loopback() const {
    http_client::allow_loopback_for_tests(true);
    SourcePolicy p;
    p.ca_file = server_.certificate_file().string();
    return p;
  }
  std::function<Reply(const RecordedRequest&)> handler_ = [](const RecordedRequest&) { return body(404, ""); };
  LoopbackHttpServer server_{[this](const RecordedRequest& r) { return handler_(r); }, LoopbackHttpServer::Tls::kSelfSigned};
};

TEST_F(WebSource, FetchesOverHttpsAndChecksTheBytes) {
  handler_ = [](const RecordedRequest& r) {
    if (r.target == "/a.png") return body(200, testing::png_bytes("web"));
    if (r.target == "/page.html") return body(200, "<html></html>");
    return body(404, "");
  };
  EXPECT_EQ(read_media_source(server_.base_url() + "/a.png", MediaKind::kReferenceImage, loopback()).value(),
            testing::png_bytes("web"));
  EXPECT_EQ(read_media_source(server_.base_url() + "/page.html", MediaKind::kReferenceImage, loopback()).error(),
            "Not an image: " + server_.base_url() + "/page.html");
  EXPECT_EQ(read_media_source(server_.base_url() + "/none", MediaKind::kAudio, loopback()).error(),
            "Download failed: HTTP status 404");
}

TEST_F(WebSource, ReachesNoLocalAddressAndNoPlainHttp) {
  handler_ = [](const RecordedRequest&) { return body(200, testing::png_bytes("secret")); };
  // What every command uses: the loopback server is not a public address.
  SourcePolicy own_ca;
  own_ca.ca_file = server_.certificate_file().string();
  auto refused = read_media_source(server_.base_url() + "/a.png", MediaKind::kReferenceImage, own_ca);
  EXPECT_EQ(refused.error(), "Download failed: the address 127.0.0.1 is not public (loopback)");
  for (const std::string url : {"https://10.0.0.1/a.png", "https://[::1]:9/a.png", "https://169.254.169.254/a.png",
                                "https://localhost:1/a.png"})
    EXPECT_TRUE(read_media_source(url, MediaKind::kPoolImage).error().find("is not public") != std::string::npos)
        << url;
  EXPECT_EQ(read_media_source("http://example.com/a.png", MediaKind::kPoolImage).error(),
            "Download failed: only https addresses are fetched, not http");
  EXPECT_EQ(read_media_source("https://user:pw@example.com/a.png", MediaKind::kPoolImage).error(),
            "Download failed: credentials in a URL are refused");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WebSource, EveryRedirectHopIsCheckedAgain) {
  handler_ = [this](const RecordedRequest& r) {
    if (r.target == "/same") return body(302, "").with_header("Location", "/b.png");
    if (r.target == "/b.png") return body(200, testing::jpeg_bytes("b"));
    if (r.target == "/lan") return body(302, "").with_header("Location", "https://192.168.1.10/x.png");
    if (r.target == "/plain") return body(301, "").with_header("Location", "http://" + server_.base_url().substr(8) + "/b.png");
    if (r.target == "/loop") return body(302, "").with_header("Location", "/loop");
    return body(404, "");
  };
  EXPECT_EQ(read_media_source(server_.base_url() + "/same", MediaKind::kReferenceImage, loopback()).value(),
            testing::jpeg_bytes("b"));
  EXPECT_EQ(read_media_source(server_.base_url() + "/lan", MediaKind::kReferenceImage, loopback()).error(),
            "Download failed: the address 192.168.1.10 is not public (private)");
  EXPECT_EQ(read_media_source(server_.base_url() + "/plain", MediaKind::kReferenceImage, loopback()).error(),
            "Download failed: only https addresses are fetched, not http");
  EXPECT_EQ(read_media_source(server_.base_url() + "/loop", MediaKind::kReferenceImage, loopback()).error(),
            "Download failed: too many redirects");
}

TEST_F(WebSource, ABodyOverTheLimitIsNotKept) {
  handler_ = [](const RecordedRequest&) { return body(200, testing::png_bytes(std::string(4096, 'x'))); };
  SourcePolicy policy = loopback();
  policy.max_bytes = 1024;
  EXPECT_EQ(read_media_source(server_.base_url() + "/big.png", MediaKind::kReferenceImage, policy).error(),
            "Read failed: the body is larger than 1024 bytes");
}

}  // namespace
}  // namespace quillmere::agent_media
