// The choice of where a preview runs: the device table adb prints, the memory verdict, the pick by
// source and KVM, the attach to a running emulator and the serial a fresh boot added.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "android_adb/adb.h"
#include "device_preview/devices.h"
#include "device_preview/emulator.h"
#include "device_preview/progress.h"
#include "device_preview/verdicts.h"
#include "support/temp_dir.h"

namespace quillmere::device_preview {
namespace {

// The table mixes four rows to keep with four lines to drop: the heading, the daemon notice, a
// serial with no state after it, and a blank line. The first row ends in \r\n to cover adb's
// carriage returns, and the last has a model key with nothing after the colon.
constexpr const char* kTable =
    "List of devices attached\n"
    "R58M123ABC             device usb:1-2 product:a52 model:SM_A525F device:a52 transport_id:3\r\n"
    "emulator-5554          device product:sdk_gphone64 model:sdk_gphone64_x86_64 transport_id:1\n"
    "* daemon started successfully\n"
    "0123456789 unauthorized usb:1-1 transport_id:2\n"
    "lonely\n"
    "X1 device model:\n"
    "\n";

TEST(DeviceTable, ParsesRowsAndSkipsNoise) {
  auto rows = parse_devices_output(kTable);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].serial, "R58M123ABC");
  EXPECT_EQ(rows[0].model, "SM_A525F");
  EXPECT_FALSE(rows[0].is_emulator);
  EXPECT_EQ(rows[1].model, "sdk_gphone64_x86_64");
  EXPECT_TRUE(rows[1].is_emulator);
  EXPECT_EQ(rows[2].state, "unauthorized");
  // An empty value after "model:" is kept as an empty string, distinct from nullopt for a row
  // without the key.
  EXPECT_EQ(rows[3].model, std::optional<std::string>(""));
}

// A default probe counts as KVM being usable. The failure text matters because select_device must
// pass it on word for word in the cases below.
AvdProbe probe_with(bool kvm) {
  AvdProbe p;
  if (!kvm) p.kvm_host = fail("KVM is not accessible at /dev/kvm (No such file or directory)");
  return p;
}

// The higher serial comes first, so picking the first row instead of the lowest serial would give
// ZX1 and fail.
std::vector<DeviceRow> usb_rows() { return {{"ZX1", "device", {}, false}, {"AB2", "device", {}, false}}; }

// Flattens a pick or its error into one string so that the case table can compare every outcome
// the same way; an AVD pick without a name reads "avd -".
std::string describe(const Result<DevicePick>& p) {
  if (!p) return "error: " + p.error();
  if (auto* u = std::get_if<UsbPick>(&*p)) return "usb " + u->serial;
  auto& a = std::get<AvdPick>(*p);
  return "avd " + a.name.value_or("-");
}

TEST(SelectDevice, BySourceKvmAndMemory) {
  struct Case {
    const char* what;
    PreviewSource source;
    bool kvm;
    bool usb;
    bool allowed;
    std::string want;
  } cases[] = {
      {"usb picks the lowest serial", SourceUsb{}, true, true, true, "usb AB2"},
      {"auto, kvm, memory: avd even with usb", SourceAuto{}, true, true, true, "avd -"},
      {"auto, low memory: usb", SourceAuto{}, true, true, false, "usb AB2"},
      {"auto, low memory, no usb: avd", SourceAuto{}, true, false, false, "avd -"},
      {"auto, no kvm: usb", SourceAuto{}, false, true, true, "usb AB2"},
      {"avd named", SourceAvd{"pixel"}, true, false, true, "avd pixel"},
      {"avd unnamed", SourceAvd{}, true, false, true, "avd -"},
      {"avd without kvm: the kvm text even with usb", SourceAvd{}, false, true, true,
       "error: KVM is not accessible at /dev/kvm (No such file or directory)"},
  };
  for (const Case& c : cases) {
    // Without USB the list still holds a running emulator in the device state, so only is_emulator
    // stops it from being taken for a phone.
    std::vector<DeviceRow> rows = c.usb ? usb_rows() : std::vector<DeviceRow>{{"emulator-5554", "device", {}, true}};
    EXPECT_EQ(describe(select_device(c.source, probe_with(c.kvm), rows, c.allowed)), c.want) << c.what;
  }
  // With neither track possible, the error has to give the reason for each of them.
  auto none = select_device(SourceAuto{}, probe_with(false), {}, true);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("- the AVD track: KVM is not accessible"), std::string::npos);
  EXPECT_NE(none.error().find("- the USB track: no device in the `device` state"), std::string::npos);
  // An attached phone that has not authorized this host does not count as ready, even when USB is
  // asked for explicitly.
  EXPECT_EQ(select_device(SourceUsb{}, probe_with(true), {{"0123", "unauthorized", {}, false}}, true).error().rfind("no USB device ready —", 0),
            0u);
}

TEST(Memory, AvailableAndVerdict) {
  EXPECT_EQ(mem_available_kb("MemTotal: 1 kB\nMemAvailable:   3145728 kB\n"), 3145728u);
  EXPECT_EQ(mem_available_kb("MemAvailable: lots kB\n"), std::nullopt);
  EXPECT_EQ(mem_available_kb(""), std::nullopt);
  // The key must start its line; a leading space makes the figure unknown.
  EXPECT_EQ(mem_available_kb(" MemAvailable: 1 kB\n"), std::nullopt);
  // The limit is inclusive: 2097152 kB is 2 * 1024 * 1024, exactly 2 GiB, and one kB less refuses.
  EXPECT_TRUE(auto_avd_allowed("MemAvailable: 2097152 kB"));
  EXPECT_FALSE(auto_avd_allowed("MemAvailable: 2097151 kB"));
  // An unknown figure does not block the emulator; only a known low one does.
  EXPECT_TRUE(auto_avd_allowed(""));
}

TEST(Emulators, AvdNameAttachAndNewSerial) {
  EXPECT_EQ(emu_avd_name_from_output("quillmere-preview\r\nOK\r\n"), "quillmere-preview");
  EXPECT_EQ(emu_avd_name_from_output("OK\n"), std::nullopt);
  // The acknowledgement is skipped in lower case too, and wherever it stands, so the name is found
  // on the second line.
  EXPECT_EQ(emu_avd_name_from_output("ok\nmy_avd\n"), "my_avd");

  std::vector<DeviceRow> rows = {{"emulator-5556", "device", {}, true},
                                 {"emulator-5554", "device", {}, true},
                                 {"emulator-5558", "offline", {}, true}};
  std::vector<std::string> asked;
  // The callback records each serial it is asked about. Emulators are tried in serial order, not
  // list order, so 5554 answers "a" first, 5556 then matches "b", and the search ends there.
  auto found = attachable_serial("b", rows, [&](const std::string& s) -> std::optional<std::string> {
    asked.push_back(s);
    return s == "emulator-5556" ? "b" : "a";
  });
  EXPECT_EQ(found, "emulator-5556");
  EXPECT_EQ(asked, (std::vector<std::string>{"emulator-5554", "emulator-5556"}));

  EXPECT_EQ(new_emulator_serial("emulator-5554 device\nemulator-5556 device\n", {"emulator-5554"}), "emulator-5556");
  // A serial that was not there before counts only once its state is device; while it is offline
  // there is no result yet.
  EXPECT_EQ(new_emulator_serial("emulator-5554 device\nemulator-5556 offline\n", {"emulator-5554"}), std::nullopt);
}

TEST(Boot, CompletedVerdictAndLog) {
  for (const char* yes : {"1", "1\n", " 1 "}) EXPECT_TRUE(boot_completed_verdict(yes)) << yes;
  // The whole trimmed output must equal 1, so "11" is not taken as a finished boot.
  for (const char* no : {"0", "", "11"}) EXPECT_FALSE(boot_completed_verdict(no)) << no;
  EXPECT_EQ(honest_boot_log("  \n\n "), "log capture failed: the emulator's own log is unavailable");
  // Of 5000 bytes only the last 2000 are kept, which drops every "a".
  EXPECT_EQ(honest_boot_log(std::string(3000, 'a') + std::string(2000, 'b')), std::string(2000, 'b'));
}

TEST(AvdLock, IdleHeldAndMissing) {
  testing::TempDir dir;
  const auto avd = dir.path() / "p.avd";
  std::filesystem::create_directories(avd);
  const auto lock = avd / "multiinstance.lock";
  // The lock file does not exist yet; the verdict creates it and reports the AVD as idle.
  EXPECT_TRUE(avd_lock_verdict("p", lock));
  EXPECT_TRUE(std::filesystem::exists(lock));
  int fd = ::open(lock.c_str(), O_RDWR);
  // A flock belongs to the open file description, so the one held through fd conflicts with the
  // verdict's own open even inside this process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto held = avd_lock_verdict("p", lock);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(),
            "the AVD p is already in use by a live emulator — stop it (device_preview_stop, or adb emu kill) before "
            "starting again");
  ::close(fd);
  // The directory q.avd was never created, so the lock file can be neither opened nor created, and
  // that is reported as an error rather than as idle.
  auto missing = avd_lock_verdict("q", dir.path() / "q.avd" / "multiinstance.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("the AVD `q` lock file is unreadable at ", 0), 0u);
}

TEST(Tails, CutAtWholeCharacters) {
  EXPECT_EQ(android_adb::log_tail(std::string(2000, 'x')).size(), 2000u);
  EXPECT_EQ(android_adb::log_tail("y" + std::string(2000, 'x')), std::string(2000, 'x'));
  // "é" is two bytes; the cut falls inside the first one and moves past it.
  const std::string t = "é" + std::string(1999, 'x');
  // The text is 2 + 1999 = 2001 bytes, so the last 2000 would begin with the second half of the
  // "é"; dropping that byte leaves 1999.
  EXPECT_EQ(android_adb::log_tail(t), std::string(1999, 'x'));
  // The byte 0xff can never occur in UTF-8 and becomes U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(android_adb::stderr_tail("a\xff"), "a\xEF\xBF\xBD");
}

TEST(AndroidEnv, PairsInOrder) {
  // Both user directories are derived from the first argument, with avd nested in android-user,
  // while the SDK root is passed through as given.
  auto pairs = android_adb::android_env_pairs("/d/toolchains", "/d/toolchains/android-sdk");
  EXPECT_EQ(pairs, (android_adb::EnvPairs{{"ANDROID_USER_HOME", "/d/toolchains/android-user"},
                                          {"ANDROID_AVD_HOME", "/d/toolchains/android-user/avd"},
                                          {"ANDROID_SDK_ROOT", "/d/toolchains/android-sdk"}}));
}

}  // namespace
}  // namespace quillmere::device_preview

namespace quillmere::device_preview {
namespace {

TEST(KvmVerdicts, HostDeviceAndAProgramThatIsNoEngine) {
  testing::TempDir dir;
  auto missing = kvm_verdict(dir.path() / "kvm");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(No such file or directory) — the emulator needs /dev/kvm"), std::string::npos);
  // Read access is not enough (a regular file made read-only stands in for the device).
  const auto ro = dir.path() / "ro";
  testing::write_file(ro, "");
  // Setting the permissions replaces the whole mode, so the write bits are gone.
  std::filesystem::permissions(ro, std::filesystem::perms::owner_read);
  // Root bypasses permission bits and could still open the file for writing, so the check holds
  // only for other users.
  if (::geteuid() != 0) EXPECT_FALSE(kvm_verdict(ro));
  // A test binary is not the engine: it is never started as the confined child.
  auto sandbox = kvm_sandbox_verdict();
  ASSERT_FALSE(sandbox);
  EXPECT_TRUE(sandbox.error().starts_with("unprobed: the engine binary is unresolvable: ")) << sandbox.error();
  // Names are trimmed and blank lines dropped, with the order kept.
  EXPECT_EQ(parse_avd_list("  pixel_7 \n\nquillmere-preview\n"),
            (std::vector<std::string>{"pixel_7", "quillmere-preview"}));
}

}  // namespace
}  // namespace quillmere::device_preview
