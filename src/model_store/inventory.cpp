/*
 * Builds the rows of the local model list by joining what is on disk, what is being downloaded and
 * what the registry suggests. The system rows come first, then the user lane's folders and the
 * downloads without a folder, then the suggested models whose id is not listed yet. Rows start in
 * core(), and those the registry knows are completed by fill_from_row. The pins are applied before
 * the user and suggested rows are made, because their verified flag is worked out from them.
 */
#include "model_store/inventory.h"

#include <set>
#include <system_error>

#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "model_store_core/download/fetched.h"
#include "model_store_core/in_flight.h"
#include "model_store/pins_file.h"
#include "model_store_core/registry/suggested.h"
#include "model_store_core/sources/endpoints.h"
#include "model_store_core/store_layout.h"
#include "utils/data_dir.h"

namespace quillmere::model_store {

namespace fs = std::filesystem;

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Sets the members that every row has. The verified flag keeps its default of true until a caller
// that can look up the pins replaces it.
ModelInventoryEntry core(std::string id, std::string lane, std::string provenance, StoreStatus status,
                         std::uint64_t size, std::string type) {
  ModelInventoryEntry e;
  e.id = std::move(id);
  e.lane = std::move(lane);
  e.provenance = std::move(provenance);
  e.status = status;
  e.size_bytes = size;
  e.model_type = std::move(type);
  return e;
}

void fill_from_row(ModelInventoryEntry& e, const registry::SuggestedModel& row) {
  e.suggested = true;
  e.display_name = std::string(row.display_name);
  e.repo = std::string(row.repo);
  e.file = std::string(row.file);
  e.license = std::string(row.license);
  e.context_length = row.native_ctx();
  e.capabilities.assign(row.capabilities.begin(), row.capabilities.end());
  e.source = std::string(as_str(row.source));
  e.min_vram_gb = row.min_vram_gb;
  if (row.voice) {
    nlohmann::json voice = nlohmann::json::object();
    voice["supports_cloning"] = row.voice->supports_cloning;
    voice["voices"] = nlohmann::json::array();
    for (auto v : row.voice->voices) voice["voices"].push_back(std::string(v));
    voice["languages"] = nlohmann::json::array();
    for (auto l : row.voice->languages) voice["languages"].push_back(std::string(l));
    e.voice_options = std::move(voice);
  } else {
    e.voice_options.reset();
  }
  e.engine_lane = std::string(as_str(row.engine_lane));
  // This replaces an icon taken from a manifest, since discover_user_rows_in sets that one before
  // it asks the registry.
  e.icon = "preset:" + std::string(row.icon_org);
}

// One file without a digest makes the whole model unverified; a spec with no files at all counts
// as pinned.
bool all_digests_pinned(const FetchedModelSpec& wanted) {
  for (const auto& f : wanted.all_files())
    if (f.sha256.empty()) return false;
  return true;
}

bool all_digests_pinned(const SystemModelSpec& wanted) {
  for (const auto& f : wanted.files)
    if (f.sha256.empty()) return false;
  return true;
}

// The size comes from the spec and is not measured on disk, so the row shows the same figure
// whether or not the model is present.
std::uint64_t sum_sizes(const SystemModelSpec& wanted) {
  std::uint64_t n = 0;
  for (const auto& f : wanted.files) n += f.size;
  return n;
}

// A store that is current wins over progress, which is asked for only when the store is not
// current or no data folder was found. Without a data folder the row is therefore still made, as
// provisioning or absent.
ModelInventoryEntry defender_row(const std::optional<layout::DataDir>& data) {
  const SystemModelSpec wanted = defender_model();
  StoreStatus status = StoreStatus::absent();
  if (data && store_is_current(store_dir_in(*data, Lane::System, wanted.id), wanted)) status = StoreStatus::ready();
  else if (auto p = in_flight_progress(wanted.id)) status = StoreStatus::provisioning(*p);
  auto e = core(wanted.id, "system", "bundle", status, sum_sizes(wanted), wanted.model_type);
  e.icon = system_icon_preset(wanted.id);
  e.verified = all_digests_pinned(wanted);
  return e;
}

ModelInventoryEntry e5_row() {
  // The hub address does not matter for the row: only the files' names and pins are read.
  const FetchedModelSpec wanted = download::embedding_model_entry("");
  auto e = core(wanted.id, "system", "fetched", download::fetched_status(wanted), wanted.total_bytes(),
                std::string(as_str(wanted.model_type)));
  e.icon = system_icon_preset(wanted.id);
  e.verified = all_digests_pinned(wanted);
  return e;
}

// What an interrupted download of `wanted` left in its folder: whole files and ".partial" ones.
std::optional<std::uint64_t> bytes_to_resume(const layout::DataDir& data_dir, const FetchedModelSpec& wanted) {
  const fs::path dir = store_dir_in(data_dir, wanted.lane, wanted.id);
  std::error_code ec;
  // A link on the way to the folder, or the folder itself being one, gives none, so files outside
  // the data folder are not counted.
  if (fsio::first_link_below(data_dir, dir) || !fs::is_directory(dir, ec)) return std::nullopt;
  std::uint64_t bytes = 0;
  for (const auto& f : wanted.all_files()) {
    // The finished name is tried before the partial one and the first regular file ends the
    // search, so a file is counted once. A finished file of 700 bytes and another file's partial
    // of 300 give 1000.
    for (const fs::path& p : {dir / f.local, dir / (f.local + ".partial")}) {
      std::error_code size_ec;
      if (fs::is_symlink(p, size_ec) || !fs::is_regular_file(p, size_ec)) continue;
      auto size = fs::file_size(p, size_ec);
      if (!size_ec) bytes += size;
      break;
    }
  }
  // A sum of zero becomes none, so an empty folder does not look like a download that can be
  // resumed.
  return bytes ? std::optional<std::uint64_t>(bytes) : std::nullopt;
}

// An id without an installable spec counts as not pinned.
bool suggested_pins_have_digests(std::string_view id) {
  auto wanted = registry::user_installable_spec(id, "");
  return wanted && all_digests_pinned(*wanted);
}

}  // namespace

nlohmann::json ModelInventoryEntry::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["id"] = id;
  j["lane"] = lane;
  j["provenance"] = provenance;
  j["state"] = std::string(status.state_text());
  j["progress"] = or_null(status.progress());
  j["size_bytes"] = size_bytes;
  j["model_type"] = model_type;
  j["suggested"] = suggested;
  j["display_name"] = or_null(display_name);
  j["repo"] = or_null(repo);
  j["file"] = or_null(file);
  j["context_length"] = or_null(context_length);
  j["capabilities"] = capabilities;
  j["license"] = or_null(license);
  j["source"] = or_null(source);
  j["voice_options"] = voice_options ? *voice_options : nlohmann::json(nullptr);
  j["engine_lane"] = or_null(engine_lane);
  // The manifest's params are copied as they were read. A value that is not an object is sent as
  // an empty object, so this key is not null even when nothing was set.
  j["params"] = params.is_object() ? params : nlohmann::json::object();
  j["min_vram_gb"] = or_null(min_vram_gb);
  j["icon"] = or_null(icon);
  j["verified"] = verified;
  j["error"] = or_null(error);
  j["partial_bytes"] = or_null(partial_bytes);
  return j;
}

std::optional<std::string> system_icon_preset(std::string_view id) {
  if (id == "injection-defender") return "preset:stackone";
  if (id == "multilingual-e5-small") return "preset:intfloat";
  return std::nullopt;
}

// An id the registry does not know leaves the entry as it was, including its verified flag.
void enrich_from_registry(ModelInventoryEntry& entry) {
  if (const auto* row = registry::suggested_by_id(entry.id)) {
    fill_from_row(entry, *row);
    entry.verified = suggested_pins_have_digests(entry.id);
  }
}

// Works in two passes: folders with a matching manifest, then downloads that have no row yet. The
// set of seen ids links the two, so a model that has both is listed once.
std::vector<ModelInventoryEntry> discover_user_rows_in(const layout::DataDir& data_dir) {
  std::vector<ModelInventoryEntry> rows;
  std::set<std::string> seen;
  const fs::path lane = data_dir / "models" / "user";
  std::error_code ec;
  if (fsio::first_link_below(data_dir, lane)) return rows;  // never list a folder a link leads to
  fs::directory_iterator it(lane, ec), end;
  // A lane folder that does not exist sets the error code. The listing is then skipped, but
  // downloads in flight are still reported below.
  if (!ec) {
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      if (it->is_symlink(entry_ec) || !it->is_directory(entry_ec)) continue;
      auto manifest = read_manifest(it->path());
      const std::string name = it->path().filename().string();
      // The folder name must equal the id in the manifest. A folder copied by hand to "a-copy"
      // still holds the id "a" and gives no row.
      if (!manifest || manifest->id != name) continue;
      StoreStatus status = StoreStatus::ready();
      // A download running for a model that already has a manifest takes precedence, so the row
      // shows its progress instead of ready.
      if (auto p = in_flight_progress(manifest->id)) status = StoreStatus::downloading(*p);
      auto e = core(manifest->id, "user", "fetched", status, manifest->total_bytes, manifest->model_type);
      e.params = manifest->params;
      e.icon = manifest->icon;
      enrich_from_registry(e);
      seen.insert(e.id);
      rows.push_back(std::move(e));
    }
  }
  for (const auto& id : in_flight_ids()) {
    // The system models can be in flight too, but inventory_list gives them rows of their own.
    if (seen.contains(id) || id == "injection-defender" || id == "multilingual-e5-small") continue;
    auto row = in_flight_row(id);
    // A download may end between the listing of the ids and this lookup; it then gives no row.
    if (!row) continue;
    auto status = row->downloading ? StoreStatus::downloading(row->progress) : StoreStatus::provisioning(row->progress);
    auto e = core(id, "user", "fetched", status, row->total_bytes, row->model_type);
    enrich_from_registry(e);
    rows.push_back(std::move(e));
  }
  return rows;
}

std::vector<ModelInventoryEntry> inventory_list() {
  auto data = layout::DataDir::find();
  // These two rows do not depend on a data folder being found, so the list is not empty without
  // one.
  std::vector<ModelInventoryEntry> rows{defender_row(data), e5_row()};
  std::set<std::string> listed;
  // The rows show the pins the program is given (a file that does not read changes nothing; the
  // install says why).
  if (data) (void)apply_pins_file_in(*data);
  if (data) {
    for (auto& e : discover_user_rows_in(*data)) {
      listed.insert(e.id);
      rows.push_back(std::move(e));
    }
  }
  for (const auto& row : registry::suggested_models()) {
    // Installed and running models already have their row from the pass above. Without a data
    // folder the set stays empty and every suggested model is listed here.
    if (listed.contains(std::string(row.id))) continue;
    auto wanted = registry::user_installable_spec(row.id, "");
    // The size to download: the row's own figure, else the sum of the pinned sizes.
    auto e = core(std::string(row.id), "user", "fetched", download::fetched_status(*wanted),
                  row.size_bytes ? row.size_bytes : wanted->total_bytes(), std::string(as_str(row.model_type)));
    fill_from_row(e, row);
    e.verified = all_digests_pinned(*wanted);
    e.error = install_failure(e.id);
    // Only an absent model is measured, since a running download reports its progress through the
    // status.
    if (data && e.status == StoreStatus::absent()) e.partial_bytes = bytes_to_resume(*data, *wanted);
    rows.push_back(std::move(e));
  }
  return rows;
}

nlohmann::json model_store_inventory() {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& e : inventory_list()) all.push_back(e.to_json());
  return all;
}

}  // namespace quillmere::model_store
