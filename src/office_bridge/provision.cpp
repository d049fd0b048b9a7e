/*
 * Installs the bundled connector into the editors' plugin folder and reports how that installation
 * stands. provision() checks the channel, runs copy_pipeline() and describes its outcome, while
 * status_impl() only reads and compares. Both rely on version.json, which copy_pipeline() writes
 * last, as the sign of a finished copy, and on v1_complete() for the SDK files beside it. The
 * bundle folder is shared state that set_bundled_connector_dir() must fill before either is
 * called. startup_provision_if_assigned() goes through provision() only if some agent has the
 * plugin switched on.
 */
#include "office_bridge/provision.h"

#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "app/log.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "office_bridge/launch.h"
#include "office_bridge/token.h"

namespace quillmere::office_bridge {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Lets one copy run at a time within this process; g_bundle_mu guards only the bundle path, so
// reading that path does not wait for a copy.
std::mutex g_provision_lock;
std::mutex g_bundle_mu;
fs::path& bundle_ref() {
  static auto* p = new fs::path();
  return *p;
}

// Empty optional means the file could not be opened; an empty file gives an empty string. Reading
// to the end without asking for the size also suits /proc files, which report a size of zero.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string v_or_q(const std::optional<std::string>& v) { return v.value_or("?"); }

}  // namespace

nlohmann::ordered_json to_json(const ProvisionReport& r) {
  nlohmann::ordered_json j;
  j["state"] = r.state;
  j["detail"] = r.detail;
  // An unknown version is written as null, so the key is still there for the reader.
  j["bundled_version"] = r.bundled_version ? nlohmann::ordered_json(*r.bundled_version) : nullptr;
  j["installed_version"] = r.installed_version ? nlohmann::ordered_json(*r.installed_version) : nullptr;
  j["onlyoffice_running"] = r.onlyoffice_running;
  return j;
}

void set_bundled_connector_dir(fs::path dir) {
  std::lock_guard lock(g_bundle_mu);
  bundle_ref() = std::move(dir);
}

fs::path bundled_connector_dir() {
  std::lock_guard lock(g_bundle_mu);
  return bundle_ref();
}

// A missing file, broken JSON, a root that is not an object and a version that is not a string all
// give an empty optional; callers cannot tell them apart.
std::optional<std::string> read_version(const fs::path& dir) {
  auto text = read_text(dir / "version.json");
  if (!text) return std::nullopt;
  try {
    auto j = json::parse(*text);
    if (j.is_object() && j.contains("version") && j["version"].is_string()) return j["version"].get<std::string>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Compares dot-separated numbers piece by piece, so 0.4.0 is below 0.10.0 because 4 is less than
// 10. A piece that is not a plain number counts as 0: "1.x.3" is read as 1, 0, 3. Spaces and tabs
// around a piece are ignored.
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view s) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    while (true) {
      const auto dot = s.find('.', start);
      std::string piece(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      const auto b = piece.find_first_not_of(" \t"), e = piece.find_last_not_of(" \t");
      piece = b == std::string::npos ? "" : piece.substr(b, e - b + 1);
      std::uint64_t v = 0;
      // The largest 64-bit value has 20 digits, so longer pieces are refused here; a 20-digit
      // piece that still overflows makes stoull throw and becomes 0. The digit test also keeps out
      // signs, which stoull would accept.
      bool ok = !piece.empty() && piece.size() <= 20;
      for (char c : piece) ok = ok && c >= '0' && c <= '9';
      if (ok) {
        try {
          v = std::stoull(piece);
        } catch (const std::exception&) {
          v = 0;
        }
      }
      out.push_back(v);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return out;
  };
  const auto pa = parts(a), pb = parts(b);
  auto nonzero = [](const std::vector<std::uint64_t>& v) {
    return std::any_of(v.begin(), v.end(), [](auto x) { return x != 0; });
  };
  // When one list is the start of the other the shorter is lower, so 1.2 sorts below 1.2.0. If
  // neither side has a nonzero number, as with "dev" and "beta", the raw text decides.
  if (nonzero(pa) || nonzero(pb)) return std::lexicographical_compare_three_way(pa.begin(), pa.end(), pb.begin(), pb.end());
  return a.compare(b) <=> 0;
}

// These names must match the list copied at the end of copy_pipeline(). A name added only here
// would make each provisioning copy everything again. Contents are not checked.
bool v1_complete(const fs::path& dir) {
  std::error_code ec;
  for (const char* f : {"plugins.js", "plugins-ui.js", "plugins.css"}) {
    if (!fs::is_regular_file(dir / "v1" / f, ec)) return false;
  }
  return true;
}

// Merges into the target: files there that the source lacks are left in place. The first error
// ends the copy and keeps what was already written.
Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  if (auto ec = fsio::create_private_dirs(to)) return fail(fmt::format("cannot create {}: {}", to.string(), ec.message()));
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return fail(fmt::format("cannot read {}: {}", from.string(), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("cannot read {}: {}", from.string(), ec.message()));
    // The status of the entry itself, not of a link's target, so a link to a folder is not walked
    // into and cannot cause endless recursion.
    const auto st = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    const auto target = to / it->path().filename();
    if (fs::is_directory(st)) {
      if (auto r = copy_dir_recursive(it->path(), target); !r) return r;
    } else if (auto r = fsio::copy_file(it->path(), target); !r) {
      return fail(fmt::format("cannot copy {}: {}", it->path().string(), r.error()));
    }
  }
  return {};
}

// Returns AlreadyUpToDate without writing when the version matches and v1 is complete. Otherwise
// it copies the bundle, adds the SDK files and stamps the version, in that order.
Result<CopyOutcome> copy_pipeline(const fs::path& source, const fs::path& sdk, const fs::path& dest,
                                  const std::optional<std::string>& token) {
  const auto bundled = read_version(source);
  if (!bundled) return fail(fmt::format("bundled connector manifest missing: {}", (source / "version.json").string()));
  auto installed = read_version(dest);
  if (installed == bundled && v1_complete(dest)) return AlreadyUpToDate{};
  std::lock_guard lock(g_provision_lock);
  // Asked again under the lock, since another thread may have finished the same copy while this
  // one waited. This second reading also decides between Provisioned and Upgraded below.
  installed = read_version(dest);
  if (installed == bundled && v1_complete(dest)) return AlreadyUpToDate{};
  if (auto ec = fsio::create_private_dirs(dest)) return fail(fmt::format("cannot create {}: {}", dest.string(), ec.message()));
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fail(fmt::format("cannot read bundle: {}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const std::string name = it->path().filename().string();
    // The probes entry is not installed, v1 is filled from the SDK folder below, and version.json
    // has to wait until everything else is in place.
    if (name == "probes" || name == "v1" || name == "version.json") continue;
    const auto target = dest / name;
    const auto st = it->symlink_status(ec);
    if (ec) return fail(ec.message());
    if (fs::is_directory(st)) {
      if (auto r = copy_dir_recursive(it->path(), target); !r) return fail(r.error());
    } else if (name == "code.js") {
      auto text = read_text(it->path());
      if (!text) return fail(fmt::format("cannot read bundled code.js: {}", std::strerror(errno)));
      if (token) {
        const std::string placeholder = "__QM_BRIDGE_TOKEN__";
        // The search goes on behind the inserted token, so replaced text is not scanned again.
        for (std::size_t at = text->find(placeholder); at != std::string::npos; at = text->find(placeholder, at + token->size())) {
          text->replace(at, placeholder.size(), *token);
        }
      }
      if (auto r = fsio::atomic_replace(target, *text); !r) return fail(fmt::format("cannot write {}: {}", target.string(), r.error()));
    } else if (auto r = fsio::copy_file(it->path(), target); !r) {
      return fail(fmt::format("cannot copy {}: {}", it->path().string(), r.error()));
    }
  }
  if (auto e = fsio::create_private_dirs(dest / "v1")) return fail(fmt::format("cannot create v1/: {}", e.message()));
  for (const char* f : {"plugins.js", "plugins-ui.js", "plugins.css"}) {
    if (auto r = fsio::copy_file(sdk / f, dest / "v1" / f); !r) {
      return fail(fmt::format("cannot assemble v1/{} from {}: {}: is the OnlyOffice deb installed?", f, (sdk / f).string(),
                              r.error()));
    }
  }
  // An earlier failure returns before this stamp. After a broken first install or upgrade the
  // versions therefore still differ, and the next run copies again.
  if (auto r = fsio::atomic_replace(dest / "version.json", "{\"version\": \"" + *bundled + "\"}"); !r) {
    return fail(fmt::format("cannot stamp version.json: {}", r.error()));
  }
  // An equal version here means that only v1 was incomplete; such a repair is reported as
  // Provisioned, like a first install.
  if (!installed || installed == bundled) return Provisioned{};
  return Upgraded{*installed};
}

// Entries without a readable cmdline are skipped, which covers those in /proc that are not
// processes. With no readable proc folder the answer is false.
bool onlyoffice_running() {
  std::error_code ec;
  fs::directory_iterator it(proc_dir(), ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    auto cmd = read_text(it->path() / "cmdline");
    if (!cmd) continue;
    // The kernel separates arguments with NUL bytes; spaces turn them into one line of text.
    for (auto& c : *cmd) {
      if (c == '\0') c = ' ';
    }
    // Chromium-style child processes carry a --type= argument and do not count. The program path
    // is matched as written, not below the install root.
    if (cmd->find(kMainProcess) != std::string::npos && cmd->find("--type=") == std::string::npos) return true;
  }
  return false;
}

// Reports failure through the state and detail fields instead of an error result, so callers get a
// report on each path.
ProvisionReport provision() {
  ProvisionReport r;
  r.onlyoffice_running = onlyoffice_running();
  const auto source = bundled_connector_dir();
  r.bundled_version = read_version(source);
  const auto detection = detect();
  if (auto* u = std::get_if<Unsupported>(&detection)) {
    r.state = "unsupported-channel";
    r.detail = fmt::format("OnlyOffice detected via {} \u2014 the deb channel is required for provisioning in v0.1",
                           channel_name(u->channel));
    return r;
  }
  if (std::holds_alternative<NotInstalled>(detection)) {
    r.state = "not-detected";
    r.detail = "OnlyOffice Desktop Editors is not installed";
    return r;
  }
  const auto dest = connector_dest();
  if (!dest) {
    r.state = "not-detected";
    r.detail = "cannot resolve the user sdkjs-plugins folder";
    return r;
  }
  const auto token = bridge_token();
  auto outcome = copy_pipeline(source, system_sdk_dir(), *dest, token);
  // Read back from disk even after a failed copy, so the report names the version that is there
  // now.
  r.installed_version = read_version(*dest);
  if (!outcome) {
    r.state = "error";
    r.detail = outcome.error();
    return r;
  }
  r.state = "provisioned";
  const std::string v = v_or_q(r.installed_version);
  if (std::holds_alternative<AlreadyUpToDate>(*outcome)) {
    r.detail = fmt::format("connector already up to date (v{})", v);
  } else if (std::holds_alternative<Provisioned>(*outcome)) {
    r.detail = fmt::format("connector v{} provisioned{}", v, r.onlyoffice_running ? ": restart OnlyOffice to load it" : "");
  } else {
    r.detail = fmt::format("connector upgraded {} \u2192 v{}{}", std::get<Upgraded>(*outcome).from, v,
                           r.onlyoffice_running ? ": restart OnlyOffice to load the update" : "");
  }
  return r;
}

// Takes both folders as parameters, so it can be used on other folders than those status() passes.
// It writes nothing.
OnlyOfficeStatus status_impl(const fs::path& source, const std::optional<fs::path>& dest) {
  OnlyOfficeStatus r;
  r.onlyoffice_running = onlyoffice_running();
  r.bundled_version = read_version(source);
  const auto detection = detect();
  if (auto* u = std::get_if<Unsupported>(&detection)) {
    // The status has no unsupported-channel state, so a flatpak or snap installation shows as
    // not-detected and only the detail tells the difference.
    r.state = "not-detected";
    r.detail = fmt::format("OnlyOffice detected via {}: the deb channel is required in v0.1", channel_name(u->channel));
    return r;
  }
  if (std::holds_alternative<NotInstalled>(detection)) {
    r.state = "not-detected";
    r.detail = "OnlyOffice Desktop Editors is not installed";
    return r;
  }
  if (!dest) {
    r.state = "detected";
    r.detail = "cannot resolve the user sdkjs-plugins folder";
    return r;
  }
  const auto installed = read_version(*dest);
  if (!installed) {
    r.state = "detected";
    r.detail = "OnlyOffice detected: connector not provisioned";
    return r;
  }
  r.installed_version = installed;
  if (!r.bundled_version) {
    r.state = "provisioned";
    r.detail = fmt::format("connector v{} (bundled manifest missing: cannot compare)", *installed);
    return r;
  }
  // With 0.3.0 installed and 0.4.0 bundled the result is below zero and the state is stale. The v1
  // files are looked at only when the versions are equal.
  const auto cmp = compare_versions(*installed, *r.bundled_version);
  if (cmp < 0) {
    r.state = "stale";
    r.detail = fmt::format("update available ({} \u2192 {})", *installed, *r.bundled_version);
  } else if (cmp > 0) {
    r.state = "provisioned";
    r.detail = fmt::format("connector v{} (newer than bundled v{})", *installed, *r.bundled_version);
  } else if (v1_complete(*dest)) {
    r.state = "provisioned";
    r.detail = fmt::format("connector ready (v{})", *installed);
  } else {
    r.state = "stale";
    r.detail = fmt::format("connector v{} is incomplete: re-provisioning", *installed);
  }
  return r;
}

OnlyOfficeStatus status() { return status_impl(bundled_connector_dir(), connector_dest()); }

bool any_agent_has_onlyoffice_enabled(const layout::DataDir& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir / "agents", ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    // A separate error code: an entry that cannot be examined is skipped without ending the scan.
    std::error_code tec;
    if (!it->is_directory(tec) || tec) continue;
    const auto file = it->path() / "plugin_bindings.json";
    auto text = read_text(file);
    if (!text) continue;
    json j;
    try {
      j = json::parse(*text);
    } catch (const std::exception&) {
      app::log_warn(app::kEngineTarget, "[OnlyOffice] malformed bindings skipped: {}", file.string());
      continue;
    }
    if (!j.is_object() || !j.contains("bindings") || !j["bindings"].is_array()) continue;
    for (const auto& b : j["bindings"]) {
      // The is_object() test comes first because value() throws on other types. A missing field
      // falls back to null and matches nothing, and enabled must be the boolean true, not 1 or
      // "true".
      if (b.is_object() && b.value("plugin_id", json()) == "onlyoffice" && b.value("enabled", json()) == json(true)) return true;
    }
  }
  return false;
}

// An empty optional means that no agent uses the plugin and nothing was attempted; a failed
// installation still gives a report.
std::optional<ProvisionReport> startup_provision_if_assigned(const layout::DataDir& data_dir) {
  if (!any_agent_has_onlyoffice_enabled(data_dir)) return std::nullopt;
  return provision();
}

}  // namespace quillmere::office_bridge
