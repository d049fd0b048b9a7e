/*
 * Brings a pinned bundle into its own folder under the data directory, tells whether it is intact
 * there, and removes it. Installing and ensuring both take the bundle lock, look for a current
 * install and end in the same unpack step; only installing downloads. The manifest written at the
 * end of unpacking ties the folder to the pin's archive and to the realtime program's digest, and
 * later checks start from it. Functions that take a data directory do the work, and their shorter
 * namesakes look up that directory and the active pin first.
 */
#include "moss_fork/provision.h"

#include <sys/statvfs.h>

#include <chrono>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "local_runtime/archive.h"
#include "local_runtime/file_hash.h"
#include "local_runtime/gpu/gpu.h"
#include "local_runtime/pins.h"
#include "moss_fork/bundle_extract.h"
#include "moss_fork/program_record.h"
#include "utils/data_dir.h"

namespace quillmere::moss_fork {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kManifestName = "marrowick-manifest.json";
// The realtime program's digest as last read, for the status (see program_record.h).
constexpr const char* kProgramRecordName = "marrowick-program.json";
// Goes out with each status report here and is also the kind of the pin given to the download
// module.
constexpr const char* kEventId = "marrowick";
constexpr const char* kUnpublished =
    "local_runtime: the Marrowick pin constants are unpublished (the 2.1.0 publish has not landed \u2014 SPEC_619 "
    "PHASE E's publish step)";

// Installs and session checks of the bundle, one at a time in the process.
std::mutex& bundle_lock() {
  // Held for a whole install, download included, so state and uninstall wait that long. The mutex
  // is not recursive: code that holds it must not call install, ensure, state or uninstall.
  static std::mutex m;
  return m;
}

// archive_sha256 and archive_size are compared with the pin, tool_sha256 with the program on disk.
// provisioned_at must parse but is compared with nothing.
struct MarrowickManifest {
  std::string kind, version, archive_sha256;
  std::uint64_t archive_size = 0;
  std::string tool_sha256;
  std::uint64_t provisioned_at = 0;
};

// Takes an object with the six keys or an array of at least six values in the order of kKeys.
// Whatever else is found gives none, which callers treat as not installed.
std::optional<MarrowickManifest> parse_manifest(std::string_view text) {
  // One set of seen keys for each object still open, so the same key in two different objects is
  // fine, while {"kind": "a", "kind": "b"} is a duplicate. The parser alone would keep one of the
  // two values without a word.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    else if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
    else if (event == json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  try {
    const json doc = json::parse(text, watch);
    if (duplicate) return std::nullopt;
    // The order matters: the index checks and the manifest built below rely on it, for arrays and
    // objects alike.
    static constexpr const char* kKeys[] = {"kind", "version", "archive_sha256", "archive_size", "tool_sha256", "provisioned_at"};
    std::vector<json> v;
    if (doc.is_array()) {
      if (doc.size() < 6) return std::nullopt;
      for (std::size_t i = 0; i < 6; ++i) v.push_back(doc[i]);
    } else if (doc.is_object()) {
      for (const char* k : kKeys) {
        if (!doc.contains(k)) return std::nullopt;
        v.push_back(doc[k]);
      }
    } else {
      return std::nullopt;
    }
    for (int i : {0, 1, 2, 4})
      if (!v[i].is_string()) return std::nullopt;
    // Size and time must be whole numbers of zero or more; -1, 1.5 and "5" are all refused, so the
    // conversion to unsigned cannot wrap.
    for (int i : {3, 5})
      if (!v[i].is_number_unsigned() && !(v[i].is_number_integer() && v[i].get<std::int64_t>() >= 0)) return std::nullopt;
    return MarrowickManifest{v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<std::string>(),
                             v[3].get<std::uint64_t>(), v[4].get<std::string>(), v[5].get<std::uint64_t>()};
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> tool_digest(const fs::path& tool) {
  auto d = local_runtime::hash_file(tool);
  // The hash comes as an optional inside a result, and both must hold a value.
  if (!d || !*d) return std::nullopt;
  return **d;
}

// The archive's member paths start with "bundle/" and are unpacked straight into the folder, so
// these are the same paths joined to it.
MarrowickHome home_in(const fs::path& dir) { return {dir / kRealtimeProgram, dir / "bundle" / "codec"}; }

// The download module's pin for the bundle's archive: the same address, digest and size.
local_runtime::RuntimePin runtime_pin_of(const MarrowickPin& pin) {
  local_runtime::RuntimePin r;
  r.kind = kEventId;
  r.tag = pin.version;
  r.variant = pin.variant;
  r.asset = pin.asset;
  r.url = pin.url;
  r.sha256 = pin.sha256;
  r.size = pin.size;
  r.binary_name = "llama-moss-tts-realtime";
  r.version = pin.version;
  return r;
}

bool reusable_archive(const fs::path& archive, const MarrowickPin& pin) {
  std::error_code ec;
  // The size goes first because it is cheap: an archive cut short is turned down without being
  // hashed.
  if (!fs::is_regular_file(archive, ec) || fs::file_size(archive, ec) != pin.size || ec) return false;
  auto d = local_runtime::hash_file(archive);
  return d && *d && **d == pin.sha256;
}

// Leftover temporary files of earlier attempts, except the archive's own partial download, which
// the next download resumes.
void sweep(const fs::path& dir, const MarrowickPin& pin) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // Only this pin's partial download is kept; one left by another asset name is swept with the
  // rest.
  const std::string keep = pin.asset + ".partial";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name == keep) continue;
    std::error_code kind_ec;
    // Folders with such names stay, and a file that cannot be removed is passed over, since the
    // sweep must not stop an install.
    if ((name.ends_with(".partial") || name.ends_with(".tmp")) && !it->is_directory(kind_ec)) {
      std::error_code rm_ec;
      fs::remove(it->path(), rm_ec);
    }
  }
}

std::optional<std::uint64_t> statvfs_free(const fs::path& dir) {
  struct statvfs s {};
  if (::statvfs(dir.c_str(), &s) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4,096,000 bytes.
  return static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
}

// Unpacks the verified archive, writes the manifest, removes the archive.
Result<MarrowickHome> unpack(const fs::path& dir, const MarrowickPin& pin, const local_runtime::StatusReport& report) {
  const fs::path archive = dir / pin.asset;
  report(kEventId, "provisioning", 0, std::nullopt);
  // The program's record speaks of the install being replaced: dropped before anything is unpacked.
  std::error_code record_ec;
  fs::remove(dir / kProgramRecordName, record_ec);
  // An error here leaves the archive in place, so the next attempt can unpack it again without a
  // download.
  if (auto ok = extract_bundle(archive, dir); !ok) return fail(std::move(ok.error()));
  const MarrowickHome home = home_in(dir);
  // Hashes the program as it lies on disk, after the extraction has set its mode, since a later
  // mode change would move the change time and outdate the record. It is also where an archive
  // without the program is noticed.
  auto digest = hash_and_record(home.tool, dir / kProgramRecordName);
  if (!digest) return fail(std::string("marrowick extraction produced no llama-moss-tts-realtime"));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  nlohmann::ordered_json manifest = {{"kind", "marrowick"},
                                     {"version", pin.version},
                                     {"archive_sha256", pin.sha256},
                                     {"archive_size", pin.size},
                                     {"tool_sha256", *digest},
                                     {"provisioned_at", seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0}};
  // Comes after unpacking and hashing, so a first install broken off earlier has no manifest and
  // reads as not installed.
  if (auto ok = fsio::atomic_replace(dir / kManifestName, manifest.dump(2)); !ok)
    return fail("marrowick manifest write failed: " + ok.error());
  std::error_code ec;
  // Removed only once the manifest stands; before that the archive is what a retry starts from. A
  // failed removal costs disk space and nothing else.
  fs::remove(archive, ec);
  spdlog::info("[SPEC_619-E] Marrowick runtime provisioned: {} (version {}, hash-verified)", home.tool.string(), pin.version);
  return home;
}

Result<fs::path> prepared_dir(const layout::DataDir& data_dir, const MarrowickPin& pin) {
  // Tested before the folder is created, so an unpublished pin leaves nothing on disk.
  if (is_unpublished(pin)) return fail(std::string(kUnpublished));
  const fs::path dir = marrowick_dir_in(data_dir, pin);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Failed to create {}: {}", dir.string(), ec.message()));
  return dir;
}

}  // namespace

MarrowickPin builtin_marrowick_pin(MarrowickPinId id) {
  MarrowickPin pin;
  if (id == MarrowickPinId::kCpu) {
    pin.version = "2.1.1";
    pin.asset = "marrowick-2.1.1-linux-amd64.tar.zst";
    pin.variant = "cpu";
  } else {
    pin.version = "2.1.0";
    pin.asset = "marrowick-2.1.0-linux-amd64-cuda12.tar.zst";
    pin.variant = "cuda12";
  }
  // The archives' host is a setting of the builds that ship them; without it there is no address.
  pin.url = fmt::format("/Quillmere/runtime-releases/resolve/main/marrowick/{}/{}", pin.version, pin.asset);
  pin.sha256 = "PENDING";
  pin.size = 0;
  return pin;
}

MarrowickPin MarrowickPins::get(MarrowickPinId id) const {
  std::lock_guard lock(mutex_);
  const auto& r = replaced_[static_cast<int>(id)];
  // Hands out a copy, so an install already under way keeps its pin when set or reset is called
  // meanwhile.
  return r ? *r : builtin_marrowick_pin(id);
}

void MarrowickPins::set(MarrowickPinId id, MarrowickPin pin) {
  std::lock_guard lock(mutex_);
  replaced_[static_cast<int>(id)] = std::move(pin);
}

void MarrowickPins::reset(MarrowickPinId id) {
  std::lock_guard lock(mutex_);
  replaced_[static_cast<int>(id)].reset();
}

MarrowickPins& marrowick_pins() {
  static MarrowickPins pins;
  return pins;
}

MarrowickPin active_marrowick_pin() {
  // Every variant other than "cuda" gets the CPU pin.
  return marrowick_pins().get(local_runtime::gpu::active_variant() == "cuda" ? MarrowickPinId::kCuda12 : MarrowickPinId::kCpu);
}

// Either mark is enough. builtin_marrowick_pin sets both, so its pins count as unpublished until
// MarrowickPins::set puts others in their place.
bool is_unpublished(const MarrowickPin& pin) { return pin.sha256.starts_with("PENDING") || pin.size == 0; }

// For version 2.1.1 and variant cpu this ends in runtimes/marrowick/2.1.1-cpu. Each version and
// variant has its own folder, so installing or removing one leaves the others alone.
fs::path marrowick_dir_in(const layout::DataDir& data_dir, const MarrowickPin& pin) {
  return data_dir / "runtimes" / "marrowick" / (pin.version + "-" + pin.variant);
}

namespace {

// The home when the folder's manifest matches the pin, the realtime program's digest as `digest_of`
// gives it matches the manifest's and the codec pair is there.
template <class DigestOf>
std::optional<MarrowickHome> current_home(const fs::path& runtime_dir, const MarrowickPin& pin, DigestOf digest_of) {
  auto text = fsio::read_file(runtime_dir / kManifestName);
  if (!text) return std::nullopt;
  auto m = parse_manifest(*text);
  if (!m || m->kind != "marrowick" || m->version != pin.version || m->archive_sha256 != pin.sha256 ||
      m->archive_size != pin.size)
    return std::nullopt;
  const MarrowickHome home = home_in(runtime_dir);
  // Reached only when the manifest fits the pin, so a stale install is turned down without reading
  // the program.
  auto digest = digest_of(home.tool);
  if (!digest || *digest != m->tool_sha256) return std::nullopt;
  std::error_code ec;
  // The pair is checked for presence only; its contents are not read.
  if (!fs::is_regular_file(home.codec_dir / "decoder.onnx", ec) || !fs::is_regular_file(home.codec_dir / "decoder.data", ec))
    return std::nullopt;
  return home;
}

}  // namespace

// Hashes the whole program each time, where the status goes through the record. It takes no lock,
// which lets install and ensure call it while they hold the bundle lock.
std::optional<MarrowickHome> marrowick_is_current_in(const fs::path& runtime_dir, const MarrowickPin& pin) {
  return current_home(runtime_dir, pin, tool_digest);
}

Result<MarrowickHome> install_moss_fork_in(const layout::DataDir& data_dir, const MarrowickPin& pin, const InstallOptions& options) {
  const auto report = options.report ? options.report : local_runtime::process_status_report();
  // Wrapped in a lambda so that every way out, early errors included, passes the one closing
  // report of "ready" or "absent".
  auto result = [&]() -> Result<MarrowickHome> {
    std::lock_guard lock(bundle_lock());
    auto dir = prepared_dir(data_dir, pin);
    if (!dir) return fail(std::move(dir.error()));
    // Asked under the lock, so a caller that waited behind another install finds that one's result
    // and downloads nothing.
    if (auto home = marrowick_is_current_in(*dir, pin)) return *home;
    const fs::path archive = *dir / pin.asset;
    if (!reusable_archive(archive, pin)) {
      std::error_code ec;
      if (fs::is_regular_file(archive, ec)) fs::remove(archive, ec);
      sweep(*dir, pin);
      // What is left to fetch, and as much as the archive again for what it unpacks to.
      std::uint64_t have = 0;
      if (fs::is_regular_file(*dir / (pin.asset + ".partial"), ec)) have = fs::file_size(*dir / (pin.asset + ".partial"), ec);
      // A partial file larger than the archive cannot be its beginning. Counting it as nothing
      // also keeps the unsigned subtraction below from wrapping.
      if (ec || have > pin.size) have = 0;
      // With an archive of 1000 bytes and 300 already fetched, 700 + 1000 = 1700 bytes are asked
      // for.
      const std::uint64_t need = (pin.size - have) + pin.size;
      const auto free = options.free_space ? options.free_space(*dir) : statvfs_free(*dir);
      // When the free space cannot be found out, the install goes ahead.
      if (free && *free < need)
        return fail(fmt::format("local_runtime: not enough free space for the realtime speech bundle in {} ({} bytes "
                                "needed, {} free)",
                                dir->string(), need, *free));
      local_runtime::ArchiveDownload download;
      download.job = options.job;
      download.report = report;
      download.ca_file = options.ca_file;
      if (auto ok = local_runtime::download_archive(*dir, runtime_pin_of(pin), download); !ok) return fail(std::move(ok.error()));
    }
    return unpack(*dir, pin, report);
  }();
  report(kEventId, result ? "ready" : "absent", std::nullopt, std::nullopt);
  return result;
}

Result<MarrowickHome> install_moss_fork(const InstallOptions& options) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  return install_moss_fork_in(*data, active_marrowick_pin(), options);
}

// Does not download: it accepts a current install, or finishes one from an archive already in the
// folder, and otherwise fails with words that send the user to the settings. The report is called
// as given, with no default as in install, so it must be callable.
Result<MarrowickHome> ensure_moss_fork_in(const layout::DataDir& data_dir, const MarrowickPin& pin,
                                          const local_runtime::StatusReport& report) {
  auto result = [&]() -> Result<MarrowickHome> {
    std::lock_guard lock(bundle_lock());
    auto dir = prepared_dir(data_dir, pin);
    if (!dir) return fail(std::move(dir.error()));
    if (auto home = marrowick_is_current_in(*dir, pin)) return *home;
    // Covers an install that stopped between the end of its download and its manifest.
    if (reusable_archive(*dir / pin.asset, pin)) return unpack(*dir, pin, report);
    return fail(fmt::format("local_runtime: the realtime speech bundle {} ({}) is not installed \u2014 install it from "
                            "Settings \u2192 Voice",
                            pin.version, pin.variant));
  }();
  report(kEventId, result ? "ready" : "absent", std::nullopt, std::nullopt);
  return result;
}

MarrowickState moss_fork_state_in(const layout::DataDir& data_dir, const MarrowickPin& pin) {
  MarrowickState state;
  state.published = !is_unpublished(pin);
  // Returns before the lock is taken or a file is looked at. Unlike install and ensure, this
  // function does not create the folder either.
  if (!state.published) return state;
  std::lock_guard lock(bundle_lock());
  const fs::path dir = marrowick_dir_in(data_dir, pin);
  // The program is read whole only when it has changed since it was last read (or never was).
  state.installed =
      current_home(dir, pin, [&](const fs::path& tool) { return recorded_digest(tool, dir / kProgramRecordName); }).has_value();
  std::error_code ec;
  const fs::path partial = dir / (pin.asset + ".partial");
  // symlink_status does not follow links, so a link under the partial file's name is not counted
  // as download progress.
  if (!state.installed && fs::is_regular_file(fs::symlink_status(partial, ec))) {
    const auto size = fs::file_size(partial, ec);
    if (!ec && size <= pin.size) state.partial_bytes = size;
  }
  return state;
}

Status uninstall_moss_fork_in(const layout::DataDir& data_dir, const MarrowickPin& pin) {
  // Keeps the folder from being deleted under a running unpack or check.
  std::lock_guard lock(bundle_lock());
  const fs::path dir = marrowick_dir_in(data_dir, pin);
  std::error_code ec;
  // A link in the folder's place is removed itself; remove_all never follows links below it.
  fs::remove_all(dir, ec);
  // A folder that was not there is no error to remove_all, so uninstalling twice succeeds. The
  // manifest, the program's record and any partial download go with the folder.
  if (ec) return fail(fmt::format("Failed to remove {}: {}", dir.string(), ec.message()));
  return {};
}

Result<MarrowickHome> ensure_moss_fork(const local_runtime::StatusReport& report) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  return ensure_moss_fork_in(*data, active_marrowick_pin(), report);
}

}  // namespace quillmere::moss_fork
