// The client on a machine without libcurl: a test program whose client is built to load a library
// of a name no machine has, so its first transfer finds none.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_client/http_client.h"

namespace quillmere::http_client {
namespace {

using namespace std::chrono_literals;

TEST(CurlAbsent, EveryTransferFailsInWordsAndTheProgramGoesOn) {
  Request r;
  r.url = "http://127.0.0.1:9/never-reached";
  r.connect_timeout = 1s;
  r.total_timeout = 2s;
  const std::string expected_start = std::string("cannot load ") + QM_CURL_SONAME + ": ";
  auto check = [&](const Error& e, const char* what) {
    EXPECT_EQ(e.kind, Error::Kind::kUnavailable) << what;
    EXPECT_TRUE(e.message.starts_with(expected_start)) << what << ": " << e.message;
    EXPECT_NE(e.message.find("cannot open shared object file"), std::string::npos) << what << ": " << e.message;
  };
  for (int i = 0; i < 2; ++i) {
    auto answer = perform(r);
    ASSERT_FALSE(answer);
    check(answer.error(), "perform");
    auto stream = open_stream(r);
    ASSERT_FALSE(stream);
    check(stream.error(), "open_stream");
  }
}

}  // namespace
}  // namespace quillmere::http_client
