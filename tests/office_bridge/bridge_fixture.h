// A running bridge on a free loopback port with a fresh data directory, editors' data home and
// session, and a headless application handle that records the events.
#pragma once

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "office_bridge/bridge_server.h"
#include "office_bridge/queue.h"
#include "office_bridge/session.h"
#include "office_bridge/token.h"
#include "scripted_connector.h"
#include "support/temp_dir.h"

namespace quillmere::office_bridge::testing {

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_session_for_tests();
    app_ = std::make_shared<app::HeadlessAppHandle>();
    start_server(app_, 0);
    port_ = server_port();
    ASSERT_NE(port_, 0);
    token_ = *bridge_token();
  }
  void TearDown() override {
    stop_server();
    // Every stream's handler has ended, so none is left in the queue.
    EXPECT_EQ(state().stream_count(), 0u);
    reset_session_for_tests();
  }

  std::vector<nlohmann::json> events(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : app_->records()) {
      if (r.event == name) out.push_back(r.payload);
    }
    return out;
  }
  // Waits (without a deadline that a loaded machine could miss) for `pred`.
  template <class Pred>
  static bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::unique_ptr<ScriptedConnector> connector(std::optional<std::string> doc) {
    const auto before = state().stream_count();
    auto c = std::make_unique<ScriptedConnector>(port_, token_, std::move(doc));
    EXPECT_TRUE(eventually([&] { return state().stream_count() > before; }));
    return c;
  }
  void write_registry(const std::vector<std::pair<std::string, std::filesystem::path>>& entries) {
    nlohmann::json j = {{"version", 1}, {"entries", nlohmann::json::array()}};
    for (const auto& [id, path] : entries) {
      j["entries"].push_back({{"workspace_id", id}, {"last_known_path", path.string()}, {"last_accessed", "2026-01-01T00:00:00Z"}});
    }
    quillmere::testing::write_file(data_.data() / "recent_workspaces.json", j.dump());
  }

  quillmere::testing::TempDataDir data_;
  quillmere::testing::TempDir xdg_dir_;
  quillmere::testing::ScopedEnv xdg_{"XDG_DATA_HOME", xdg_dir_.path().string()};
  std::shared_ptr<app::HeadlessAppHandle> app_;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace quillmere::office_bridge::testing
