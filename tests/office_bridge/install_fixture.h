// A fake installation of the office editors below a test prefix: the deb launcher (a script that
// records its arguments), the plugin SDK files, and the program's copy of the connector; PATH
// holds a fake `flatpak` whose answers the test chooses.
#pragma once

#include <sys/stat.h>

#include <fstream>

#include "bridge_fixture.h"
#include "office_bridge/launch.h"
#include "office_bridge/provision.h"

namespace quillmere::office_bridge::testing {

inline void write_script(const std::filesystem::path& p, const std::string& body) {
  std::filesystem::create_directories(p.parent_path());
  quillmere::testing::write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

class InstallTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    root_ = prefix_.path() / "root";
    set_install_root(root_);
    bin_ = prefix_.path() / "bin";
    std::filesystem::create_directories(bin_);
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
    set_flatpak(1, 1);
    bundle_ = prefix_.path() / "bundle";
    quillmere::testing::write_file(bundle_ / "version.json", R"({"version":"1.2.0"})");
    quillmere::testing::write_file(bundle_ / "code.js", "const TOKEN = \"__QM_BRIDGE_TOKEN__\"; // __QM_BRIDGE_TOKEN__\n");
    quillmere::testing::write_file(bundle_ / "config.json", "{}");
    quillmere::testing::write_file(bundle_ / "lib/code.js", "__QM_BRIDGE_TOKEN__");
    quillmere::testing::write_file(bundle_ / "probes/p.js", "probe");
    quillmere::testing::write_file(bundle_ / "v1/plugins.js", "stale copy");
    set_bundled_connector_dir(bundle_);
  }
  void TearDown() override {
    set_install_root("/");
    BridgeTest::TearDown();
  }
  // A fake flatpak: the exit status of `flatpak info` and of `flatpak --user info`; a log of calls.
  void set_flatpak(int system, int user) {
    write_script(bin_ / "flatpak", "echo \"$@\" >> " + (prefix_.path() / "flatpak.log").string() +
                                       "\nif [ \"$1\" = --user ]; then exit " + std::to_string(user) + "; fi\nexit " +
                                       std::to_string(system) + "\n");
  }
  void install_deb() {
    write_script(root_ / "usr/bin/onlyoffice-desktopeditors",
                 "printf '%s\\n' \"$#\" \"$@\" > " + (prefix_.path() / "launched").string() + "\n");
    for (const char* f : {"plugins.js", "plugins-ui.js", "plugins.css"}) {
      quillmere::testing::write_file(root_ / "opt/onlyoffice/desktopeditors/editors/sdkjs-plugins/v1" / f, std::string("sdk ") + f);
    }
  }
  // The launcher's argument count and arguments, once it has run.
  std::vector<std::string> launched() {
    const auto file = prefix_.path() / "launched";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }));
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::filesystem::remove(file);
    return lines;
  }
  std::string flatpak_log() {
    const auto f = prefix_.path() / "flatpak.log";
    return std::filesystem::exists(f) ? quillmere::testing::read_file(f) : "";
  }
  std::filesystem::path dest() { return *connector_dest(); }

  quillmere::testing::TempDir prefix_;
  std::filesystem::path root_, bin_, bundle_;
  std::optional<quillmere::testing::ScopedEnv> path_;
};

}  // namespace quillmere::office_bridge::testing
