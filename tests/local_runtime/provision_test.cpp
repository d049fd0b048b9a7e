/*
 * Tests the installation of a pinned runtime by running ensure_runtime_in against a loopback
 * server that serves a small archive. Each result is judged by the files left in the runtime
 * folder, the status reports collected from the download options and the number of requests the
 * server saw. The cases cover a first install, a resumed download, an archive already at hand,
 * refusals and callers running at once. A separate test at the end checks which app handle
 * receives runtime status events.
 */
#include "local_runtime/provision.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "app/headless_app_handle.h"
#include "app/log_capture.h"
#include "crypto/digest.h"
#include "local_runtime/runtime_fixtures.h"
#include "local_runtime/tar_gz.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::Reply;
using testing::TarGz;
using testing::TempDataDir;

using testing::noise;
using testing::sha_hex;

// Holds an archive, a server for it and a pin whose digest and size are taken from it. The
// server's handler reads archive_ at each request, so a test that replaces the archive must also
// renew pin_.sha256 and pin_.size.
class ProvisionTest : public ::testing::Test {
 protected:
  ProvisionTest()
      : archive_(TarGz().file("llama-b1/llama-server", "#!/bin/sh\necho " + noise(64) + "\n", 0644)
                     .file("llama-b1/lib/libggml.so", noise(200000))
                     .bytes()),
        server_([this](const RecordedRequest& r) { return Reply::file(r, archive_); }) {
    pin_ = builtin_pin(PinId::kLlamaServerCpu);
    pin_.sha256 = sha_hex(archive_);
    pin_.size = archive_.size();
    pin_.url = server_.base_url() + "/" + pin_.asset;
  }

  // Records each report as "id state progress", with "-" where there is no progress, and leaves
  // out the port. The lock is needed because several threads may report at once in the concurrent
  // test.
  ProvisionOptions options() {
    ProvisionOptions o;
    o.download.report = [this](std::string_view id, std::string_view state, std::optional<std::uint8_t> progress,
                               std::optional<std::uint16_t>) {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::string(id) + " " + std::string(state) + " " + (progress ? std::to_string(*progress) : "-"));
    };
    return o;
  }
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  fs::path dir() const { return home_.data() / "runtimes" / "llama-server" / "b12110"; }

  TempDataDir home_;
  std::string archive_;
  // Declared after archive_, so it is destroyed first and its handler does not outlive the bytes
  // it serves.
  LoopbackHttpServer server_;
  RuntimePin pin_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

TEST_F(ProvisionTest, DownloadsUnpacksAndMarksTheRuntimeThenReturnsAtOnce) {
  testing::LogCapture log;
  auto path = ensure_runtime_in(home_.located(), pin_, options());
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, dir() / "llama-server");
  EXPECT_TRUE(fs::exists(dir() / "lib" / "libggml.so"));
  EXPECT_FALSE(fs::exists(dir() / pin_.asset));  // the archive goes once installed
  auto seen = reports();
  // The number of progress steps between 0 and 100 is not fixed, so only the first report and the
  // last two are compared.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "llama-server downloading 0");
  EXPECT_EQ(seen[seen.size() - 2], "llama-server downloading 100");
  EXPECT_EQ(seen.back(), "llama-server provisioning -");
  EXPECT_TRUE(log.contains("[SPEC_615-A][SPEC_636-D] llama-server runtime provisioned: " + path->string() +
                           " (tag b12110, hash-verified)"));
  auto manifest = RuntimeManifest::parse(testing::read_file(dir() / "runtime-manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->archive_sha256, pin_.sha256);
  // The manifest's program digest must be that of the unpacked file on disk, since later currency
  // checks compare the two.
  EXPECT_EQ(manifest->binary_sha256, sha_hex(testing::read_file(*path)));

  // Current: the same path, nothing reported, nothing fetched.
  reports_.clear();
  EXPECT_EQ(ensure_runtime_in(home_.located(), pin_, options()), *path);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(server_.requests().size(), 1u);

  // Without its manifest the runtime is installed again.
  fs::remove(dir() / "runtime-manifest.json");
  EXPECT_EQ(ensure_runtime_in(home_.located(), pin_, options()), *path);
  // A second download is expected because the first install removed its archive, leaving nothing
  // to unpack again.
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_TRUE(fs::exists(dir() / "runtime-manifest.json"));
}

TEST_F(ProvisionTest, CleansLeftoversButResumesItsOwnPartialDownload) {
  fs::create_directories(dir());
  testing::write_file(dir() / "x.partial", "stale");
  testing::write_file(dir() / "y.tmp", "stale");
  // Bears the archive's final name but has the wrong content, so it must not be unpacked in place
  // of a download.
  testing::write_file(dir() / pin_.asset, "corrupt");
  // The first 1000 bytes of the real archive, offsets 0 to 999, under the name this pin's download
  // uses. The request must therefore ask for the rest from offset 1000, while the other .partial
  // file is removed.
  testing::write_file(dir() / (pin_.asset + ".partial"), archive_.substr(0, 1000));
  ASSERT_TRUE(ensure_runtime_in(home_.located(), pin_, options()));
  for (const char* gone : {"x.partial", "y.tmp"}) EXPECT_FALSE(fs::exists(dir() / gone)) << gone;
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("range"), "bytes=1000-");
}

TEST_F(ProvisionTest, TakesAVerifiedArchiveLeftInTheFolderOrTheSeed) {
  // An archive a killed program downloaded but did not unpack: only unpacked.
  fs::create_directories(dir());
  testing::write_file(dir() / pin_.asset, archive_);
  ASSERT_TRUE(ensure_runtime_in(home_.located(), pin_, options()));
  // A single report without progress shows that no download was begun.
  EXPECT_EQ(reports(), std::vector<std::string>{"llama-server provisioning -"});
  EXPECT_TRUE(server_.requests().empty());

  // A seed that matches the pin is unpacked where it lies and kept.
  fs::remove(dir() / "runtime-manifest.json");
  reports_.clear();
  testing::TempDir seeds;
  auto seed = seeds.path() / pin_.asset;
  testing::write_file(seed, archive_);
  auto with_seed = options();
  with_seed.seed = seed;
  testing::LogCapture log;
  ASSERT_TRUE(ensure_runtime_in(home_.located(), pin_, with_seed));
  EXPECT_EQ(reports(), (std::vector<std::string>{"llama-server provisioning 0", "llama-server provisioning -"}));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(fs::exists(seed));
  EXPECT_TRUE(log.contains_prefix("[SPEC_615-A][SPEC_636-D] llama-server runtime provisioned: "));
  EXPECT_NE(log.texts().back().find(", hash-verified, bundled seed)"), std::string::npos) << log.texts().back();

  // A seed that fails its check is passed over without a report, and the archive downloaded.
  fs::remove(dir() / "runtime-manifest.json");
  reports_.clear();
  // Dropping the first byte and adding one at the end keeps the length equal to the pin's size, so
  // only the digest can tell this seed from a good one.
  testing::write_file(seed, archive_.substr(1) + "x");
  ASSERT_TRUE(ensure_runtime_in(home_.located(), pin_, with_seed));
  EXPECT_EQ(reports().front(), "llama-server downloading 0");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(ProvisionTest, RefusesWhatCannotBeVerifiedOrRun) {
  // An unset pin fails in words before anything is created or fetched.
  auto unset = builtin_pin(PinId::kLlamaServerCpu);
  auto refused = ensure_runtime_in(home_.located(), unset, options());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("local_runtime: the llama-server runtime pin b12110 (cpu) is not set"));
  EXPECT_FALSE(fs::exists(home_.data() / "runtimes"));

  // An archive without the server program at its top writes no manifest.
  archive_ = TarGz().file("llama-b1/bin/llama-server", "#!/bin/sh\n").bytes();
  // The pin is renewed to match the new archive, so its digest and size pass and the failure comes
  // from the contents: the program lies in bin, one level below where it is looked for.
  pin_.sha256 = sha_hex(archive_);
  pin_.size = archive_.size();
  auto none = ensure_runtime_in(home_.located(), pin_, options());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "llama-server extraction produced no llama-server");
  EXPECT_FALSE(fs::exists(dir() / "runtime-manifest.json"));
}

TEST_F(ProvisionTest, OneFolderIsProvisionedByOneCallerAtATime) {
  // A slow server: without the folder's lock every caller would fetch and share one partial file.
  LoopbackHttpServer slow([this](const RecordedRequest& r) {
    Reply reply = Reply::file(r, archive_);
    // Holds back the start of the reply for 200 ms, so that the other callers arrive while the
    // first download is still under way.
    reply.pieces.front().delay = std::chrono::milliseconds(200);
    return reply;
  });
  pin_.url = slow.base_url() + "/" + pin_.asset;
  std::vector<std::thread> callers;
  // One slot per thread, sized beforehand, lets the callers store their results without a lock. A
  // slot never written would still hold "not run" and fail the comparison.
  std::vector<Result<fs::path>> results(4, fail("not run"));
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] { results[i] = ensure_runtime_in(home_.located(), pin_, options()); });
  for (auto& t : callers) t.join();
  for (const auto& r : results) EXPECT_EQ(r, dir() / "llama-server");
  // One request for four successes means that the other three callers waited and then found the
  // runtime current.
  EXPECT_EQ(slow.requests().size(), 1u);
}

// The first handle noted is kept and a later one does not replace it. A status sent before any
// handle exists is lost, not queued, which is why two records are expected from three calls.
TEST(RuntimeEvents, TheFirstHandleCarriesEveryStatus) {
  RuntimeEvents events;
  events.emit_runtime_status("llama-server", "downloading", 5, std::nullopt);  // dropped: no handle yet
  auto first = std::make_shared<app::HeadlessAppHandle>();
  auto second = std::make_shared<app::HeadlessAppHandle>();
  events.note_app_handle(first);
  events.note_app_handle(second);
  events.emit_runtime_status("tiny", "ready", std::nullopt, 8123);
  events.emit_runtime_status("tiny", "absent", std::nullopt, std::nullopt);
  auto records = first->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event, "local-runtime-status");
  // Absent values are written as null and their keys are kept, so a receiver sees the same four
  // keys in both events.
  EXPECT_EQ(records[0].payload.dump(), R"({"id":"tiny","port":8123,"progress":null,"state":"ready"})");
  EXPECT_EQ(records[1].payload.dump(), R"({"id":"tiny","port":null,"progress":null,"state":"absent"})");
  EXPECT_TRUE(second->records().empty());
}

}  // namespace
}  // namespace quillmere::local_runtime
