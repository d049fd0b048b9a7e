// The dev-server registry: which addresses in terminal output count as a local dev server, and
// the list with its change event.
#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "dev_server_registry/dev_server_registry.h"

namespace quillmere::dev_server_registry {
namespace {

TEST(DevServerScan, PicksTheLocalAddressOfAChunk) {
  struct Case {
    std::string chunk;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"Network: http://192.168.1.20:5173/\n  Local: http://localhost:5173/\n", "http://localhost:5173/"},
      {"docs at https://example.com/start", std::nullopt},
      {"listening on http://0.0.0.0:8000", "http://0.0.0.0:8000"},
      {"open http://myapp.local/x now", "http://myapp.local/x"},
      {"open http://172.32.0.1:80 now", std::nullopt},
      {"open http://172.16.0.1:80 now", "http://172.16.0.1:80"},
      {"at http://[::1]:3000/", std::nullopt},  // '[' ends a URL in the scan
      {"see \"http://localhost:1/a\" or (http://127.0.0.1:2)", "http://localhost:1/a"},
      {"at http://localhost:3000, ready", "http://localhost:3000,"},
      {"\x1b[1mhttp://localhost:4000\x1b[0m", "http://localhost:4000\x1b"},
      {"abc http://", std::nullopt},
      {"http://256.1.1.1:80", std::nullopt},
      {"httpd on httphttp://localhost:8080 up", "http://localhost:8080"},  // "http" that starts no address
      {"http://l", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_dev_server_url(c.chunk), c.url) << c.chunk;
  EXPECT_EQ(normalize_candidate(" http://[::1]:3000/ "), "http://[::1]:3000/");
  EXPECT_TRUE(is_loopback_url("http://[::1]:3000/"));
  EXPECT_FALSE(is_loopback_url("http://10.0.0.1/"));

  // Only the first eight candidates count: the loopback ninth is never seen.
  std::string many;
  for (int i = 0; i < 8; ++i) many += "http://10.0.0." + std::to_string(i) + " ";
  many += "http://localhost:9";
  EXPECT_EQ(scan_dev_server_url(many), "http://10.0.0.0");
}

TEST(DevServerRegistry, EntriesChangeOncePerNewAddress) {
  auto handle = std::make_shared<app::HeadlessAppHandle>();
  note_app_handle(handle);
  note_app_handle(std::make_shared<app::HeadlessAppHandle>());  // the first handle stays

  register_dev_server({9, "http://localhost:1", "/w", "npm run dev", "agent"});
  register_dev_server({3, "http://localhost:2", std::nullopt, "interactive shell", "user"});
  register_dev_server({9, "http://localhost:1", std::nullopt, "other", "user"});  // same URL: nothing
  register_dev_server({9, "http://localhost:5", std::nullopt, "other", "user"});  // only the URL changes
  auto list = list_dev_servers_inner();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pty_id, 3u);
  EXPECT_EQ(list[1], (DevServerInfo{9, "http://localhost:5", "/w", "npm run dev", "agent"}));
  EXPECT_EQ(list_dev_servers()[1].dump(),
            R"({"pty_id":9,"url":"http://localhost:5","cwd":"/w","command":"npm run dev","spawned_by":"agent"})");

  unregister_dev_server(3);
  unregister_dev_server(3);
  unregister_dev_server(9);
  auto records = handle->records();
  ASSERT_EQ(records.size(), 5u);  // two adds, one replacement, two removals
  for (const auto& r : records) EXPECT_EQ(r.event, "dev-servers-changed");
  EXPECT_EQ(records[2].payload.size(), 2u);
  EXPECT_TRUE(records.back().payload.empty());
}

}  // namespace
}  // namespace quillmere::dev_server_registry
