// The code forge as the installer meets it, on a loopback server: the latest-release page
// redirects to its tag page, release files redirect to where they are stored, and the package is
// served as a static file (ranges included). With a release key made here, so the checksum list
// can be signed as a release would sign it.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "crypto/digest.h"
#include "support/loopback_http.h"

namespace quillmere::mcp_installer::forge_fixture {

using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// An Ed25519 key pair: its public half in PEM, and signatures of texts.
class ReleaseKey {
 public:
  ReleaseKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}
  std::string public_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  }
  std::string sign(const std::string& text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::size_t len = 64;
    std::string sig(64, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return sig;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string sha256_hex(const std::string& bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// One release per repository: version `version`, the package `package` under its asset name for
// x86_64 Debian packages, its checksum list and that list's signature by `key`.
class ForgeStandIn {
 public:
  struct Release {
    std::string version = "1.4.0";
    std::string package = "package bytes of the release";
    std::optional<std::string> sums = std::nullopt;       // default: the package's line
    std::optional<std::string> signature = std::nullopt;  // default: the key's signature of the sums
    bool stall_package = false;            // the package's body stops after its first piece
  };

  explicit ForgeStandIn(const ReleaseKey& key)
      : key_(key), server_([this](const RecordedRequest& r) { return answer(r); }) {}

  void set(const std::string& repo, Release release) {
    std::lock_guard lock(mutex_);
    repo_ = repo;
    release_ = std::move(release);
  }
  std::string asset_for(const std::string& app_id) const {
    std::lock_guard lock(mutex_);
    return app_id + "-" + release_.version + "-linux-" + arch() + ".deb";
  }
  std::string sums_text(const std::string& app_id) const {
    std::lock_guard lock(mutex_);
    return release_.sums ? *release_.sums : sha256_hex(release_.package) + "  " + asset_name(app_id) + "\n";
  }
  std::string origin() const { return server_.base_url(); }
  LoopbackHttpServer& server() { return server_; }
  // How many requests asked for a path ending in `suffix`.
  std::size_t requests_ending(const std::string& suffix) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : server_.requests())
      if (r.target.ends_with(suffix)) ++n;
    return n;
  }

 private:
  static std::string arch() {
#if defined(__aarch64__)
    return "aarch64";
#else
    return "x86_64";
#endif
  }
  std::string asset_name(const std::string& app_id) const {
    return app_id + "-" + release_.version + "-linux-" + arch() + ".deb";
  }

  Reply answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    const std::string base = "/brackenmoor/" + repo_ + "/releases/";
    const std::string download = base + "download/v" + release_.version + "/";
    const std::string app_id = repo_ == "tessel-launcher" ? "arttessel-launcher" : repo_;
    auto redirect = [](std::string to) {
      Reply reply;
      reply.status = 302;
      reply.headers.emplace_back("Location", std::move(to));
      return reply;
    };
    // Every repository has its latest release at the configured version.
    if (r.target.starts_with("/brackenmoor/") && r.target.ends_with("/releases/latest"))
      return redirect(r.target.substr(0, r.target.size() - 6) + "tag/v" + release_.version);
    if (r.target.find("/releases/tag/") != std::string::npos) return Reply::json(200, "<html>release page</html>");
    // Release files live elsewhere: the forge redirects (relative here) to the stored copy.
    if (r.target.starts_with(download)) return redirect("../../../stored/" + r.target.substr(download.size()));
    const std::string stored = "/brackenmoor/" + repo_ + "/stored/";
    if (r.target == stored + "SHA256SUMS.txt") {
      return Reply::json(200, release_.sums ? *release_.sums : sha256_hex(release_.package) + "  " + asset_name(app_id) + "\n");
    }
    if (r.target == stored + "SHA256SUMS.txt.sig") {
      const std::string sums = release_.sums ? *release_.sums : sha256_hex(release_.package) + "  " + asset_name(app_id) + "\n";
      return Reply::json(200, release_.signature ? *release_.signature : key_.sign(sums));
    }
    if (r.target == stored + asset_name(app_id)) {
      if (!release_.stall_package) return Reply::file(r, release_.package);
      Reply reply;
      reply.pieces.push_back({std::chrono::milliseconds(0), release_.package.substr(0, 4)});
      reply.pieces.push_back({std::chrono::seconds(60), release_.package.substr(4)});
      return reply;
    }
    return Reply::json(404, "Not Found");
  }

  const ReleaseKey& key_;
  mutable std::mutex mutex_;
  std::string repo_ = "wordtessel";
  Release release_;
  LoopbackHttpServer server_;
};

}  // namespace quillmere::mcp_installer::forge_fixture
