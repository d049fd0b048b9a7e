/*
 * Works out what an Android SDK folder holds from the files and directories that exist in it, and
 * compares that with the package ids a caller asks for. An Inventory is read from disk anew at
 * each call, so a plan or status taken before an install says nothing of the state after it. Ids
 * go through parse_package to a kind and a value, which package_installed looks up in the matching
 * part of the inventory, so both sides must spell a package alike.
 */
#include "toolchain_sdk_bootstrap/inventory.h"

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/text.h"
#include "toolchain_env/toolchain_env.h"
#include "utils/utf8.h"

namespace quillmere::toolchain_sdk_bootstrap {

namespace fs = std::filesystem;

namespace {

// The error_code overload does not throw on a file system error: a path that cannot be examined,
// say for lack of permission, counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool path_is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

}  // namespace

Result<fs::path> sdk_root() {
  std::optional<fs::path> cache = toolchain_env::toolchain_cache_root();
  if (!cache)
    return fail("the toolchain cache root is unresolvable (no QuillmereData dir) — there is no SDK home to provision into");
  return *cache / "android-sdk";
}

// A missing or unreadable folder gives an empty list, since the constructor sets ec and the loop
// never starts; an error while stepping ends the walk with the names found so far. Directory order
// is unspecified, hence the sort.
std::vector<std::string> dir_names(const fs::path& path) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code dir_ec;
    if (it->is_directory(dir_ec)) names.push_back(text_of(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

Inventory inventory_in(const fs::path& root) {
  Inventory inv;
  // With both layouts on disk "latest" wins; with neither, the default "absent" stays and
  // cmdline_tools becomes false.
  if (path_exists(root / "cmdline-tools" / "latest" / "bin" / "sdkmanager")) inv.layout = "latest";
  else if (path_exists(root / "cmdline-tools" / "bin" / "sdkmanager")) inv.layout = "flat";
  inv.cmdline_tools = inv.layout != "absent";
  inv.licenses_accepted = path_exists(root / "licenses" / "android-sdk-license");
  inv.platforms = dir_names(root / "platforms");
  inv.build_tools = dir_names(root / "build-tools");
  inv.platform_tools = path_is_dir(root / "platform-tools");
  const fs::path images = root / "system-images";
  for (const std::string& api : dir_names(images))
    for (const std::string& tag : dir_names(images / api))
      for (const std::string& abi : dir_names(images / api / tag))
        inv.system_images.push_back("system-images;" + api + ";" + tag + ";" + abi);
  // Sorting level by level is not the order of the joined ids: "android-34" comes before
  // "android-34-ext8", but "system-images;android-34-ext8;..." sorts before
  // "system-images;android-34;..." because '-' is less than ';'.
  std::sort(inv.system_images.begin(), inv.system_images.end());
  return inv;
}

// Splits at the first semicolon: "platforms;android-34" becomes a Platform with the value
// "android-34", the folder name inventory_in lists.
Package parse_package(std::string_view id) {
  if (id == "platform-tools") return {PackageKind::PlatformTools, std::string(id)};
  const std::size_t semi = id.find(';');
  if (semi == std::string_view::npos) return {PackageKind::Other, std::string(id)};
  const std::string_view head = id.substr(0, semi), rest = id.substr(semi + 1);
  if (head == "platforms") return {PackageKind::Platform, std::string(rest)};
  if (head == "build-tools") return {PackageKind::BuildTools, std::string(rest)};
  // Two semicolons in the rest mean api, tag and abi are all there. The value is the whole id,
  // because the inventory stores system images that way.
  if (head == "system-images" && std::count(rest.begin(), rest.end(), ';') == 2)
    return {PackageKind::SystemImage, std::string(id)};
  return {PackageKind::Other, std::string(id)};
}

bool package_installed(const Package& p, const Inventory& inv) {
  auto among = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), p.value) != list.end();
  };
  switch (p.kind) {
    case PackageKind::PlatformTools: return inv.platform_tools;
    case PackageKind::Platform: return among(inv.platforms);
    case PackageKind::BuildTools: return among(inv.build_tools);
    case PackageKind::SystemImage: return among(inv.system_images);
    // An id of no known kind always counts as missing, so a plan that contains one is never
    // done().
    case PackageKind::Other: return false;
  }
  return false;
}

std::vector<std::string> missing_packages(const std::vector<std::string>& packages, const Inventory& inv) {
  std::vector<std::string> out;
  for (const std::string& id : packages)
    if (!package_installed(parse_package(id), inv)) out.push_back(id);
  return out;
}

BootstrapPlan bootstrap_plan(const fs::path& root, const std::vector<std::string>& packages) {
  const Inventory inv = inventory_in(root);
  return {missing_packages(packages, inv), !inv.cmdline_tools};
}

ArchiveSource archive_source() {
  ArchiveSource source;
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) return source;
  Result<std::string> text = fsio::read_file(*data / "user" / "settings" / "android_sdk.json");
  if (!text) return source;
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so it
  // ends like an unreadable file: with both fields empty.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return source;
  if (auto u = doc.find("cmdline_tools_url"); u != doc.end() && u->is_string()) source.url = u->get<std::string>();
  if (auto h = doc.find("cmdline_tools_sha256"); h != doc.end() && h->is_string()) source.sha256 = h->get<std::string>();
  return source;
}

nlohmann::json sdk_status() {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  const std::string url = archive_source().url;
  if (!data) {
    return {{"sdk_root", nullptr},         {"provisioned", false},  {"cmdline_tools_layout", "absent"},
            {"licenses_accepted", false},  {"platforms", nlohmann::json::array()},
            {"build_tools", nlohmann::json::array()}, {"platform_tools", false}, {"cmdline_tools_url", url}};
  }
  // Built from the data folder directly, not through sdk_root(), whose cache root is created on
  // the way; asking for the status must leave the disk as it is.
  const fs::path root = *data / "toolchains" / "android-sdk";
  const Inventory inv = inventory_in(root);
  return {{"sdk_root", text_of(root)},
          {"provisioned", inv.cmdline_tools},
          {"cmdline_tools_layout", inv.layout},
          {"licenses_accepted", inv.licenses_accepted},
          {"platforms", inv.platforms},
          {"build_tools", inv.build_tools},
          {"platform_tools", inv.platform_tools},
          {"cmdline_tools_url", url}};
}

nlohmann::json java_presence() {
  child_process::SpawnSpec spawn_request;
  spawn_request.program = "java";
  spawn_request.args = {"-version"};
  spawn_request.in = child_process::Stdio::Null;
  spawn_request.out = child_process::Stdio::Null;
  auto child = child_process::spawn(spawn_request);
  if (!child)
    return {{"present", false},
            {"note", "java is not on PATH: gradle and the sdkmanager both need a JDK (e.g. `sudo apt install openjdk-17-jdk`)"}};
  std::string err;
  char buf[4096];
  // Read to the end before reaping: a child blocked on a full pipe would never exit. `java
  // -version` writes its version to standard error.
  for (ssize_t n; (n = ::read(child->err.get(), buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  std::optional<int> status = child_process::reap(child->pid);
  const bool ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  // Either a zero exit or some text on standard error counts as present; only a silent failure
  // falls through to the note below.
  if (ok || !err.empty()) {
    const std::string text = utils::utf8_lossy(err);
    return {{"present", true}, {"version_line", std::string(utils::trim_whitespace(text.substr(0, text.find('\n'))))}};
  }
  return {{"present", false},
          {"note", "java did not report a version: gradle and the sdkmanager both need a JDK (e.g. `sudo apt install "
                   "openjdk-17-jdk`)"}};
}

Result<fs::path> platform_tools_adb() {
  auto root = sdk_root();
  if (!root) return fail(root.error());
  const fs::path adb = *root / "platform-tools" / "adb";
  if (!path_exists(adb))
    return fail(fmt::format("adb is not provisioned at {} — run android_sdk_bootstrap with [\"platform-tools\", ...] first "
                            "(the packages read from the project's build files, never guessed)",
                            text_of(adb)));
  return adb;
}

}  // namespace quillmere::toolchain_sdk_bootstrap
