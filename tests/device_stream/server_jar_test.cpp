// The mirroring server's verified copy: a cached copy with the pinned digest is used without the
// network, a stale one is replaced, a download with another digest is refused and never written,
// an error status names the address, and an unset pin fails in words before any request.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_stream/server_jar.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::device_stream {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  testing::TempDataDir data;
  fs::path sdk = data.data() / "toolchains" / "android-sdk";
  Fixture() {
    fs::create_directories(sdk / "platform-tools");
    testing::write_file(sdk / "platform-tools" / "adb", "");
  }
  void pin(const std::string& url, const std::string& sha) {
    fs::create_directories(data.data() / "user" / "settings");
    testing::write_file(data.data() / "user" / "settings" / "device_mirror.json",
                        R"({"server_url":")" + url + R"(","server_sha256":")" + sha + R"("})");
  }
};

TEST(ServerJar, CachedStaleMismatchAndStatus) {
  Fixture f;
  const std::string good = "the real server bytes";
  std::string served = good;
  int status = 200;
  testing::LoopbackHttpServer server([&](const testing::RecordedRequest&) {
    testing::Reply r;
    r.status = status;
    r.pieces = {{std::chrono::milliseconds(0), served}};
    return r;
  });
  const std::string url = server.base_url() + "/server-5.0.1";
  f.pin(url, sha256_hex(good));

  // Stale cached copy: replaced by the download.
  const fs::path cached = *server_jar_path();
  testing::write_file(cached, "truncated");
  auto first = ensure_server_jar();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(testing::read_file(*first), good);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("user-agent"), "Quillmere");

  // A good cached copy costs no request.
  ASSERT_TRUE(ensure_server_jar());
  EXPECT_EQ(server.requests().size(), 1u);

  // A download with another digest is refused and nothing is written.
  testing::write_file(cached, "stale again");
  served = "tampered";
  auto bad = ensure_server_jar();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the mirroring server jar failed the sha256 check (expected " + sha256_hex(good) + ", got " +
                             sha256_hex("tampered") + ") — refusing to push a jar the pinned release does not vouch for");
  EXPECT_EQ(testing::read_file(cached), "stale again");

  status = 404;
  auto missing = ensure_server_jar();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(url), std::string::npos) << missing.error();
}

TEST(ServerJar, UnsetPinAndMissingAdb) {
  Fixture f;
  auto unset = ensure_server_jar();
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().rfind("the mirroring server is not pinned", 0), 0u);
  fs::remove(f.sdk / "platform-tools" / "adb");
  f.pin("http://127.0.0.1:1/x", std::string(64, 'a'));
  EXPECT_EQ(ensure_server_jar().error().rfind("adb is not provisioned at ", 0), 0u);
}

}  // namespace
}  // namespace quillmere::device_stream
