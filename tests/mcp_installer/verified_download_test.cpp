// The checksum list read, its signature checked, and the package download kept only when its
// digest matches, against a loopback file server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "crypto/base64.h"
#include "mcp_installer/forge_standin.h"
#include "mcp_installer/verified_download.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_installer {
namespace {

namespace fs = std::filesystem;
using forge_fixture::ReleaseKey;
using forge_fixture::sha256_hex;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::TempDataDir;

constexpr const char* kFile = "wordtessel-1.4.0-linux-x86_64.deb";
// It has the length of a SHA-256 digest in hex. The download tests pass it where the call is meant
// to fail before any digest is compared.
const std::string kDigest(64, 'a');

TEST(ExpectedHash, ReadsTheLinesChecksumToolsWrite) {
  const std::string upper(64, 'B');
  // The list mixes a blank line, a star before the name, a digest without a name, CRLF and LF
  // endings, a name listed twice and a longer name that begins with kFile.
  const std::string list = "\r\n" + kDigest + "  *" + kFile + "\r\n" + kDigest + "\n" + upper + " other.deb\n" +
                           std::string(64, 'c') + " other.deb\n" + std::string(64, 'd') + " " + kFile + ".sig\n";
  EXPECT_EQ(expected_hash(list, kFile), kDigest);
  EXPECT_EQ(expected_hash(list, "other.deb"), std::string(64, 'b'));  // lowered, and the first line counts
  // Names must match as a whole: the entry of the .sig file does not vouch for the package whose
  // name it begins with.
  auto unlisted = expected_hash(kDigest + " wordtessel-1.4.0-linux-x86_64.deb.sig\n", kFile);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), std::string(kFile) +
                                  " is not listed in the release's SHA256SUMS.txt — refusing to install an unlisted asset");
}

// A signature is accepted as raw bytes or as base64 with a line end. It covers the exact bytes of
// the list, so one added space is enough to refuse it.
TEST(Signature, OnlyTheReleaseKeysSignatureOfTheExactTextPasses) {
  const ReleaseKey key, other;
  const std::string text = kDigest + "  " + kFile + "\n";
  const std::string sig = key.sign(text);
  EXPECT_TRUE(verify_signature(text, sig, key.public_pem()));
  EXPECT_TRUE(verify_signature(text, crypto::base64_encode(sig) + "\n", key.public_pem()));
  const std::string refused =
      "the release's SHA256SUMS.txt is not signed by the configured release key — nothing is downloaded or installed";
  std::string flipped = sig;
  // A single changed bit in one byte must already fail the check.
  flipped[10] ^= 1;
  // In order: changed text, changed signature, another key's signature, one byte short of the 64
  // an Ed25519 signature has, and none. They share one message, so the caller need not tell them
  // apart.
  const std::pair<std::string, std::string> bad[] = {
      {text + " ", sig}, {text, flipped}, {text, other.sign(text)}, {text, sig.substr(0, 63)}, {text, ""}};
  for (const auto& [signed_text, signature] : bad) {
    auto got = verify_signature(signed_text, signature, key.public_pem());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), refused);
  }
  // PEM markers around something that is no key give an error about the key, kept apart from the
  // refusal of a signature.
  auto not_a_key = verify_signature(text, sig, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  ASSERT_FALSE(not_a_key);
  EXPECT_EQ(not_a_key.error(), "the configured release signing key is not an Ed25519 public key in PEM form");
}

class Download : public ::testing::Test {
 protected:
  // Each download needs a job, because cancelling that job is how a transfer is stopped from
  // outside.
  jobs::Job job_ = jobs::job_registry().start("test_download", nullptr);
  TempDataDir data_;
  // The place where downloads are expected below the test's own data folder; tests also use it to
  // look for leftovers or to plant a bad folder.
  fs::path folder() const { return data_.data() / "tmp" / "tessel-installs"; }
};

// The download follows the redirect, yet the file gets the name passed in and not the "package" of
// the final address.
TEST_F(Download, AMatchingBodyIsKeptWithProgressPerPiece) {
  const std::string body(200'000, 'x');
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/release") {
      Reply reply;
      reply.status = 302;
      reply.headers.emplace_back("Location", "/stored/package");
      return reply;
    }
    return Reply::file(r, body);
  });
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  auto got = download_and_verify(server.base_url() + "/release", kFile, sha256_hex(body),
                                 [&](std::uint64_t n, std::optional<std::uint64_t> total) { calls.emplace_back(n, total); },
                                 job_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, folder() / kFile);
  EXPECT_EQ(quillmere::testing::read_file(*got), body);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().first, body.size());
  // Each progress call must carry the full size, and the last one must have counted up to it.
  for (const auto& [n, total] : calls) EXPECT_EQ(total, body.size());
  // Data is collected under the .partial name, which must be gone once the file has its final
  // name.
  EXPECT_FALSE(fs::exists(folder() / (std::string(kFile) + ".partial")));
}

// The two failures differ on purpose in what stays: bytes with a wrong digest are deleted, while
// the part of a broken transfer remains under its .partial name.
TEST_F(Download, AMismatchLeavesNoFileAndAFailedTransferKeepsItsPart) {
  const std::string body = "not the package the list names";
  LoopbackHttpServer server([&](const RecordedRequest& r) { return Reply::file(r, body); });
  auto got = download_and_verify(server.base_url() + "/p", kFile, std::string(64, 'A'), {}, job_);
  ASSERT_FALSE(got);
  // The expected digest is repeated as it was given, here in capitals, beside the computed one.
  EXPECT_EQ(got.error(), "checksum mismatch — the file is DELETED, nothing is installed: expected " +
                             std::string(64, 'A') + ", got " + sha256_hex(body));
  // An empty folder rules out both the final file and a .partial one.
  EXPECT_TRUE(fs::is_empty(folder()));

  // The server announces 100 bytes, sends four and closes, so the client can tell that the body is
  // incomplete.
  LoopbackHttpServer cut([&](const RecordedRequest&) {
    Reply reply;
    reply.pieces.push_back({std::chrono::milliseconds(0), "half"});
    reply.announced_length = 100;
    reply.fault = Reply::Fault::kCloseMidBody;
    return reply;
  });
  auto broken = download_and_verify(cut.base_url() + "/p", kFile, kDigest, {}, job_);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("read failed mid-download: ")) << broken.error();
  EXPECT_TRUE(fs::exists(folder() / (std::string(kFile) + ".partial")));
  EXPECT_FALSE(fs::exists(folder() / kFile));
}

// An empty body makes no progress call, since no piece arrives, but the digest is still compared
// and an empty file is kept.
TEST_F(Download, AnEmptyBodyPassesOnlyWithTheEmptyDigest) {
  LoopbackHttpServer server([](const RecordedRequest& r) { return Reply::file(r, ""); });
  int calls = 0;
  auto got = download_and_verify(server.base_url() + "/p", kFile, sha256_hex(""), [&](auto, auto) { ++calls; }, job_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fs::file_size(*got), 0u);
}

TEST_F(Download, RefusalsBeforeAnyTransfer) {
  LoopbackHttpServer server([](const RecordedRequest& r) { return Reply::json(404, "gone"); });
  auto missing = download_and_verify(server.base_url() + "/p", kFile, kDigest, {}, job_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("download failed: ")) << missing.error();
  // The name becomes a file in the install folder, so anything that is empty, climbs up or holds a
  // separator is refused.
  for (const char* name : {"../escape.deb", "", "..", "a/b.deb"}) {
    auto got = download_and_verify(server.base_url() + "/p", name, kDigest, {}, job_);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), std::string("refusing to download to the file name '") + name + "'");
  }
  // The one request is that of the 404 above; the four bad names were refused before anything was
  // sent.
  EXPECT_EQ(server.requests().size(), 1u);
  // Both variables point to a folder that does not exist, so neither leads to a data folder. They
  // stay set until the test ends, which is why this case comes last.
  quillmere::testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", (data_.root() / "absent").string());
  quillmere::testing::ScopedEnv no_home("HOME", (data_.root() / "absent").string());
  auto nowhere = download_and_verify(server.base_url() + "/p", kFile, kDigest, {}, job_);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "QuillmereData directory not found.");
}

TEST_F(Download, AFolderOthersCouldWriteToIsRefused) {
  LoopbackHttpServer server([](const RecordedRequest& r) { return Reply::file(r, "package"); });
  quillmere::testing::TempDir elsewhere;
  // Just the parent is created, so that the link can take the place of the install folder itself.
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(elsewhere.path(), folder());
  auto linked = download_and_verify(server.base_url() + "/p", kFile, sha256_hex("package"), {}, job_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "temp dir: " + folder().string() + " must be a folder of this user that nobody else can write to");
  // This removes the link and not the folder it points to, which is still examined below.
  fs::remove(folder());
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::all);
  EXPECT_FALSE(download_and_verify(server.base_url() + "/p", kFile, sha256_hex("package"), {}, job_));
  // Both refusals came before any request, and nothing was written through the link.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // The same folder is accepted once its mode is narrowed to the owner, which shows that the mode
  // was the reason for the refusal.
  fs::permissions(folder(), fs::perms::owner_all);
  EXPECT_TRUE(download_and_verify(server.base_url() + "/p", kFile, sha256_hex("package"), {}, job_));
}

TEST_F(Download, ACancelOfTheJobEndsAStalledTransfer) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    Reply reply;
    reply.pieces.push_back({std::chrono::milliseconds(0), "head"});
    // The rest would come after 60 seconds, far beyond the ten that the test waits, so an early
    // end can only come from the cancel.
    reply.pieces.push_back({std::chrono::seconds(60), "tail"});
    return reply;
  });
  // The call blocks, so it runs on its own thread. The future is declared after the server: on an
  // early return its destructor waits for the call while the server still exists.
  auto running = std::async(std::launch::async, [&] {
    return download_and_verify(server.base_url() + "/p", kFile, kDigest, {}, job_);
  });
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  // The pause lets the client take in the first piece, so that the cancel meets a transfer that is
  // waiting for more.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(jobs::job_registry().cancel(job_.id()));
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(running.get());
  // The connection must be closed as well, not just the call ended.
  EXPECT_TRUE(server.wait_for_client_disconnects(1, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quillmere::mcp_installer
