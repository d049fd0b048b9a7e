// The program's Android SDK: the inventory read from its folders, the package plan and the
// progress scanners; and the bootstrap against a loopback download server serving a stand-in
// tools archive whose sdkmanager is a script of this test's (the real one cannot be fetched
// here), checked against the pinned digest before anything in it runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

#include "crypto/digest.h"
#include "child_process/spawn.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "toolchain_sdk_bootstrap/avd.h"
#include "toolchain_sdk_bootstrap/bootstrap.h"
#include "toolchain_sdk_bootstrap/inventory.h"

namespace quillmere::toolchain_sdk_bootstrap {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Pair = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// Makes the parent folders first, so a test can name a deep path in a tree that does not exist
// yet.
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  testing::write_file(p, text);
}

TEST(SdkInventory, ReadsTheFolders) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  EXPECT_EQ(inventory_in(root).layout, "absent");
  // The tools lying directly in cmdline-tools/bin is what gives the layout "flat" below.
  touch(root / "cmdline-tools" / "bin" / "sdkmanager");
  fs::create_directories(root / "platforms" / "android-34");
  touch(root / "platforms" / "android-35");  // a file is no platform
  fs::create_directories(root / "system-images" / "android-34" / "google_apis" / "x86_64");
  touch(root / "system-images" / "android-33" / "default" / "x86_64");  // a file at the third level
  Inventory inv = inventory_in(root);
  EXPECT_EQ(inv.layout, "flat");
  EXPECT_TRUE(inv.cmdline_tools);
  EXPECT_EQ(inv.platforms, std::vector<std::string>{"android-34"});
  // The id is the folder path joined with semicolons, and it needs all three levels below
  // system-images to be folders.
  EXPECT_EQ(inv.system_images, std::vector<std::string>{"system-images;android-34;google_apis;x86_64"});
  EXPECT_FALSE(inv.platform_tools);

  const std::vector<std::string> request = {"platforms;android-34", "system-images;android-34;google_apis;x86_64",
                                            "system-images;android-34;google_apis", "emulator", "platform-tools",
                                            "emulator"};
  BootstrapPlan plan = bootstrap_plan(root, request);
  EXPECT_FALSE(plan.needs_cmdline_tools);
  // What is missing keeps the order of the request and its duplicates, so emulator appears twice.
  // The id without its last part counts as missing although a folder of that path exists.
  EXPECT_EQ(plan.missing, (std::vector<std::string>{"system-images;android-34;google_apis", "emulator",
                                                    "platform-tools", "emulator"}));
  EXPECT_EQ(parse_package("cmdline-tools;latest").kind, PackageKind::Other);
  EXPECT_EQ(parse_package("build-tools;34.0.0").value, "34.0.0");
}

TEST(SdkTools, JavaAndAdb) {
  testing::TempDataDir data;
  {
    // PATH names only this folder, which does not exist yet, so a Java installed on the machine
    // cannot be found.
    testing::ScopedEnv path("PATH", (data.root() / "bin").string());
    EXPECT_EQ(java_presence()["present"], false);
    // A runtime that fails but prints its banner counts as present.
    touch(data.root() / "bin" / "java", "#!/bin/sh\necho 'openjdk version \"17\"' >&2\necho more >&2\nexit 1\n");
    ::chmod((data.root() / "bin" / "java").c_str(), 0755);
    // Only the first line of the banner is kept; "more" is dropped and the exit code of 1 is
    // ignored.
    EXPECT_EQ(java_presence(), (json{{"present", true}, {"version_line", "openjdk version \"17\""}}));
  }
  auto missing = platform_tools_adb();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("adb is not provisioned at"), std::string::npos);
  // An empty file is enough for the check below: it looks for adb at its place and does not run
  // it.
  touch(data.data() / "toolchains" / "android-sdk" / "platform-tools" / "adb");
  EXPECT_TRUE(platform_tools_adb());
}

TEST(SdkStatus, WithoutADataDirectory) {
  testing::TempDir dir;
  testing::ScopedEnv data("QUILLMERE_DATA_DIR", (dir.path() / "none").string());
  // HOME is redirected along with the data variable, so the outcome does not depend on the home
  // folder of whoever runs the tests.
  testing::ScopedEnv home("HOME", dir.path().string());
  json s = sdk_status();
  EXPECT_TRUE(s["sdk_root"].is_null());
  EXPECT_EQ(s["cmdline_tools_layout"], "absent");
  EXPECT_EQ(s["platforms"], json::array());
  EXPECT_FALSE(s["provisioned"]);
  // Asking for the status must not create the folder it reports on.
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
  auto job = jobs::job_registry().start("test", nullptr);
  auto r = sdk_bootstrap_reported({"platform-tools"}, [](auto...) {}, job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the toolchain cache root is unresolvable (no QuillmereData dir) — there is no SDK home to provision into");
}

TEST(SdkProgress, FiguresInSdkmanagerOutput) {
  struct Case {
    std::string chunk;
    Pair want;
  };
  // A pair needs a total above zero and a done figure no larger than it, and a percentage has to
  // stand before its sign and be at most 100. The last figure in a chunk wins, so 10% then 20%
  // gives 20. Decimal points are dropped on both sides: 1.5 and 3.0 become 15 and 30, which keeps
  // the ratio.
  const Case cases[] = {
      {"[=====     ] 45% Downloading", Pair{{45, 100}}},
      {"12/100", Pair{{12, 100}}},
      {"0/0", std::nullopt},
      {"5/3", std::nullopt},
      {"progress 7%", Pair{{7, 100}}},
      {"%12 and 150%", std::nullopt},
      {"10%\r20%\r", Pair{{20, 100}}},
      {"1.5 MB/3.0 MB", Pair{{15, 30}}},
      {"a/b/c", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sdkmanager_progress(c.chunk), c.want) << c.chunk;
  EXPECT_EQ(regex_lite_scan_bytes("34/12"), std::nullopt);
  // The 23 digits do not fit in 64 bits; the answer is no value, not a wrapped or clamped number.
  EXPECT_EQ(parse_count("x99999999999999999999999"), std::nullopt);
  // 3000 + 2 + 1999 is 5001 bytes, so a tail of 2000 bytes would begin at the second byte of the
  // two-byte character. That half is dropped and 1999 bytes remain, so the tail stays valid UTF-8.
  std::string err = std::string(3000, 'a') + "\u00e9" + std::string(1999, 'b');
  EXPECT_EQ(stderr_tail(err), std::string(1999, 'b'));
}

// A stand-in avdmanager: "create avd -n NAME -k IMAGE -d DEVICE" makes the device's folder.
constexpr std::string_view kAvdmanager = R"sh(#!/bin/sh
read answer
[ "$answer" = no ] || exit 9
mkdir -p "$ANDROID_AVD_HOME/$4.avd"
echo "image.sysdir.1=$(echo "$6" | tr ';' '/')/" > "$ANDROID_AVD_HOME/$4.avd/config.ini"
)sh";

// A stand-in sdkmanager: accepts the licences and "installs" platforms, printing progress. It
// runs with $HANDSHAKE set to a path of the test's: while "$HANDSHAKE.hold" exists, the install
// waits after its 45% until the test has been told of that figure ("$HANDSHAKE.seen"), so the two
// figures never reach the reader in one piece, however loaded the machine (bounded, never a hang).
constexpr std::string_view kSdkmanager = R"sh(
case "$1" in
--licenses) mkdir -p "$ANDROID_SDK_ROOT/licenses"; echo ok > "$ANDROID_SDK_ROOT/licenses/android-sdk-license" ;;
--install) shift
  printf '[====      ] 45%% Downloading\r'
  if [ -e "$HANDSHAKE.hold" ]; then
    n=0
    while [ ! -e "$HANDSHAKE.seen" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
    rm -f "$HANDSHAKE.hold" "$HANDSHAKE.seen"
  fi
  for id in "$@"; do
    case "$id" in
      platforms\;*) mkdir -p "$ANDROID_SDK_ROOT/platforms/${id#platforms;}" ;;
      platform-tools) mkdir -p "$ANDROID_SDK_ROOT/platform-tools" ;;
      system-images\;*) mkdir -p "$ANDROID_SDK_ROOT/$(echo "$id" | tr ';' '/')" ;;
      bad) echo "no such package: bad" >&2; exit 3 ;;
      slow) sleep 30 & echo $! > "$ANDROID_SDK_ROOT/slow.pid"; wait ;;
    esac
  done
  printf '[==========] 100%% Done\n' ;;
esac
)sh";

class Bootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path src = data_.root() / "pack";
    // The handshake path is written into the script itself, ahead of its body, so it does not
    // depend on which environment the bootstrap passes on to the SDK manager.
    touch(src / "cmdline-tools" / "bin" / "sdkmanager",
          fmt::format("#!/bin/sh\nHANDSHAKE='{}'\n{}", handshake_.string(), kSdkmanager));
    ::chmod((src / "cmdline-tools" / "bin" / "sdkmanager").c_str(), 0755);
    touch(src / "cmdline-tools" / "bin" / "avdmanager", std::string(kAvdmanager));
    ::chmod((src / "cmdline-tools" / "bin" / "avdmanager").c_str(), 0755);
    child_process::SpawnSpec zip;
    zip.program = "sh";
    // Changing into the pack folder first makes cmdline-tools the top folder of the archive; the
    // zip lands one level up, outside what is being packed.
    zip.args = {"-c", "cd '" + src.string() + "' && zip -qr ../tools.zip cmdline-tools"};
    zip.in = zip.out = zip.err = child_process::Stdio::Null;
    auto z = child_process::spawn(zip);
    ASSERT_TRUE(z);
    // Waiting for zip to exit comes before reading its output; an earlier read could pick up a
    // partial archive.
    ASSERT_EQ(child_process::reap(z->pid), 0);
    archive_ = testing::read_file(data_.root() / "tools.zip");
  }
  void configure(const std::string& sha) {
    touch(data_.data() / "user" / "settings" / "android_sdk.json",
          json{{"cmdline_tools_url", server_.base_url() + "/tools.zip"}, {"cmdline_tools_sha256", sha}}.dump());
  }
  // Computed on each run, not fixed in the test: a zip stores file times, so the bytes differ from
  // one run to the next.
  std::string digest_hex() {
    std::string hex;
    for (std::uint8_t b : crypto::sha256(archive_)) hex += fmt::format("{:02x}", b);
    return hex;
  }
  Result<json> run(const std::vector<std::string>& packages) {
    // Each call gets a job of its own, so no state of an earlier one carries over.
    auto job = jobs::job_registry().start("test", nullptr);
    return sdk_bootstrap_reported(packages, [&](std::string_view phase, std::string_view detail, auto done, auto total) {
      // One line per report, as phase|detail|done|total, with "-" for a figure that is not given.
      // The same callback releases a held install once a figure above 0 arrives.
      reports_.push_back(fmt::format("{}|{}|{}|{}", phase, detail, done ? std::to_string(*done) : "-",
                                     total ? std::to_string(*total) : "-"));
      // A figure read from sdkmanager's output (the report before it starts says 0).
      if (done && *done > 0) touch(fs::path(handshake_.string() + ".seen"));
    }, job);
  }
  // The next install waits after its first figure until that figure has been reported.
  void hold_install_until_its_progress_is_reported() { touch(fs::path(handshake_.string() + ".hold")); }
  testing::TempDataDir data_;
  // Built from data_, so it has to be declared after it.
  const fs::path handshake_ = data_.root() / "progress";
  std::string archive_;
  // The archive is read when a request comes in, not when the server is built, so it serves what
  // SetUp stored later. Being declared after archive_, the server is also destroyed before it.
  testing::LoopbackHttpServer server_{[this](const testing::RecordedRequest& r) { return testing::Reply::file(r, archive_); }};
  std::vector<std::string> reports_;
};

TEST_F(Bootstrap, FetchesChecksUnpacksAndInstalls) {
  configure(digest_hex());
  // Has to come before run(). Without the hold, 45% and 100% could arrive in one chunk, where the
  // last figure wins, and the 45 expected below would never be reported.
  hold_install_until_its_progress_is_reported();
  auto r = run({"platforms;android-34"});
  ASSERT_TRUE(r) << r.error();
  const fs::path root = data_.data() / "toolchains" / "android-sdk";
  EXPECT_EQ((*r)["downloaded_cmdline_tools"], true);
  EXPECT_EQ((*r)["licenses_accepted"], true);
  EXPECT_EQ((*r)["installed"], json::array({"platforms;android-34"}));
  EXPECT_EQ((*r)["already_installed"], json::array());
  EXPECT_TRUE(fs::is_directory(root / "platforms" / "android-34"));
  // Neither the unpacking folder nor the downloaded zip may be left behind after a success.
  EXPECT_FALSE(fs::exists(root / ".cmdline-tools-staging"));
  EXPECT_FALSE(fs::exists(root / "cmdline-tools-11076708.zip"));
  ASSERT_GE(reports_.size(), 3u);
  EXPECT_EQ(reports_.front(), "provisioning_emulator|downloading the Android cmdline-tools|-|-");
  EXPECT_NE(std::find(reports_.begin(), reports_.end(), "downloading_system_image|installing platforms;android-34|45|100"),
            reports_.end());
  EXPECT_EQ(server_.requests().at(0).header("user-agent"), "Quillmere");

  // Everything there now: an answer at once, without a report.
  reports_.clear();
  auto again = run({"platforms;android-34"});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["already_installed"], json::array({"platforms;android-34"}));
  EXPECT_TRUE(reports_.empty());

  // The tools are already unpacked and the script removed its hold file in the first install, so
  // this goes straight to the failing package. The message carries the arguments, the exit code 3
  // and the script's error output with its line break.
  auto failing = run({"bad"});
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "sdkmanager [\"--install\", \"bad\"] failed (exit Some(3)):\nno such package: bad\n");
}

TEST_F(Bootstrap, AnArchiveOfAnotherDigestIsNeverUnpacked) {
  configure(std::string(64, '0'));
  auto r = run({"platforms;android-34"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("failed its check, so nothing in it was run"), std::string::npos) << r.error();
  // The tools folder is missing altogether, so the digest is compared before anything is put in
  // place.
  EXPECT_FALSE(fs::exists(data_.data() / "toolchains" / "android-sdk" / "cmdline-tools"));
}

TEST_F(Bootstrap, RefusesWithoutAPinnedDigestAndOptionLikeIds) {
  auto unset = run({"platforms;android-34"});
  ASSERT_FALSE(unset);
  EXPECT_NE(unset.error().find("not configured"), std::string::npos);
  // The refusal comes before any download, not after a wasted one.
  EXPECT_TRUE(server_.requests().empty());
  // With valid settings in place, the next refusal can only come from the package id.
  configure(digest_hex());
  // An id starting with dashes would reach sdkmanager's command line as an option. One such id
  // rejects the whole request, including the good one before it, and again no request is sent.
  auto option = run({"platforms;android-34", "--sdk_root=/elsewhere"});
  ASSERT_FALSE(option);
  EXPECT_NE(option.error().find("refusing the package id `--sdk_root=/elsewhere`"), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());
}

// A cancel of the job while the SDK manager works ends the bootstrap at once with the cancel's
// text, and nothing the SDK manager started keeps running.
TEST_F(Bootstrap, ACancelStopsTheSdkManagerAndWhatItStarted) {
  configure(digest_hex());
  // With the tools unpacked and the licences accepted here, the second bootstrap gets to its
  // install quickly.
  ASSERT_TRUE(run({"platforms;android-34"}));  // the tools are in place
  const fs::path marker = data_.data() / "toolchains" / "android-sdk" / "slow.pid";
  auto job = jobs::job_registry().start("test", nullptr);
  const std::string id = job.id();
  // Written by the worker and read only after join(), so it needs no lock.
  std::optional<Result<json>> result;
  std::thread worker([&] { result = sdk_bootstrap_reported({"slow"}, [](auto...) {}, job); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(marker)) << "the stand-in never started its install";
  // The shell creates the file before echo writes the process id into it. Without this pause the
  // read could find it empty, and std::stoi would throw.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // This is the sleep started by the script, a grandchild of the bootstrap, so killing the script
  // alone would leave it running.
  const pid_t sleeper = std::stoi(testing::read_file(marker));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(jobs::job_registry().cancel(id));
  worker.join();
  // The sleep lasts 30 seconds, so ending within 3 shows that the bootstrap did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3)) << "the cancel took " << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count() << " ms";
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "the SDK bootstrap was cancelled");
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 sends nothing and only asks whether the process exists. A killed process can still
    // be found until it has been reaped, hence up to 100 tries 20 ms apart, about two seconds.
    gone = ::kill(sleeper, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the SDK manager's own child outlived the cancel";
}

TEST_F(Bootstrap, ThePreviewDeviceIsMadeOnceWithTheChosenFlavour) {
  configure(digest_hex());
  // The flavour comes from the editor settings and becomes the third part of the image id checked
  // below.
  touch(data_.data() / "editor_settings.json", R"({"devicePreviewFlavor": "google_apis"})");
  auto job = jobs::job_registry().start("test", nullptr);
  auto r = sdk_bootstrap_avd_reported(34, [&](std::string_view phase, auto, auto, auto) { reports_.emplace_back(phase); }, job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["image"], "system-images;android-34;google_apis;x86_64");
  EXPECT_EQ((*r)["avd_created"], true);
  EXPECT_EQ((*r)["installed"], json::array({"platform-tools", "emulator", "system-images;android-34;google_apis;x86_64"}));
  EXPECT_EQ(reports_.back(), "creating_avd");
  const fs::path avd = *preview_avd_dir();
  EXPECT_EQ(avd, data_.data() / "toolchains" / "android-user" / "avd" / "quillmere-preview.avd");
  EXPECT_EQ(avd_image_flavor(testing::read_file(avd / "config.ini")), "google_apis");

  auto again = sdk_bootstrap_avd_reported(34, [](auto...) {}, job);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["avd_created"], false);
  // The emulator is not in this list, as its folder was never made; the platform tools and the
  // image have theirs. The device itself is kept because its flavour still matches.
  EXPECT_EQ((*again)["already_installed"], json::array({"platform-tools", "system-images;android-34;google_apis;x86_64"}));
}

TEST(PreviewDevice, FlavourVerdictAndRemoval) {
  struct Case {
    std::string config;
    std::optional<std::string> flavor;
  };
  // The flavour is the third part of the image path. Slashes or semicolons may separate the parts
  // and spaces may surround the key and the value, but a path of two parts or a line without "="
  // gives nothing.
  const Case cases[] = {
      {"hw.ram=2\n image.sysdir.1 = system-images/android-36/google_apis/x86_64/\n", "google_apis"},
      {"image.sysdir.1=system-images;android-34;default;x86_64", "default"},
      {"image.sysdir.1=system-images/android-34", std::nullopt},
      {"image.sysdir.1 system-images/a/b", std::nullopt},
      {"hw.ram=2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(avd_image_flavor(c.config), c.flavor) << c.config;
  // An unreadable flavour gives the true value and a matching one the false value, so a caller
  // must not take true to mean a match.
  EXPECT_TRUE(avd_reuse_verdict(std::nullopt, "default"));
  EXPECT_FALSE(avd_reuse_verdict("default", "default"));
  // The spelling has to match exactly: other capitals fall back to "default" instead of failing,
  // and the settings file below is treated the same way.
  EXPECT_EQ(image_tag_for_flavor("Google_APIs"), "default");

  testing::TempDataDir data;
  EXPECT_EQ(preview_image_flavor(), "default");
  touch(data.data() / "editor_settings.json", R"({"devicePreviewFlavor": "GOOGLE_APIS"})");
  EXPECT_EQ(preview_image_flavor(), "default");

  testing::TempDir home;
  touch(home.path() / "mine.avd" / "config.ini");
  // Only the program's own device may be removed. Any other name is an error, and its folder stays
  // as it was.
  auto refused = recreate_engine_avd(home.path(), "mine");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("user AVDs are never touched"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.path() / "mine.avd"));
  // Nothing there to remove is a success with the value false, not an error.
  EXPECT_EQ(recreate_engine_avd(home.path(), "quillmere-preview"), false);
  // A leftover .ini without its .avd folder still counts as something to remove, so the result is
  // true and the file goes.
  touch(home.path() / "quillmere-preview.ini");
  EXPECT_EQ(recreate_engine_avd(home.path(), "quillmere-preview"), true);
  EXPECT_FALSE(fs::exists(home.path() / "quillmere-preview.ini"));
}

}  // namespace
}  // namespace quillmere::toolchain_sdk_bootstrap
