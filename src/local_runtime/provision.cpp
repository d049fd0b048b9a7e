/*
 * Installs a pinned server runtime into its folder and returns the path of its program, doing
 * nothing when the installation there is already current. ensure_runtime_in holds the folder's
 * lock from that check to the end, picks an archive, unpacks it, hashes the program and writes the
 * manifest. An attempt that stops before the manifest writes none, so the next call tries again
 * from whatever archive is left. Separately, a process-wide seed root, noted once, lets
 * bundled_archive_path find an archive that callers can pass in as the seed.
 */
#include "local_runtime/provision.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "local_runtime/file_hash.h"

namespace quillmere::local_runtime {

namespace fs = std::filesystem;

namespace {

// One lock per runtime folder, made on first use and kept: a handful of folders at most.
class ProvisionLocks {
 public:
  // The key is the normalised path, so "a/./b" and "a/b" share one lock. mutex_ covers just the
  // map lookup; the caller locks the returned mutex afterwards, so a long installation in one
  // folder does not hold up another.
  std::shared_ptr<std::mutex> for_folder(const fs::path& dir) {
    std::lock_guard lock(mutex_);
    auto& slot = locks_[dir.lexically_normal().string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

ProvisionLocks& provision_locks() {
  static ProvisionLocks locks;
  return locks;
}

std::mutex seed_mutex;
std::optional<fs::path> seed_root;

// The size is compared first, so a truncated archive is refused without being read: with a pinned
// size of 1000, a file of 999 bytes never reaches hash_file. A hash that fails or yields no value
// counts as a mismatch.
bool matches_pin(const fs::path& archive, const RuntimePin& pin) {
  std::error_code ec;
  if (!fs::is_regular_file(archive, ec)) return false;
  auto size = fs::file_size(archive, ec);
  if (ec || size != pin.size) return false;
  auto digest = hash_file(archive);
  return digest && *digest && **digest == pin.sha256;
}

// Leftovers of earlier attempts: every ".partial" and ".tmp" at the top of the folder, except the
// partial download of this pin's archive, which the download resumes (its digest is checked when
// it is whole).
void remove_leftovers(const fs::path& dir, const RuntimePin& pin) {
  std::error_code ec;
  const std::string own_partial = pin.asset + ".partial";
  // Best effort: an error from opening or advancing the iterator ends the loop quietly.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == own_partial) continue;
    if (name.ends_with(".partial") || name.ends_with(".tmp")) (void)fsio::remove_file(it->path());
  }
}

// std::time reports failure as -1, which the cast would turn into a huge number; it becomes 0
// instead.
std::uint64_t now_seconds() {
  std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

}  // namespace

void note_bundled_runtime_root(const fs::path& root) {
  std::lock_guard lock(seed_mutex);
  if (!seed_root) seed_root = root;
}

// Tries the current pin's file name before the built-in one, and for each name the seed root
// before the source tree. Only the file's presence is tested here; ensure_runtime_in compares size
// and digest.
std::optional<fs::path> bundled_archive_path() {
  const std::string asset = builtin_pin(PinId::kLlamaServerCpu).asset;
  const std::string cpu_asset = pin_table().get(PinId::kLlamaServerCpu).asset;
  std::optional<fs::path> root;
  {
    std::lock_guard lock(seed_mutex);
    root = seed_root;
  }
  std::error_code ec;
  for (const auto& name : {cpu_asset, asset}) {
    if (root && fs::is_regular_file(*root / "llama-server" / name, ec)) return *root / "llama-server" / name;
    fs::path dev = fs::path(QM_SOURCE_ROOT) / "resources" / "runtimes" / "llama-server" / name;
    if (fs::is_regular_file(dev, ec)) return dev;
  }
  return std::nullopt;
}

Result<fs::path> ensure_runtime_in(const layout::DataDir& data_dir, const RuntimePin& pin, const ProvisionOptions& options) {
  // Must come first: the folder and file paths below are built from the pin's names.
  if (auto ok = check_pin(pin); !ok) return std::unexpected(ok.error());
  const fs::path dir = runtime_dir_in(data_dir, pin);
  if (auto ec = fsio::create_private_dirs(dir))
    return fail(fmt::format("Failed to create {}: {}", dir.string(), ec.message()));

  auto folder_lock = provision_locks().for_folder(dir);
  std::lock_guard serialised(*folder_lock);

  if (auto current = runtime_is_current_in(dir, pin)) return *current;
  const auto report = options.download.report ? options.download.report : process_status_report();

  const fs::path archive = dir / pin.asset;
  fs::path chosen = archive;
  bool from_seed = false;
  if (!matches_pin(archive, pin)) {
    std::error_code ec;
    if (fs::is_regular_file(archive, ec)) (void)fsio::remove_file(archive);
    remove_leftovers(dir, pin);
    // A seed that does not match is no error; the download is used instead.
    if (options.seed && matches_pin(*options.seed, pin)) {
      report(pin.kind, "provisioning", 0, std::nullopt);
      chosen = *options.seed;
      from_seed = true;
    } else {
      ArchiveDownload download = options.download;
      download.report = report;
      if (auto got = download_archive(dir, pin, download); !got) return std::unexpected(got.error());
    }
  }

  report(pin.kind, "provisioning", std::nullopt, std::nullopt);
  if (auto unpacked = extract_archive(chosen, dir, pin); !unpacked) return std::unexpected(unpacked.error());

  const fs::path binary = dir / pin.binary_name;
  auto digest = hash_file(binary);
  if (!digest || !*digest) return fail(fmt::format("{} extraction produced no {}", pin.kind, pin.binary_name));

  // The archive's digest and size can be taken from the pin because the archive was checked
  // against them; the program's digest comes from the unpacked file.
  RuntimeManifest manifest{pin.kind, pin.tag, pin.sha256, pin.size, **digest, now_seconds()};
  if (auto written = fsio::atomic_replace(dir / kRuntimeManifestName, manifest.to_text()); !written)
    return fail("runtime manifest write failed: " + written.error());

  // Removed last, so a failed extraction or manifest write does not cost a new download. A seed
  // belongs to the caller and stays.
  if (!from_seed) (void)fsio::remove_file(archive);
  spdlog::info("[SPEC_615-A][SPEC_636-D] {} runtime provisioned: {} (tag {}, hash-verified{})", pin.kind,
               binary.string(), pin.tag, from_seed ? ", bundled seed" : "");
  return binary;
}

}  // namespace quillmere::local_runtime
