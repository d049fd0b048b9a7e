// Uninstalling a model stops its servers before its files go: the image server (the tests'
// stand-in, provisioned as the real one is) and the model server (the real one, tiny model).
#include <gtest/gtest.h>

#include <signal.h>

#include "local_runtime/sd_fixture.h"
#include "local_runtime/servers.h"
#include "local_runtime/tiny_model.h"
#include "model_store/installs.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;

using UninstallServers = testing::SdServerFixture;

// Runs the same uninstall against both kinds of server, so it has to find the right one from the
// model's id alone.
TEST_F(UninstallServers, TheModelsServersStopBeforeItsFolderGoes) {
  auto dir = image_model("pix");
  auto port = local_runtime::image_servers().ensure_image_server("pix");
  ASSERT_TRUE(port.has_value()) << port.error();
  // The process id is taken while the server runs, because server_pid has no answer once the
  // server is stopped.
  const auto image_pid = *local_runtime::image_servers().server_pid("pix");

  ASSERT_TRUE(testing::have_llama_server());
  fs::create_directories(home_.data() / "models" / "user" / "chatty");
  // The folder holds a manifest and no weights; the resolver below points the server at the shared
  // tiny model, so it can start all the same.
  testing::write_file(home_.data() / "models" / "user" / "chatty" / "store-manifest.json", R"({"model_type":"chat"})");
  local_runtime::ServerStart start;
  start.resolve = [](const fs::path&, std::string_view id) -> Result<local_runtime::ModelServerSpec> {
    return local_runtime::ModelServerSpec{std::string(id), testing::tiny_model(), std::nullopt, 2048, 2};
  };
  start.runtime = [](const fs::path&) -> Result<fs::path> { return testing::kLlamaServer; };
  ASSERT_TRUE(local_runtime::model_servers().ensure_server_for("chatty", start).has_value());
  const auto model_pid = *local_runtime::model_servers().server_pid("chatty");

  ASSERT_TRUE(uninstall_user_in(home_.located(), "pix"));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(local_runtime::image_servers().server_pid("pix").has_value());
  // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
  // but was not yet waited for would still answer 0, so the server must be both stopped and reaped
  // by now.
  EXPECT_NE(::kill(image_pid, 0), 0);

  ASSERT_TRUE(uninstall_user_in(home_.located(), "chatty"));
  EXPECT_FALSE(local_runtime::model_servers().server_pid("chatty").has_value());
  EXPECT_NE(::kill(model_pid, 0), 0);
}

}  // namespace
}  // namespace quillmere::model_store
