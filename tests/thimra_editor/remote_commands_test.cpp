#include "thimra_editor/remote_commands.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "editor_settings/editor_settings.h"
#include "fixture.h"
#include "scripted_dialogs.h"
#include "support/loopback_http.h"

namespace quillmere::thimra_editor {
namespace {

using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

Reply body(std::string bytes, std::optional<std::string> type = std::nullopt, int status = 200) {
  Reply r;
  r.status = status;
  r.pieces.push_back({{}, std::move(bytes)});
  if (type) r.headers.push_back({"Content-Type", *type});
  return r;
}

class RemoteCommandsTest : public EditorFixture {
 protected:
  ScopedDialogs scoped_;
  ScriptedDeviceDialogs& dialogs_ = *scoped_.dialogs;
};

TEST_F(RemoteCommandsTest, ImagesBecomeDataUrls) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/jpeg") return body("JJ", "image/jpeg; charset=x");
    if (r.target == "/html") return body("<p>", "text/html");
    if (r.target == "/plain") return body("PP");
    if (r.target == "/empty") return body("", "image/gif");
    if (r.target == "/cap") return body(std::string(kImageCapBytes, 'x'), "image/png");
    if (r.target == "/under") return body(std::string(kImageCapBytes - 1, 'x'), "image/png");
    return body("none", "text/plain", 404);
  });
  const std::string base = server.base_url();
  struct Case {
    std::string path;
    std::string url;
  };
  const Case cases[] = {
      {"/jpeg", "data:image/jpeg;base64," + crypto::base64_encode("JJ")},
      {"/html", "data:image/png;base64," + crypto::base64_encode("<p>")},
      {"/plain", "data:image/png;base64," + crypto::base64_encode("PP")},
      {"/empty", "data:image/gif;base64,"},
  };
  for (const Case& c : cases) EXPECT_EQ(ok("fetch_remote_image", {{"url", base + c.path}}), c.url) << c.path;
  EXPECT_EQ(error("fetch_remote_image", {{"url", base + "/cap"}}), "Remote image exceeds the 10MB cap.");
  EXPECT_EQ(ok("fetch_remote_image", {{"url", base + "/under"}}).get<std::string>().size(),
            std::string("data:image/png;base64,").size() + crypto::base64_encode(std::string(kImageCapBytes - 1, 'x')).size());
  EXPECT_TRUE(error("fetch_remote_image", {{"url", base + "/missing"}}).starts_with("Fetch failed: "));
  // The request carries no headers of the program's own beyond what HTTP needs.
  for (const auto& r : server.requests()) EXPECT_FALSE(r.header("authorization").has_value());
}

TEST_F(RemoteCommandsTest, OnlyHttpAddressesAreFetched) {
  for (const char* url : {"ftp://example.org/a.png", "HTTP://example.org/a.png", "/etc/passwd", "file:///etc/passwd"})
    EXPECT_EQ(error("fetch_remote_image", {{"url", url}}), "Only http(s) URLs are allowed.") << url;
}

TEST_F(RemoteCommandsTest, DownloadsAreSavedWholeWhereTheUserChose) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/big") return body(std::string(2048, 'b'), "image/png");
    if (r.target == "/img") return body("IMAGE", "image/png");
    return body("", std::nullopt, 404);
  });
  const fs::path target = env_.root() / "saved.png";
  dialogs_.save_answers = {target.string()};
  EXPECT_EQ(ok("download_remote_file_to_device", {{"url", server.base_url() + "/img"}, {"defaultName", "x.png"}}),
            target.string());
  EXPECT_EQ(quillmere::testing::read_file(target), "IMAGE");
  EXPECT_EQ(dialogs_.saves[0].title, "Save Image");
  EXPECT_EQ(dialogs_.saves[0].filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp"}));

  // Cancelled after the download: null, nothing written.
  EXPECT_TRUE(ok("download_remote_file_to_device", {{"url", server.base_url() + "/img"}}).is_null());
  EXPECT_TRUE(error("download_remote_file_to_device", {{"url", server.base_url() + "/nope"}}).starts_with("Download failed: "));

  // A body over the limit of the settings is refused before any dialog.
  ASSERT_TRUE(editor_settings::write_editor_settings({{"downloadMaxBytes", 1024}}).has_value());
  const size_t dialogs_before = dialogs_.saves.size();
  EXPECT_TRUE(error("download_remote_file_to_device", {{"url", server.base_url() + "/big"}})
                  .starts_with("Download failed: the file is larger than the limit of 1024 bytes"));
  EXPECT_EQ(dialogs_.saves.size(), dialogs_before);
}

TEST_F(RemoteCommandsTest, TheDownloadLimitComesFromTheSettings) {
  EXPECT_EQ(download_limit_bytes(), kDefaultDownloadLimitBytes);
  for (const nlohmann::json& bad : {nlohmann::json(0), nlohmann::json(-5), nlohmann::json("9"), nlohmann::json(1.5)}) {
    ASSERT_TRUE(editor_settings::write_editor_settings({{"downloadMaxBytes", bad}}).has_value());
    EXPECT_EQ(download_limit_bytes(), kDefaultDownloadLimitBytes) << bad.dump();
  }
  ASSERT_TRUE(editor_settings::write_editor_settings({{"downloadMaxBytes", 5000}}).has_value());
  EXPECT_EQ(download_limit_bytes(), 5000u);
}

}  // namespace
}  // namespace quillmere::thimra_editor
