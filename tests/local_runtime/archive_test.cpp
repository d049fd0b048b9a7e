/*
 * Checks how a runtime archive is downloaded against its pin and unpacked into the runtime folder.
 * Archives are assembled in memory with TarGz, then either written to a temporary folder for
 * extract_archive or served over loopback for download_archive. The unpacking tests look at
 * resulting paths, modes and links, and at a folder outside the target that must stay unchanged.
 * The download tests compare the finished asset with the served bytes and watch its ".partial"
 * neighbour, which tells an interrupted download from a rejected one.
 */
#include "local_runtime/archive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <random>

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
using testing::TempDir;

using testing::sha_hex;
std::string noise(std::size_t n) { return testing::noise(n, 53); }

// Uses lstat, so a link reports its own mode and not that of its destination. The mask drops the
// file type and keeps the permission bits with setuid, setgid and sticky. If the path is missing,
// the zeroed struct yields 0, which matches no mode expected here.
int mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Size and digest come from the given archive, while the asset name stays the built-in one. A
// download is therefore stored under pin.asset, whatever the last part of the URL says.
RuntimePin pin_for(const std::string& archive, const std::string& url) {
  RuntimePin pin = builtin_pin(PinId::kLlamaServerCpu);
  pin.sha256 = sha_hex(archive);
  pin.size = archive.size();
  pin.url = url;
  return pin;
}

// Every report, as "state progress" texts.
struct Reports {
  // Guards the list in case reports arrive from a different thread than the test's.
  std::mutex mutex;
  std::vector<std::string> seen;
  // The returned callback holds a pointer to this object, so Reports must outlive the download
  // that uses it. Entries read like "llama-server downloading 0", with "-" where no progress is
  // given, and later downloads append to the same list.
  StatusReport sink() {
    return [this](std::string_view id, std::string_view state, std::optional<std::uint8_t> progress,
                  std::optional<std::uint16_t>) {
      std::lock_guard lock(mutex);
      seen.push_back(std::string(id) + " " + std::string(state) + " " + (progress ? std::to_string(*progress) : "-"));
    };
  }
};

TEST(RuntimeArchive, MapsMemberPaths) {
  struct Case { const char* member; std::optional<std::string> path; std::string error; };
  // There are three outcomes: a path below the target, no path for the top folder itself, or an
  // error. In "./a/b" the "." counts as the top component, which leaves a/b and not b. In
  // "top//a/./b" the empty and "." parts after the top vanish. A ".." after the top component is
  // refused, even in a name that goes down a level first.
  const std::vector<Case> cases = {
      {"top/a/b", "a/b", ""},
      {"./a/b", "a/b", ""},
      {"../a/b", "a/b", ""},  // the top component is dropped, whatever it is
      {"top//a/./b", "a/b", ""},
      {"top/", std::nullopt, ""},
      {"top", std::nullopt, ""},
      {"top/../x", std::nullopt, "llama-server archive member escapes the runtime dir: top/../x"},
      {"top/a/../../x", std::nullopt, "llama-server archive member escapes the runtime dir: top/a/../../x"},
      {"/etc/x", std::nullopt, "llama-server archive member is absolute: /etc/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    auto r = relative_member_path(c.member, "llama-server");
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    // The outer result tells success from failure and the inner optional tells a member to unpack
    // from one to skip, so both layers are compared.
    EXPECT_EQ(r->has_value(), c.path.has_value());
    if (c.path) EXPECT_EQ(r->value(), fs::path(*c.path));
  }
}

TEST(RuntimeArchive, UnpacksBelowTheTopFolder) {
  TempDir root;
  fs::path dir = root.path() / "rt";
  fs::create_directories(dir);
  fs::create_directories(dir / "lib");
  testing::write_file(dir / "lib" / "libggml.so.0", "stale");  // a link member replaces a file
  // The two programs carry different modes on purpose: the server's 0644 has to be raised to 0755,
  // while 0700 on llama-tts has to survive.
  TarGz()
      .dir("llama-b1/")
      .file("llama-b1/llama-server", "#!/bin/sh\n", 0644)
      .file("llama-b1/llama-tts", "tts", 0700)
      .file("llama-b1/lib/libggml.so", "lib", 0755)
      .symlink("llama-b1/lib/libggml.so.0", "libggml.so")
      .write(root.path() / "a.tar.gz");
  auto pin = builtin_pin(PinId::kLlamaServerCpu);
  ASSERT_TRUE(extract_archive(root.path() / "a.tar.gz", dir, pin));
  EXPECT_EQ(testing::read_file(dir / "llama-server"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(dir / "llama-server"), 0755);  // the server program always runs
  EXPECT_EQ(mode_of(dir / "llama-tts"), 0700);     // other members keep their mode
  // The link text is kept as stored, relative to the link's own folder. Reading through it must
  // then give "lib"; the earlier "stale" would mean that the old file was still in place.
  EXPECT_EQ(fs::read_symlink(dir / "lib" / "libggml.so.0"), "libggml.so");
  EXPECT_EQ(testing::read_file(dir / "lib" / "libggml.so.0"), "lib");
}

TEST(RuntimeArchive, RefusesMembersAndNeverWritesThroughALink) {
  struct Case {
    const char* name;
    TarGz archive;
    std::string error_start;
  };
  // Stands for a place the archive must not reach. A changed victim would reveal a write through a
  // link, and a new "sub" a folder made through one.
  TempDir outside;
  const std::string out = outside.path().string();
  testing::write_file(outside.path() / "victim", "untouched");
  const std::vector<Case> cases = {
      {"hard link", TarGz().file("t/a", "x").hardlink("t/b", "t/a"), "llama-server archive carries an unsupported member kind: t/b"},
      {"fifo", TarGz().fifo("t/pipe"), "llama-server archive carries an unsupported member kind: t/pipe"},
      {"absolute", TarGz().file("/tmp/x", "x"), "llama-server archive member is absolute: /tmp/x"},
      {"escaping", TarGz().file("t/../../x", "x"), "llama-server archive member escapes the runtime dir: t/../../x"},
      // A folder link made by one member, then a member below it: the link is not a way out.
      {"file below an earlier folder link", TarGz().symlink("t/lib", out).file("t/lib/victim", "overwritten"),
       "Failed to create "},
      {"folder below an earlier folder link", TarGz().symlink("t/lib", out).dir("t/lib/sub"), "Failed to create "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case unpacks into a fresh folder, because a refusal partway may leave earlier members
    // behind, such as the t/lib link, and these would affect the next case.
    TempDir root;
    fs::create_directories(root.path() / "rt");
    c.archive.write(root.path() / "a.tar.gz");
    auto r = extract_archive(root.path() / "a.tar.gz", root.path() / "rt", builtin_pin(PinId::kLlamaServerCpu));
    ASSERT_FALSE(r.has_value());
    // Only the beginning is compared, since the "Failed to create" errors go on with details that
    // differ from run to run, such as the temporary path.
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(testing::read_file(outside.path() / "victim"), "untouched");
    EXPECT_FALSE(fs::exists(outside.path() / "sub"));
  }

  // A file link made by one member, then a regular member of the same name: the link is
  // replaced by the file, its destination is left alone. The same for a link planted beforehand.
  TempDir root;
  fs::create_directories(root.path() / "rt");
  // This link exists before unpacking starts, whereas the one for llama-server is made by the
  // archive itself; both must give way to a regular file.
  fs::create_symlink(outside.path() / "victim", root.path() / "rt" / "planted");
  TarGz()
      .symlink("t/llama-server", (outside.path() / "victim").string())
      .file("t/llama-server", "real server", 0755)
      .file("t/planted", "real file")
      .write(root.path() / "a.tar.gz");
  ASSERT_TRUE(extract_archive(root.path() / "a.tar.gz", root.path() / "rt", builtin_pin(PinId::kLlamaServerCpu)));
  EXPECT_EQ(testing::read_file(outside.path() / "victim"), "untouched");
  // Reading the content would also succeed through a link that was still there, so its removal is
  // checked separately.
  EXPECT_FALSE(fs::is_symlink(root.path() / "rt" / "llama-server"));
  EXPECT_EQ(testing::read_file(root.path() / "rt" / "llama-server"), "real server");
  EXPECT_EQ(testing::read_file(root.path() / "rt" / "planted"), "real file");
}

TEST(RuntimeArchive, RefusesWhatIsNoGzipTar) {
  TempDir root;
  testing::write_file(root.path() / "a.tar.gz", "plain text, not an archive");
  // Bytes that are no gzip data may be noticed at more than one step, so just the common opening
  // is required. The missing file below has a single cause and is compared word for word,
  // including the system's reason.
  auto r = extract_archive(root.path() / "a.tar.gz", root.path(), builtin_pin(PinId::kLlamaServerCpu));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Failed to ")) << r.error();
  auto missing = extract_archive(root.path() / "none.tar.gz", root.path(), builtin_pin(PinId::kLlamaServerCpu));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to open " + (root.path() / "none.tar.gz").string() + ": No such file or directory");
}

class ArchiveDownloadTest : public ::testing::Test {
 protected:
  // Noise does not compress, so the archive is as large as its member.
  std::string archive_ = TarGz().file("t/llama-server", noise(300000), 0755).bytes();
  TempDir dir_;
  Reports reports_;
  // Each call gives new options that report into the same reports_, so a test with several
  // downloads sees all their entries in one list.
  ArchiveDownload options() { ArchiveDownload o; o.report = reports_.sink(); return o; }
  // The finished file's place follows from the pin's asset name; the tests serve it under
  // /llama.tar.gz, a name that plays no part here.
  fs::path asset(const RuntimePin& pin) const { return dir_.path() / pin.asset; }
};

TEST_F(ArchiveDownloadTest, AVerifiedArchiveLandsWithProgress) {
  LoopbackHttpServer server([&](const RecordedRequest& r) { return Reply::file(r, archive_); });
  auto pin = pin_for(archive_, server.base_url() + "/llama.tar.gz");
  ASSERT_TRUE(download_archive(dir_.path(), pin, options()));
  EXPECT_EQ(testing::read_file(asset(pin)), archive_);
  // The partial file must not remain beside the verified asset.
  EXPECT_FALSE(fs::exists(dir_.path() / (pin.asset + ".partial")));
  // Two entries at least, so that the first and the last checked below are separate reports.
  ASSERT_GE(reports_.seen.size(), 2u);
  EXPECT_EQ(reports_.seen.front(), "llama-server downloading 0");
  EXPECT_EQ(reports_.seen.back(), "llama-server downloading 100");
}

TEST_F(ArchiveDownloadTest, FailsInWordsAndKeepsNothingUnverified) {
  struct Case {
    const char* name;
    std::function<Reply(const RecordedRequest&)> serve;
    std::function<void(RuntimePin&)> pin_edit;
    std::string error_start;
    // False in every case here: a rejected download must not leave bytes that a later attempt
    // would continue from. Only the interrupted download in the next test keeps its partial file.
    bool partial_kept;
  };
  // Exactly as long as the real archive, so the size check passes and only the digest can tell
  // them apart.
  const std::string wrong = std::string(archive_.size(), 'x');
  // The first two cases both send one byte more than pinned. With an announced length the mismatch
  // is known from the header; the chunked reply announces none, so the surplus shows only while
  // the body is being received. The digest case reports equal actual and expected sizes, which
  // points the reader to the digest.
  const std::vector<Case> cases = {
      {"announced length one byte off",
       [&](const RecordedRequest&) { return Reply::json(200, archive_ + "!"); }, nullptr,
       "llama-server archive does not match its pinned size — aborting: ", false},
      {"no length and one byte too many",
       [&](const RecordedRequest&) { Reply r; r.chunked = true; r.pieces = {{{}, archive_ + "!"}}; return r; }, nullptr,
       "llama-server archive does not match its pinned size — aborting: ", false},
      {"right length, wrong digest", [&](const RecordedRequest&) { return Reply::json(200, wrong); }, nullptr,
       "llama-server archive failed integrity (" + std::to_string(archive_.size()) + " bytes, expected " +
           std::to_string(archive_.size()) + "; digest " + sha_hex(wrong) + ")",
       false},
      {"server error", [&](const RecordedRequest&) { return Reply::json(404, "no"); }, nullptr, "Download failed (", false},
      {"unset pin", [&](const RecordedRequest& r) { return Reply::file(r, archive_); },
       [](RuntimePin& p) { p.sha256.clear(); }, "local_runtime: the llama-server runtime pin b12110 (cpu) is not set", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps a leftover partial file from turning the next case into a
    // resumed download.
    TempDir dir;
    LoopbackHttpServer server(c.serve);
    auto pin = pin_for(archive_, server.base_url() + "/llama.tar.gz");
    // Runs after pin_for, so it can blank a digest that was just filled in.
    if (c.pin_edit) c.pin_edit(pin);
    auto r = download_archive(dir.path(), pin, options());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_FALSE(fs::exists(dir.path() / pin.asset));
    EXPECT_EQ(fs::exists(dir.path() / (pin.asset + ".partial")), c.partial_kept);
    // An unset pin has to be refused before the network is touched, so the server must have seen
    // no request.
    if (c.pin_edit) EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(ArchiveDownloadTest, ACutDownloadResumesAndIsNeverTakenAsWhole) {
  int calls = 0;
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    if (++calls == 1) {
      // Announces the full size but closes after 100000 bytes. The archive holds 300000 bytes of
      // noise that hardly shrink, so the cut falls well before its end.
      Reply cut = Reply::json(200, archive_.substr(0, 100000));
      cut.announced_length = archive_.size();
      cut.fault = Reply::Fault::kCloseMidBody;
      return cut;
    }
    return Reply::file(r, archive_);
  });
  auto pin = pin_for(archive_, server.base_url() + "/llama.tar.gz");
  auto first = download_archive(dir_.path(), pin, options());
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().starts_with("llama-server download interrupted: ")) << first.error();
  EXPECT_FALSE(fs::exists(asset(pin)));
  // Unlike a failed check, a broken connection keeps what has arrived, so that the next call can
  // continue from it.
  EXPECT_TRUE(fs::exists(dir_.path() / (pin.asset + ".partial")));

  // The same folder and pin are used again; this is what lets the second call find the partial
  // file. It must verify the joined result as a whole.
  ASSERT_TRUE(download_archive(dir_.path(), pin, options()));
  EXPECT_EQ(testing::read_file(asset(pin)), archive_);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[1].header("range").has_value());
  // A range starting at 0 would mean that the download began again. The exact offset is left open,
  // because how much of the first part was stored before the break may vary.
  EXPECT_NE(*requests[1].header("range"), "bytes=0-");
}

}  // namespace
}  // namespace quillmere::local_runtime
