// libcurl joins the process with its first transfer, not at its start. A test program of its own,
// so that no other test has made a transfer before this one looks.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "http_client/http_client.h"
#include "support/loopback_http.h"

namespace quillmere::http_client {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

bool libcurl_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/libcurl") != std::string::npos;
}

TEST(CurlLoading, TheLibraryIsLoadedByTheFirstTransfer) {
  LoopbackHttpServer server([](const RecordedRequest&) { return Reply::json(200, R"({"ok":true})"); });
  EXPECT_FALSE(libcurl_mapped()) << "libcurl is mapped before any transfer";
  Request r;
  r.url = server.base_url() + "/ping";
  r.connect_timeout = 2s;
  r.total_timeout = 10s;
  r.idle_timeout = 5s;
  auto answer = perform(r);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  EXPECT_TRUE(libcurl_mapped());
}

}  // namespace
}  // namespace quillmere::http_client
