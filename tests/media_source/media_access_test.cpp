/*
 * Checks how pictures are read from disk, how https addresses are fetched, how an error body is
 * cut for display and which provider hosts are used. Local reads work on a temporary tree with an
 * allowed and a forbidden folder, once with an agent's whitelist and once with none, which stands
 * for the user. Fetches go to loopback servers. Since loopback is not a public address, the fetch
 * test first proves the refusal and only then turns on the test switch that lets the remaining
 * requests through. Host settings are written to a temporary data folder between loads.
 */
#include "media_source/media_access.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "http_client/public_address.h"
#include "media_source/media_hosts.h"
#include "support/loopback_http.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::media_source {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Builds an allowed folder and a forbidden one side by side, so that one file can be read both as
// the user and as an agent.
class LocalPictures : public ::testing::Test {
 protected:
  LocalPictures() {
    fs::create_directories(allowed_);
    fs::create_directories(secret_);
    write_file(allowed_ / "cat.png", quillmere::testing::png_bytes("cat"));
    write_file(allowed_ / "notes.png", "just some text, named like a picture");
    // The forbidden file holds real JPEG bytes, so when an agent is refused it can only be for the
    // place and not for the type.
    write_file(secret_ / "id_rsa.jpg", quillmere::testing::jpeg_bytes("private key bytes"));
    fs::create_symlink(secret_ / "id_rsa.jpg", allowed_ / "link.jpg");
  }
  // The whitelist names the allowed folder alone. A default LocalReads has no whitelist and is
  // used below for the user's own reads.
  LocalReads agent() const {
    return {security::Whitelist{}.with(allowed_, security::AccessMode::Read)};
  }
  // Must stay declared before the two paths: members are initialised in the order of declaration,
  // and both paths are built from tmp_.
  TempDir tmp_;
  fs::path allowed_ = tmp_.path() / "workspace";
  fs::path secret_ = tmp_.path() / "home" / ".ssh";
};

TEST_F(LocalPictures, TypeComesFromTheBytesAndAgentsReadOnlyTheirWhitelist) {
  struct Case {
    fs::path path;
    bool as_agent;
    std::string want_type;   // empty: refused
    std::string want_error;  // a part of the refusal
  } cases[] = {
      {allowed_ / "cat.png", true, "image/png", ""},
      {secret_ / "id_rsa.jpg", false, "image/jpeg", ""},  // the user may pick any file
      {secret_ / "id_rsa.jpg", true, "", "lies outside the folders this agent may read"},
      {allowed_ / "link.jpg", true, "", "lies outside the folders this agent may read"},  // judged where it leads
      {allowed_ / "notes.png", true, "", "is not a picture: only PNG, JPEG, GIF and WebP images are accepted"},
      {allowed_ / "missing.png", true, "", "Failed to read "},
      {allowed_, true, "", "not a regular file"},
  };
  for (const auto& c : cases) {
    auto got = read_local_picture(c.path.string(), c.as_agent ? agent() : LocalReads{});
    // An empty want_type selects the refusal branch, where only a part of the message is compared
    // because the rest may hold the path.
    if (c.want_type.empty()) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_NE(got.error().find(c.want_error), std::string::npos) << got.error();
    } else {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      EXPECT_EQ(got->media_type, c.want_type);
    }
  }
}

// The limit itself is still accepted and one byte more is not. Both sizes are made from the same
// file.
TEST_F(LocalPictures, AFileOverTheLimitIsRefusedWithoutBeingHeld) {
  const fs::path big = allowed_ / "big.png";
  // The file starts as a real PNG, so after resizing only its size can be the reason for a
  // refusal.
  write_file(big, quillmere::testing::png_bytes("x"));
  fs::resize_file(big, kMaxSourceBytes + 1);  // sparse: cheap to make
  auto got = read_local_picture(big.string(), agent());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("is larger than 20 MiB"), std::string::npos) << got.error();
  // Cuts the file back by one byte to exactly the limit. The tail is all zeros and the picture is
  // still accepted, so the type is judged without a full decode.
  fs::resize_file(big, kMaxSourceBytes);
  EXPECT_TRUE(read_local_picture(big.string(), agent()));
}

TEST(ShownErrorBody, CapsAtACharacterBoundaryAndRedactsKeys) {
  EXPECT_EQ(shown_error_body(R"({"error":"bad key sk-123"})", {"sk-123"}), R"({"error":"bad key [redacted]"})");
  // 1023 ASCII bytes and then a two-byte character across the cap.
  const std::string body = std::string(kMaxErrorBodyBytes - 1, 'a') + "é" + std::string(500, 'b');
  // The body is 1023 + 2 + 500 = 1525 bytes. A cut at 1024 would split the two-byte character, so
  // it is dropped whole and 1023 letters remain. The ellipsis is added after the cut and takes
  // three bytes in UTF-8, so the result is 1026 bytes, slightly over the cap.
  const std::string shown = shown_error_body(body, {});
  EXPECT_EQ(shown, std::string(kMaxErrorBodyBytes - 1, 'a') + "…");
}

// Holds the loopback allowance for one scope. The destructor also runs when an ASSERT leaves the
// test early, so later tests see loopback refused again. It sets the switch to false and does not
// restore an earlier value, so two of these must not be nested.
struct LoopbackCountsAsPublic {
  LoopbackCountsAsPublic() { http_client::allow_loopback_for_tests(true); }
  ~LoopbackCountsAsPublic() { http_client::allow_loopback_for_tests(false); }
};

TEST(FetchHttps, OnlyHttpsPublicAndWithinItsLimit) {
  // Declared before the TLS server because that server's handler refers to it, and locals are
  // destroyed in reverse order.
  LoopbackHttpServer plain_server([](const RecordedRequest&) { return Reply::json(200, "over plain http"); });
  LoopbackHttpServer server(
      [&](const RecordedRequest& r) {
        // 2048 bytes, twice the 1024 that the fetches below allow.
        if (r.target == "/big") return Reply::json(200, std::string(2048, 'x'));
        if (r.target == "/gone") return Reply::json(404, "{}");
        if (r.target == "/moved") return Reply::json(302, "").with_header("Location", "/ok");
        if (r.target == "/downgrade") return Reply::json(302, "").with_header("Location", plain_server.base_url() + "/x");
        return Reply::json(200, "fine");
      },
      LoopbackHttpServer::Tls::kSelfSigned);
  // The server's certificate is self-signed, so it has to be named as the certificate authority or
  // the TLS handshake would fail.
  Remote remote{.stop = {}, .ca_file = server.certificate_file().string()};
  {
    // Loopback is not a public address: refused before anything is sent.
    auto refused = fetch_https(server.base_url() + "/ok", std::chrono::seconds(10), 1024, remote);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(server.requests().empty()) << refused.error();
  }
  // Must come after the block above, which needs loopback to count as not public.
  LoopbackCountsAsPublic loopback;
  auto moved = fetch_https(server.base_url() + "/moved", std::chrono::seconds(10), 1024, remote);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->body, "fine");
  auto downgraded = fetch_https(server.base_url() + "/downgrade", std::chrono::seconds(10), 1024, remote);
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error(), "the address redirected to a plain http address");
  auto ok = fetch_https(server.base_url() + "/ok", std::chrono::seconds(10), 1024, remote);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body, "fine");
  auto gone = fetch_https(server.base_url() + "/gone", std::chrono::seconds(10), 1024, remote);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "HTTP status 404");
  EXPECT_FALSE(fetch_https(server.base_url() + "/big", std::chrono::seconds(10), 1024, remote));
  // The count is taken just before the plain http call, so an equal count afterwards shows that
  // this call added no request.
  const std::size_t before = server.requests().size();
  auto plain = fetch_https("http://127.0.0.1:" + std::to_string(server.port()) + "/ok", std::chrono::seconds(10),
                           1024, remote);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "only https addresses are fetched");
  EXPECT_EQ(server.requests().size(), before);
}

TEST(MediaHosts, LiveUnlessTheSettingsNameOthers) {
  // load_media_hosts takes no argument and finds its settings through the data folder, so this
  // temporary one must exist before the first load.
  quillmere::testing::TempDataDir dir;
  auto live = load_media_hosts();
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->fal_queue, kLiveFalQueue);
  EXPECT_EQ(live->venice_api, kLiveVeniceApi);

  fs::create_directories(media_hosts_file(dir.located()).parent_path());
  // Only one host is named, and with a trailing slash. The load must strip the slash, so that
  // paths can be appended, and keep the live value for hosts the file leaves out.
  write_file(media_hosts_file(dir.located()), R"({"fal_queue": "http://127.0.0.1:9/"})");
  auto stored = load_media_hosts();
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->fal_queue, "http://127.0.0.1:9");
  EXPECT_EQ(stored->fal_storage, kLiveFalStorage);

  write_file(media_hosts_file(dir.located()), "{not json");
  auto broken = load_media_hosts();
  ASSERT_FALSE(broken);  // never taken for the live hosts
  EXPECT_NE(broken.error().find("is unusable"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace quillmere::media_source
