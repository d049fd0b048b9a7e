/*
 * Runs the install, check, status, cancel and removal of the speech bundle against a loopback HTTP
 * host, with real files in a temporary data directory. BundleHost builds a small archive, serves
 * it and hands out a pin whose digest and size match those bytes, so an install can pass
 * verification without the network. The tests judge a call by three things together: the states
 * its report callback collects in Events, the files left on disk, and the number of requests the
 * host recorded, which tells a download from work done locally. The second half drives the same
 * fixture through the command functions, including an install held open on another thread.
 */
#include "moss_fork/provision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/digest.h"
#include "moss_fork/bundle_archive.h"
#include "moss_fork/commands.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::moss_fork {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::Member;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::read_file;
using quillmere::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Event = std::tuple<std::string, std::string, std::optional<int>>;

// The status events a call reports, in order.
struct Events {
  // Guards `seen` in the callback and in states(). Tests that read `seen` directly do so only
  // after the reporting call has returned.
  std::mutex m;
  std::vector<Event> seen;
  local_runtime::StatusReport report() {
    // The callback holds `this`, so an Events must outlive every call given its report. The fourth
    // argument is dropped, as no test compares it.
    return [this](std::string_view id, std::string_view state, std::optional<std::uint8_t> progress, std::optional<std::uint16_t>) {
      std::lock_guard lock(m);
      // The progress is widened to int but keeps its absence: no progress stays nullopt and is not
      // turned into 0, which lets a test tell "0 percent" from "none given".
      seen.emplace_back(std::string(id), std::string(state), progress ? std::optional<int>(*progress) : std::nullopt);
    };
  }
  // Copies the states out under the lock, so a matcher works on a list that no late event can
  // change.
  std::vector<std::string> states() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (auto& e : seen) out.push_back(std::get<1>(e));
    return out;
  }
};

// A bundle archive and a loopback host serving it (a fault on the first request when asked).
class BundleHost {
 public:
  // The archive is written to `scratch` and then read back whole. From there on the bytes in
  // memory are what is hashed, measured and served. With `with_codec` false the bundle lacks both
  // decoder files.
  explicit BundleHost(const fs::path& scratch, bool with_codec = true) {
    std::vector<Member> members = {
        {Member::kDir, "bundle", "", 0755},
        {Member::kFile, "bundle/bin/llama-moss-tts-realtime", "#!/bin/sh\necho realtime\n", 0755},
        {Member::kFile, "bundle/bin/llama-moss-tts", "#!/bin/sh\n", 0644},
        {Member::kFile, "bundle/lib/libspeech.so", std::string(200000, 'x'), 0644}};
    if (with_codec) {
      members.push_back({Member::kFile, "bundle/codec/decoder.onnx", "graph", 0644});
      members.push_back({Member::kFile, "bundle/codec/decoder.data", "weights", 0644});
    }
    const fs::path file = scratch / "bundle.tar.zst";
    quillmere::testing::write_archive(file, members);
    archive_ = read_file(file);
  }
  // Starts from the built-in CPU pin so that version and asset name stay the real ones, then
  // replaces the three values that depend on the served bytes. Digest and size must come from the
  // same archive_ that answer() sends, or verification would refuse the download.
  MarrowickPin pin() const {
    MarrowickPin p = builtin_marrowick_pin(MarrowickPinId::kCpu);
    p.url = server_.base_url() + "/marrowick/" + p.version + "/" + p.asset;
    p.sha256 = crypto::hex_lower(crypto::sha256(archive_));
    p.size = archive_.size();
    return p;
  }
  // Arms a fault for one request; answer() clears it when it is used, so a retry is served in
  // full.
  void cut_first_request() { cut_first_ = true; }
  // The first request gets its headers, then nothing until the client goes away.
  void stall_first_request() { stall_first_ = true; }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  const std::string& archive() const { return archive_; }

 private:
  // exchange(false) reads and clears a flag in one step, so one arming spoils one request even
  // when several arrive together. The stall is looked at first: with both armed, the first request
  // stalls and the second is cut.
  Reply answer(const RecordedRequest& r) {
    if (stall_first_.exchange(false)) {
      Reply stalled = Reply::file(r, archive_);
      stalled.fault = Reply::Fault::kStallAfterHeaders;
      return stalled;
    }
    if (cut_first_.exchange(false)) {
      Reply cut = Reply::file(r, archive_);
      // Sends half the bytes while announcing the full length, so the client can tell that the
      // body is short. An archive of 1000 bytes would be announced as 1000 and break off after
      // 500.
      cut.pieces = {{std::chrono::milliseconds(0), archive_.substr(0, archive_.size() / 2)}};
      cut.announced_length = archive_.size();
      cut.fault = Reply::Fault::kCloseMidBody;
      return cut;
    }
    return Reply::file(r, archive_);
  }
  std::string archive_;
  // Atomic because the test sets the flags while requests are answered on the server's side,
  // outside the test's own thread.
  std::atomic<bool> cut_first_{false};
  std::atomic<bool> stall_first_{false};
  // Declared last on purpose of order: the handler uses archive_ and both flags, so they must
  // exist before the server starts and be destroyed after it stops. The archive is still empty at
  // that moment, which does no harm because nobody knows the address until pin() is called.
  LoopbackHttpServer server_{[this](const RecordedRequest& r) { return answer(r); }};
};

class Provisioning : public ::testing::Test {
 protected:
  quillmere::testing::TempDataDir home_;
  Events events_;
  // Every call makes new options, but their report writes to the one events_ of the fixture, so
  // the states of several installs in a test pile up there. A test that needs an exact list brings
  // its own Events.
  InstallOptions options() { return InstallOptions{.job = nullptr, .report = events_.report(), .free_space = {}, .ca_file = {}}; }
};

TEST_F(Provisioning, AnInstallUnpacksAndMarksTheBundleAndASessionThenFindsItCurrent) {
  BundleHost host(home_.root());
  const MarrowickPin pin = host.pin();
  auto home = install_moss_fork_in(home_.located(), pin, options());
  ASSERT_TRUE(home) << home.error();
  // The directory name joins the pin's version and variant: 2.1.1 and cpu give "2.1.1-cpu", so
  // each version and variant has a directory of its own.
  const fs::path dir = home_.data() / "runtimes/marrowick/2.1.1-cpu";
  EXPECT_EQ(home->tool, dir / "bundle/bin/llama-moss-tts-realtime");
  EXPECT_EQ(home->codec_dir, dir / "bundle/codec");
  EXPECT_TRUE(fs::status(dir / "bundle/bin/llama-moss-tts").permissions() != fs::perms::none);
  EXPECT_FALSE(fs::exists(dir / pin.asset));  // removed once unpacked
  const auto manifest = nlohmann::json::parse(read_file(dir / "marrowick-manifest.json"));
  EXPECT_EQ(manifest["kind"], "marrowick");
  EXPECT_EQ(manifest["archive_sha256"], pin.sha256);
  EXPECT_EQ(manifest["archive_size"], pin.size);
  std::vector<std::string> keys;
  for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
  // The first and last states are fixed, while the number of progress reports between them is not,
  // hence a search for "provisioning" instead of an exact list.
  EXPECT_EQ(events_.states().front(), "downloading");
  // Compares an optional with 0, so a first event without any progress would fail here too.
  EXPECT_EQ(std::get<2>(events_.seen.front()), 0);
  EXPECT_THAT(events_.states(), ::testing::Contains("provisioning"));
  EXPECT_EQ(events_.states().back(), "ready");
  for (auto& e : events_.seen) EXPECT_EQ(std::get<0>(e), "marrowick");

  // A session's check: current, only "ready", no request.
  Events session;
  ASSERT_TRUE(ensure_moss_fork_in(home_.located(), pin, session.report()));
  EXPECT_THAT(session.states(), ElementsAre("ready"));
  // Still the single request of the install above; the count would be 2 had the session's check
  // gone to the host.
  EXPECT_EQ(host.requests().size(), 1u);

  // A changed program or a missing codec half is no longer current, and a session then never
  // downloads: it says the bundle is not installed.
  write_file(dir / "bundle/bin/llama-moss-tts-realtime", "#!/bin/sh\necho changed\n");
  // The manifest on disk is untouched here. The check fails because the program's bytes no longer
  // match the digest recorded at install time.
  EXPECT_FALSE(marrowick_is_current_in(dir, pin));
  Events again;
  EXPECT_EQ(ensure_moss_fork_in(home_.located(), pin, again.report()).error(),
            "local_runtime: the realtime speech bundle 2.1.1 (cpu) is not installed \u2014 install it from Settings \u2192 Voice");
  EXPECT_THAT(again.states(), ElementsAre("absent"));
  EXPECT_EQ(host.requests().size(), 1u);
  // The archive was deleted after the first unpacking, so this repair has to fetch it again; an
  // install replaces a damaged bundle without a removal first.
  ASSERT_TRUE(install_moss_fork_in(home_.located(), pin, options()));
  EXPECT_TRUE(marrowick_is_current_in(dir, pin));
  // Half of the codec pair is enough to fail the check, although the program and the manifest are
  // intact again.
  fs::remove(dir / "bundle/codec/decoder.data");
  EXPECT_FALSE(marrowick_is_current_in(dir, pin));
}

TEST_F(Provisioning, AManifestThatDoesNotMatchThePinIsNotCurrent) {
  BundleHost host(home_.root());
  const MarrowickPin pin = host.pin();
  ASSERT_TRUE(install_moss_fork_in(home_.located(), pin, options()));
  const fs::path dir = marrowick_dir_in(home_.located(), pin);
  const std::string good = read_file(dir / "marrowick-manifest.json");
  const auto m = nlohmann::json::parse(good);
  // Changes or adds one key in a copy of the good manifest, so a refusal can only come from that
  // key.
  auto with = [&](const char* key, nlohmann::json value) {
    auto copy = m;
    copy[key] = value;
    return copy.dump();
  };
  const std::string tool = m["tool_sha256"];
  // Each text must be refused on its own: a wrong value, a number given as a string, text that is
  // no JSON, a repeated key, and an array one value short. None may throw out of the check, since
  // a damaged manifest just means "not current".
  const std::string cases[] = {
      with("kind", "other"), with("version", "2.1.0"), with("archive_sha256", std::string(64, 'a')),
      with("archive_size", 1), with("archive_size", "1"), "not json",
      R"({"kind": "marrowick", "kind": "marrowick"})",
      nlohmann::json::array({"marrowick", pin.version, pin.sha256, pin.size, tool}).dump(),  // five values
  };
  for (const auto& text : cases) {
    write_file(dir / "marrowick-manifest.json", text);
    EXPECT_FALSE(marrowick_is_current_in(dir, pin)) << text;
  }
  // The six values as an array, and unknown keys, are fine.
  write_file(dir / "marrowick-manifest.json",
             nlohmann::json::array({"marrowick", pin.version, pin.sha256, pin.size, tool, 5}).dump());
  // The array form is read by position: kind, version, archive digest, archive size, program
  // digest, then a sixth value. Dropping that sixth value is what made the five-value case above
  // fail.
  EXPECT_TRUE(marrowick_is_current_in(dir, pin));
  write_file(dir / "marrowick-manifest.json", with("later", true));
  EXPECT_TRUE(marrowick_is_current_in(dir, pin));
}

TEST_F(Provisioning, UnpublishedPinsAndTooLittleSpaceStopBeforeAnyDownload) {
  BundleHost host(home_.root());
  // Two ways to be unpublished: the built-in pin as it stands, and the host's otherwise complete
  // pin with its size set to 0. The second shows that a zero size alone is enough.
  for (auto unpublished : {builtin_marrowick_pin(MarrowickPinId::kCpu), [&] {
         auto p = host.pin();
         p.size = 0;
         return p;
       }()}) {
    Events e;
    // Separate events for each round, since ElementsAre wants exactly one "absent" and the
    // fixture's list would grow to two.
    InstallOptions o = options();
    o.report = e.report();
    EXPECT_THAT(install_moss_fork_in(home_.located(), unpublished, o).error(),
                StartsWith("local_runtime: the Marrowick pin constants are unpublished"));
    EXPECT_THAT(e.states(), ElementsAre("absent"));
  }
  // The refusal comes before any directory is made, not just before the download.
  EXPECT_FALSE(fs::exists(home_.data() / "runtimes"));

  InstallOptions tight = options();
  // Claims 100 free bytes for any path. The install asks for twice the archive's size, so an
  // archive of 400 bytes would need 800 and be refused.
  tight.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(100); };
  const MarrowickPin pin = host.pin();
  EXPECT_EQ(install_moss_fork_in(home_.located(), pin, tight).error(),
            fmt::format("local_runtime: not enough free space for the realtime speech bundle in {} ({} bytes needed, 100 free)",
                        marrowick_dir_in(home_.located(), pin).string(), 2 * pin.size));
  // Covers all three refusals above, as they share this host.
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(Provisioning, ACancelledInstallStopsAndAnInterruptedOneResumes) {
  BundleHost host(home_.root());
  const MarrowickPin pin = host.pin();
  jobs::Job job = jobs::job_registry().start("marrowick_install", nullptr);
  // Cancelled before the install is called, so the install has to notice a request to stop that
  // was made earlier, not only one that arrives during the transfer.
  ASSERT_TRUE(jobs::job_registry().cancel(job.id()));
  InstallOptions cancelled = options();
  cancelled.job = &job;
  EXPECT_EQ(install_moss_fork_in(home_.located(), pin, cancelled).error(), "marrowick download was cancelled");
  const fs::path dir = marrowick_dir_in(home_.located(), pin);
  EXPECT_FALSE(marrowick_is_current_in(dir, pin));

  // Armed only now, so the cancelled attempt cannot use up the one fault.
  host.cut_first_request();
  auto cut = install_moss_fork_in(home_.located(), pin, options());
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), StartsWith("marrowick download interrupted: "));
  ASSERT_TRUE(fs::exists(dir / (pin.asset + ".partial")));
  // How much of the half reached the disk depends on timing, so the size is measured here and the
  // expected range is built from it: 500 bytes kept must lead to "bytes=500-".
  const auto kept = fs::file_size(dir / (pin.asset + ".partial"));
  EXPECT_GT(kept, 0u);
  // Another attempt's leftovers are swept, the archive's own partial file is resumed.
  write_file(dir / "old.tmp", "x");
  ASSERT_TRUE(install_moss_fork_in(home_.located(), pin, options()));
  EXPECT_FALSE(fs::exists(dir / "old.tmp"));
  const auto last = host.requests().back();
  EXPECT_EQ(last.header("range"), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(Provisioning, OneInstallAtATimeAndAVerifiedArchiveIsUnpackedWithoutADownload) {
  BundleHost host(home_.root());
  const MarrowickPin pin = host.pin();
  std::vector<std::thread> installs;
  std::vector<bool> ok(3);
  for (int i = 0; i < 3; ++i) installs.emplace_back([&, i] { ok[i] = install_moss_fork_in(home_.located(), pin, options()).has_value(); });
  for (auto& t : installs) t.join();
  EXPECT_THAT(ok, ElementsAre(true, true, true));
  // Three successes but one request: the installs that did not download found the finished bundle
  // and accepted it.
  EXPECT_EQ(host.requests().size(), 1u);

  quillmere::testing::TempDataDir other;
  const fs::path dir = marrowick_dir_in(other.located(), pin);
  // Puts the archive where an install keeps it before unpacking, in a data directory that has no
  // bundle yet. Its digest matches the pin, so even a session, which may not download, can finish
  // from here; "downloading" is missing from the states for that reason.
  write_file(dir / pin.asset, host.archive());
  Events e;
  ASSERT_TRUE(ensure_moss_fork_in(other.located(), pin, e.report()));
  EXPECT_THAT(e.states(), ElementsAre("provisioning", "ready"));
  EXPECT_EQ(host.requests().size(), 1u);
  // A directory is worked out from the pin's version and variant alone, so it can be asked for
  // without an install.
  EXPECT_EQ(marrowick_dir_in(other.located(), builtin_marrowick_pin(MarrowickPinId::kCuda12)),
            other.data() / "runtimes/marrowick/2.1.0-cuda12");
}

}  // namespace
}  // namespace quillmere::moss_fork

namespace quillmere::moss_fork {
namespace {

// What Settings → Voice asks of the bundle: its state, the install, its cancel and the removal.
class BundleCommands : public Provisioning {};

TEST_F(BundleCommands, StatusFollowsAnInstallAndARemovalThatLeavesOtherVersions) {
  BundleHost host(home_.root());
  const MarrowickPin pin = host.pin();
  auto status = marrowick_status_in(home_.located(), pin);
  // Compares the whole object, so a key added to or dropped from the status breaks this test as
  // well as a wrong value.
  EXPECT_EQ(status, (nlohmann::json{{"version", "2.1.1"}, {"variant", "cpu"}, {"published", true}, {"installed", false},
                                    {"installing", false}, {"size_bytes", pin.size}, {"partial_bytes", 0}}));

  auto installed = marrowick_install_in(home_.located(), pin, nullptr, options());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, (nlohmann::json{{"installed", true}}));
  EXPECT_EQ(marrowick_status_in(home_.located(), pin)["installed"], true);

  // A sibling directory under the same parent. The removal must take "2.1.1-cpu" only; deleting
  // the parent would lose this file.
  const fs::path other = home_.data() / "runtimes/marrowick/2.1.0-cuda12/bundle";
  write_file(other / "keep", "other version");
  ASSERT_TRUE(marrowick_uninstall_in(home_.located(), pin));
  EXPECT_FALSE(fs::exists(marrowick_dir_in(home_.located(), pin)));
  EXPECT_EQ(read_file(other / "keep"), "other version");
  EXPECT_EQ(marrowick_status_in(home_.located(), pin)["installed"], false);
  // Removing what is not there is no error.
  EXPECT_TRUE(marrowick_uninstall_in(home_.located(), pin));
  // A pin this build has no digest for says so, and nothing is made.
  const auto unpublished = marrowick_status_in(home_.located(), builtin_marrowick_pin(MarrowickPinId::kCpu));
  EXPECT_EQ(unpublished["published"], false);
  EXPECT_EQ(unpublished["installed"], false);
}

// The status reads the realtime program whole only when it changed since it was last read, and
// still sees every change: a rewrite (of the same size, its times set back), another file put in
// its place, a removal.
TEST_F(BundleCommands, StatusReadsTheProgramOnlyWhenItChangedAndSeesEveryChange) {
  BundleHost host(home_.root());
  const MarrowickPin pin = host.pin();
  ASSERT_TRUE(marrowick_install_in(home_.located(), pin, nullptr, options()));
  const fs::path dir = marrowick_dir_in(home_.located(), pin);
  const fs::path program = dir / "bundle/bin/llama-moss-tts-realtime";
  const std::string original = read_file(program);
  auto installed = [&] { return marrowick_status_in(home_.located(), pin)["installed"].get<bool>(); };
  // Whether `ask` opened the program.
  auto opens_program = [&](auto ask) {
    // Watches for opens only, so a stat of the program does not count. Non-blocking matters: when
    // nothing was opened, the read below returns at once with an error where it would otherwise
    // wait forever. The watch is made anew for each question because it follows the file itself,
    // not its name.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(watch, program.c_str(), IN_OPEN), 0);
    ask();
    char events[4096];
    const bool opened = ::read(watch, events, sizeof events) > 0;
    ::close(watch);
    return opened;
  };
  // The times of a file written this very tick could stay the same through a rewrite, so a record
  // is trusted only once the program's last change is a second old.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Asked after the wait, so what the status records here is old enough to be trusted by the next
  // question.
  EXPECT_TRUE(installed());
  EXPECT_FALSE(opens_program([&] { EXPECT_TRUE(installed()); })) << "an unchanged program is not read again";
  EXPECT_TRUE(opens_program([&] { EXPECT_TRUE(marrowick_is_current_in(dir, pin)); })) << "a session's check still reads it";

  // The times as the install left them, taken once before the first change and reused by each case
  // that sets times back.
  struct stat before {};
  ASSERT_EQ(::stat(program.c_str(), &before), 0);
  auto times_set_back = [&](const fs::path& file) {
    // Access time first, then modification time, as utimensat expects. The inode's change time
    // cannot be set this way and moves with the call itself, so it still gives the rewrite away.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  struct Case {
    const char* change;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"rewritten in place, same size, times set back",
       [&] {
         std::string same = original;
         same.back() = 'X';
         // Opened without truncation and written from offset 0, so the inode and the size stay the
         // same: 24 bytes before and after, with only the final newline turned into 'X'.
         const int fd = ::open(program.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, same.data(), same.size(), 0), static_cast<ssize_t>(same.size()));
         ::close(fd);
         times_set_back(program);
       }},
      {"rewritten, longer", [&] { write_file(program, original + "# more\n"); }},
      {"another file in its place, times set back",
       [&] {
         const fs::path other = program.string() + ".new";
         // As many bytes as the original, with the same times once set back, but in another inode.
         // The rename then swaps it in under the program's name.
         write_file(other, std::string(original.size(), '#'));
         times_set_back(other);
         fs::rename(other, program);
       }},
      {"removed", [&] { fs::remove(program); }},
  };
  for (const Case& c : cases) {
    c.make();
    // Only the first round meets a record that is old enough to trust; the later ones change a
    // program written moments earlier.
    EXPECT_FALSE(installed()) << c.change;
    // The same bytes back make it installed again.
    write_file(program, original);
    EXPECT_TRUE(installed()) << c.change;
  }
}

TEST_F(BundleCommands, WhileAnInstallRunsASecondAndARemovalAreRefusedAndCancelStopsIt) {
  BundleHost host(home_.root());
  // The stall is spent on the first request, so the install at the end of this test is served
  // normally.
  host.stall_first_request();
  const MarrowickPin pin = host.pin();
  EXPECT_FALSE(marrowick_cancel_install());  // nothing runs yet
  // Starts as a failure, so a value in it can only come from the install. The other thread writes
  // it, and it is read only after the join.
  Result<nlohmann::json> first = fail(std::string("not run"));
  std::thread running([&] { first = marrowick_install_in(home_.located(), pin, nullptr, options()); });
  // The install is under way once its request has reached the host (which then holds it).
  for (int i = 0; i < 1200 && host.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above gives up after 1200 rounds of 50 ms, about a minute. From here until the
  // cancel, the install is known to be inside its download.
  ASSERT_EQ(host.requests().size(), 1u);

  EXPECT_EQ(marrowick_status_in(home_.located(), pin)["installing"], true);
  EXPECT_EQ(marrowick_install_in(home_.located(), pin, nullptr, options()).error(), kAlreadyInstalling);
  EXPECT_EQ(marrowick_uninstall_in(home_.located(), pin).error(), kRemoveWhileInstalling);
  // True because an install was there to stop; the same call returned false before one ran.
  EXPECT_TRUE(marrowick_cancel_install());
  running.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "marrowick download was cancelled");
  EXPECT_EQ(marrowick_status_in(home_.located(), pin)["installing"], false);
  // The refused second install sent nothing, and the cancelled one did not try again.
  EXPECT_EQ(host.requests().size(), 1u);

  // Once it has ended a new install runs.
  ASSERT_TRUE(marrowick_install_in(home_.located(), pin, nullptr, options()));
}

}  // namespace
}  // namespace quillmere::moss_fork
