/*
 * Holds the separate steps that vouch for a companion package, which the caller has to put in
 * order. The checksum list goes through verify_signature first, because expected_hash only reads
 * the list and does not ask who wrote it. The digest found there is then handed to
 * download_and_verify, which prepares the folder named by temp_root and leaves transfer and
 * hashing to the download module. No state is kept between the calls, and a failed step answers
 * with a message instead of a value.
 */
#include "mcp_installer/verified_download.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "download/download.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "mcp_installer/release.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::mcp_installer {
namespace {

using namespace std::chrono_literals;

constexpr auto kTransferLimit = 600s;
constexpr int kDownloadRedirects = 10;
// As padded Base64 these 64 bytes become 88 characters, so length alone tells the two accepted
// forms apart.
constexpr std::size_t kEd25519SignatureBytes = 64;

// A bare file name: it cannot leave the download folder.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

Result<std::filesystem::path> temp_root() {
  const auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  return *data / "tmp" / "tessel-installs";
}

Result<std::string> expected_hash(std::string_view sums_text, std::string_view file) {
  std::string_view rest = sums_text;
  while (!rest.empty()) {
    // A last line without a line break still counts: find gives npos, substr takes all that is
    // left, and `rest` becomes empty, which ends the loop.
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    // Splits off at most two words. The line "AB12  *app.deb" gives "AB12" and "*app.deb"; the
    // star, sha256sum's mark for binary mode, is dropped below, so asking for "app.deb" answers
    // "ab12".
    while (i < line.size() && pieces.size() < 2) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) pieces.push_back(line.substr(start, i - start));
    }
    if (pieces.size() < 2) continue;
    std::string_view name = pieces[1];
    while (!name.empty() && name.front() == '*') name.remove_prefix(1);
    // The name must match exactly, case included, and the first matching line wins when a name is
    // listed twice.
    if (name == file) return utils::ascii_lowercase(pieces[0]);
  }
  return fail(fmt::format("{} is not listed in the release's SHA256SUMS.txt — refusing to install an unlisted asset", file));
}

Status verify_signature(std::string_view signed_text, std::string_view signature, std::string_view public_key_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  // Pins the key type: a well-formed PEM key of another algorithm is refused here, before the
  // signature is looked at.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
    return fail("the configured release signing key is not an Ed25519 public key in PEM form");
  std::string sig(signature);
  // Length is tested on the untrimmed input, since a raw signature may begin or end with a byte
  // that looks like a blank.
  if (sig.size() != kEd25519SignatureBytes) {
    auto decoded = crypto::base64_decode(trimmed(signature));
    // Text that does not decode becomes an empty signature, which the length test below turns into
    // the ordinary "not signed" failure.
    sig = decoded ? std::move(*decoded) : std::string{};
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so OpenSSL takes no digest type here and verifies the message in
  // one call. Only a return of 1 means valid; 0 and negative values both count as failure.
  const bool valid =
      sig.size() == kEd25519SignatureBytes && ctx &&
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) == 1;
  if (!valid)
    return fail("the release's SHA256SUMS.txt is not signed by the configured release key — nothing is downloaded or installed");
  return {};
}

Result<std::filesystem::path> download_and_verify(const std::string& url, const std::string& file,
                                                  const std::string& expected_sha256, const DownloadProgress& progress,
                                                  jobs::Job& job) {
  auto root = temp_root();
  if (!root) return fail(std::move(root.error()));
  if (const std::error_code ec = fsio::create_private_dirs(*root)) return fail(fmt::format("temp dir: {}", ec.message()));
  // The package is handed to the package manager as administrator from here: nobody but this
  // user may be able to swap it after its check, so the folder must be this user's own, not a
  // link to somewhere else, and writable by nobody else.
  struct stat folder {};
  // lstat describes the entry itself, so a link fails S_ISDIR even when it leads to a proper
  // folder. Mode 0755 passes, while 0775 is refused for its group write bit.
  if (::lstat(root->c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() ||
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(fmt::format("temp dir: {} must be a folder of this user that nobody else can write to", root->string()));
  // Has to come before the join: an absolute name would replace the folder altogether, and ".."
  // would climb out of it.
  if (!plain_file_name(file)) return fail(fmt::format("refusing to download to the file name '{}'", file));
  const std::filesystem::path target = *root / file;

  download::DownloadRequest request;
  request.url = url;
  request.target = target;
  request.max_bytes = kMaxPackageBytes;
  request.sha256 = expected_sha256;
  request.total_timeout = kTransferLimit;
  // Release files answer with a redirect to where they are stored.
  request.max_redirects = kDownloadRedirects;
  request.on_piece = progress;
  auto got = download::download_file(request, job);
  if (got) return got->path;
  using Kind = download::DownloadError::Kind;
  const download::DownloadError& e = got.error();
  switch (e.kind) {
    case Kind::kIntegrity:
      return fail(fmt::format("checksum mismatch — the file is DELETED, nothing is installed: expected {}, got {}",
                              expected_sha256, e.actual_sha256));
    case Kind::kInterrupted: return fail(fmt::format("read failed mid-download: {}", e.message));
    case Kind::kDisk: return fail(fmt::format("write failed mid-download: {}", e.message));
    case Kind::kInvalid: return fail(e.message);
    default: return fail(fmt::format("download failed: {}", e.message));
  }
}

}  // namespace quillmere::mcp_installer
