/*
 * Runs the commands that fetch from a URL, fetch_remote_image and download_remote_file_to_device,
 * against small HTTP servers on this machine, and checks how the download limit is read from the
 * settings. Each server gets a handler that picks a reply by request target; the test then calls a
 * command through ok or error and compares the value or message. The fixture permits loopback
 * addresses and answers save dialogs from a script. The refusal test withdraws that permission and
 * looks at the recorded requests and dialogs to show that neither took place.
 */
#include "thimra_editor/remote_commands.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "editor_settings/editor_settings.h"
#include "fixture.h"
#include "http_client/public_address.h"
#include "scripted_dialogs.h"
#include "support/loopback_http.h"

namespace quillmere::thimra_editor {
namespace {

using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// Without a type the reply gets no Content-Type header at all, which is a different case from a
// header naming a type that is no image.
Reply body(std::string bytes, std::optional<std::string> type = std::nullopt, int status = 200) {
  Reply r;
  r.status = status;
  r.pieces.push_back({{}, std::move(bytes)});
  if (type) r.headers.push_back({"Content-Type", *type});
  return r;
}

// This machine's own address on its network (the first one that is up, not loopback and not
// link-local), or nothing when it has none.
std::optional<std::string> own_network_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  // Ends at the first usable address: once found is set, the loop condition fails before another
  // entry is looked at.
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    // An interface can be listed without an address, so the null test has to come before anything
    // reads the address family.
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // Zero-filled so that an address of neither family below leaves an empty text, which the check
    // at the end of the loop passes over.
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&a6)) continue;  // reachable only with the interface named
      inet_ntop(AF_INET6, &a6, text, sizeof text);
    }
    if (text[0] != '\0') found = text;
  }
  // getifaddrs hands the list to its caller to free. By now found holds its own copy of the text,
  // so nothing points into the list any more.
  freeifaddrs(list);
  return found;
}

class RemoteCommandsTest : public EditorFixture {
 protected:
  // The tests' own servers listen on loopback; a test of the refusals takes this back.
  RemoteCommandsTest() { http_client::allow_loopback_for_tests(true); }
  // Runs even when a fatal assertion ends a test early, so the permission does not carry over to
  // tests that run later in the same process.
  ~RemoteCommandsTest() override { http_client::allow_loopback_for_tests(false); }

  ScopedDialogs scoped_;
  // Refers to the object that scoped_ owns, so scoped_ must stay declared before it: members are
  // initialised in the order of their declaration.
  ScriptedDeviceDialogs& dialogs_ = *scoped_.dialogs;
};

// The image type is taken from the header without its parameters, and image/png stands in when the
// header is absent or names something else. For "/jpeg" the two bytes "JJ" encode to "Sko=",
// giving "data:image/jpeg;base64,Sko=". An empty body is no error: the URL simply ends after the
// comma.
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
  // The cap itself is already too much: a body of exactly kImageCapBytes is refused, while one
  // byte less passes below.
  EXPECT_EQ(error("fetch_remote_image", {{"url", base + "/cap"}}), "Remote image exceeds the 10MB cap.");
  // Only the length is compared here: the prefix plus the base64 text of kImageCapBytes - 1 bytes.
  EXPECT_EQ(ok("fetch_remote_image", {{"url", base + "/under"}}).get<std::string>().size(),
            std::string("data:image/png;base64,").size() + crypto::base64_encode(std::string(kImageCapBytes - 1, 'x')).size());
  // The 404 reply has a body, yet the status makes the fetch fail and the body is not returned as
  // an image.
  EXPECT_TRUE(error("fetch_remote_image", {{"url", base + "/missing"}}).starts_with("Fetch failed: "));
  // The request carries no headers of the program's own beyond what HTTP needs.
  for (const auto& r : server.requests()) EXPECT_FALSE(r.header("authorization").has_value());
}

TEST_F(RemoteCommandsTest, OnlyHttpAddressesAreFetched) {
  for (const char* url : {"ftp://example.org/a.png", "HTTP://example.org/a.png", "/etc/passwd", "file:///etc/passwd"})
    EXPECT_EQ(error("fetch_remote_image", {{"url", url}}), "Only http(s) URLs are allowed.") << url;
}

// A server really listens on each address tried, so its empty request list shows that the refusal
// came before any request, not from a connection that failed.
TEST_F(RemoteCommandsTest, AddressesOfThisComputerAndItsNetworkAreRefusedBeforeAnyRequest) {
  http_client::allow_loopback_for_tests(false);
  struct Case {
    std::string address;
    const char* reason;  // nullptr: whatever kind of address the machine's own one is
  };
  std::vector<Case> cases = {{"127.0.0.1", "loopback"}, {"::1", "loopback"}};
  if (auto own = own_network_address()) {
    cases.push_back({*own, nullptr});
  } else {
    std::cout << "row skipped: this machine has no address of its own besides loopback\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A machine may hold a public address directly. No refusal is due for that one, so the row has
    // nothing to check.
    if (c.reason == nullptr && !http_client::non_public_reason(c.address)) {
      std::cout << "row skipped: this machine's own address " << c.address << " is a public one\n";
      continue;
    }
    std::unique_ptr<LoopbackHttpServer> server;
    // Listening can fail for reasons outside the commands, such as a machine without IPv6 for
    // "::1"; the row is then skipped, not failed.
    try {
      server = std::make_unique<LoopbackHttpServer>(
          [](const RecordedRequest&) { return body("page of a local service", "image/png"); },
          LoopbackHttpServer::Tls::kOff, c.address);
    } catch (const std::exception& e) {
      std::cout << "row skipped: no server can listen on " << c.address << ": " << e.what() << "\n";
      continue;
    }
    const std::string url = server->base_url() + "/picture.png";
    // The refusal in words: all of them for loopback, up to the kind for the machine's own.
    const std::string refusal = "the address " + c.address + " is not public (";
    auto refused = [&](const std::string& got, const std::string& prefix) {
      return c.reason != nullptr ? got == prefix + refusal + c.reason + ")" : got.starts_with(prefix + refusal);
    };
    const std::string fetched = error("fetch_remote_image", {{"url", url}});
    EXPECT_TRUE(refused(fetched, "Fetch failed: ")) << fetched;
    // Scripts a place to save to, so a download that got through would write the file and be
    // caught after the loop. Assigning, not appending, drops the answer left unused by the
    // previous row.
    dialogs_.save_answers = {(env_.root() / "saved.png").string()};
    const std::string downloaded = error("download_remote_file_to_device", {{"url", url}});
    EXPECT_TRUE(refused(downloaded, "Download failed: ")) << downloaded;
    EXPECT_TRUE(server->requests().empty());
  }
  // The dialogs record each request, so an empty list covers all rows: no download got as far as
  // asking where to save.
  EXPECT_TRUE(dialogs_.saves.empty());
  EXPECT_FALSE(fs::exists(env_.root() / "saved.png"));
}

TEST_F(RemoteCommandsTest, DownloadsAreSavedWholeWhereTheUserChose) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/big") return body(std::string(2048, 'b'), "image/png");
    if (r.target == "/img") return body("IMAGE", "image/png");
    return body("", std::nullopt, 404);
  });
  const fs::path target = env_.root() / "saved.png";
  // Only one answer is scripted. The second download therefore finds the script empty, which
  // counts as the user cancelling.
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
  // The downloads above have already recorded dialogs, so the check compares with this count
  // instead of expecting none. The 2048 bytes of "/big" exceed the 1024 just set.
  const size_t dialogs_before = dialogs_.saves.size();
  EXPECT_TRUE(error("download_remote_file_to_device", {{"url", server.base_url() + "/big"}})
                  .starts_with("Download failed: the file is larger than the limit of 1024 bytes"));
  EXPECT_EQ(dialogs_.saves.size(), dialogs_before);
}

TEST_F(RemoteCommandsTest, TheDownloadLimitComesFromTheSettings) {
  EXPECT_EQ(download_limit_bytes(), kDefaultDownloadLimitBytes);
  // Zero, a negative number, a string and a fraction are all accepted by the settings writer; it
  // is the reading that falls back to the default.
  for (const nlohmann::json& bad : {nlohmann::json(0), nlohmann::json(-5), nlohmann::json("9"), nlohmann::json(1.5)}) {
    ASSERT_TRUE(editor_settings::write_editor_settings({{"downloadMaxBytes", bad}}).has_value());
    EXPECT_EQ(download_limit_bytes(), kDefaultDownloadLimitBytes) << bad.dump();
  }
  // The limit follows the settings as they stand at the call, so a good value takes effect right
  // after the bad ones.
  ASSERT_TRUE(editor_settings::write_editor_settings({{"downloadMaxBytes", 5000}}).has_value());
  EXPECT_EQ(download_limit_bytes(), 5000u);
}

}  // namespace
}  // namespace quillmere::thimra_editor
