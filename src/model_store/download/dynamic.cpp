/*
 * Turns the page's description of an outside model into an installed one. install_dynamic_in
 * validates the description, leaves early if the model is current or already in flight, claims the
 * id and hands the work to a download worker. There run_dynamic builds the plan, downloads it,
 * tries to add an icon, and then releases the id and emits the final status. The in-flight record,
 * keyed by model id, ties the two halves together: whatever claims an id must see it released.
 */
#include "model_store/download/dynamic.h"

#include <system_error>

#include <fmt/format.h>

#include "app/log.h"
#include "jobs/job_registry.h"
#include "layout/data_folders.h"
#include "model_store_core/download/fetched.h"
#include "model_store_core/download/verified_download.h"
#include "model_store/icons.h"
#include "model_store_core/in_flight.h"
#include "model_store_core/sources/endpoints.h"
#include "model_store_core/status.h"
#include "model_store_core/store_layout.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::model_store::download {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::model_store::download";

// The contains test must come first, since operator[] on a const json object has undefined
// behaviour for a missing key.
Result<std::string> required_text(const json& j, const char* key) {
  if (!j.contains(key)) return fail(fmt::format("missing field `{}`", key));
  if (!j[key].is_string()) return fail(fmt::format("`{}` is not a string", key));
  return j[key].get<std::string>();
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Capitals are refused, not converted.
bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The plan of the model's files, Ollama tags resolved to their model layer (one request each).
Result<DownloadPlan> plan_of(const DynamicModelSpec& wanted, const sources::BaseOf& base) {
  DownloadPlan plan{wanted.id, 1, wanted.model_type, {}};
  for (const auto& f : wanted.files) {
    auto url = sources::file_url(base, wanted.source, wanted.repo, f.path);
    if (!url) return fail(url.error());
    // A missing digest is passed on as empty text; validate has then made sure that the size is
    // not 0. For an Ollama file these values are placeholders, and the address is that of the
    // manifest, until the layer replaces all three.
    PlannedFile planned{*url, f.local_name, f.local_name, f.sha256.value_or(""), f.size};
    if (wanted.source == Source::OllamaLibrary) {
      // Resolving tags happens before any download starts, so a cancel has to be looked for here
      // too, ahead of each manifest request.
      if (download_cancel_requested(wanted.id)) return fail(fmt::format("Model download cancelled by the user ({})", wanted.id));
      auto manifest = sources::fetch_json(*url);
      if (!manifest) return fail(manifest.error());
      auto layer = ollama_model_layer(*manifest);
      if (!layer) return fail(layer.error());
      std::string_view repo = trim(wanted.repo);
      // Keeps what follows the last slash: "library/llama3" gives "llama3", and a name without a
      // slash is kept whole.
      const std::string model(repo.substr(repo.rfind('/') == std::string_view::npos ? 0 : repo.rfind('/') + 1));
      auto registry = base(sources::kOllamaRegistryKind);
      if (!registry) return fail(registry.error());
      // The blob is addressed by the digest it is later checked against, so a tag that moves after
      // this point does not change what is fetched.
      planned.url = fmt::format("{}/v2/library/{}/blobs/sha256:{}", *registry, model, layer->first);
      planned.sha256 = layer->first;
      planned.size = layer->second;
    }
    // Each file is a group of its own, so a cancel request is seen before every file.
    plan.groups.push_back({std::move(planned)});
  }
  return plan;
}

void run_dynamic(fs::path dir, DynamicModelSpec wanted, sources::BaseOf base, const VerifiedDownloadSettings& settings) {
  Status result;
  {
    // The job lives only in this block: it covers planning and downloading, and its outcome is
    // settled before the icon is tried.
    jobs::Job job = jobs::job_registry().start("model_download", noted_app_handle());
    note_in_flight_job(wanted.id, job.id());
    auto plan = plan_of(wanted, base);
    // A plan that could not be made takes the same path as a failed download, so the job, the log
    // and the final status all get its reason.
    result = plan ? download_planned(dir, *plan, job, settings) : Status(fail(plan.error()));
    if (result) job.succeed();
    else job.fail(result.error());
  }
  if (result) app::log_info(kTarget, "dynamic model {} installed ({} files)", wanted.id, wanted.files.size());
  else app::log_warn(kTarget, "dynamic model {} download failed (retry on next need): {}", wanted.id, result.error());
  // The organisation's avatar becomes the model's icon; nothing of it can fail the install. The
  // model stays in flight until it is over, so Ready comes with the icon in place.
  if (result) {
    if (auto data = layout::DataDir::find()) {
      std::string_view repo = trim(wanted.repo);
      // The part before the first slash, so "org/model" gives "org"; without a slash the whole
      // name is used.
      const std::string org(repo.substr(0, repo.find('/')));
      if (auto icon = icons::store_org_avatar_in(*data, base, wanted.source, org, wanted.id,
                                                 [](const std::string& url) { return sources::fetch_json(url); },
                                                 icons::avatar_byte_fetcher(base)))
        update_manifest_icon(dir, utils::utf8_lossy(icon->string()));
    }
  }
  // The reason is recorded while the id is still in flight, so it is in place before the release
  // and the Absent status.
  if (!result) note_install_failure(wanted.id, result.error());
  // Released before the status goes out: a listener that answers Absent with a new install would
  // otherwise be turned away by begin_in_flight and told it succeeded.
  end_in_flight(wanted.id);
  emit_status(wanted.id, result ? StoreStatus::ready() : StoreStatus::absent());
}

}  // namespace

// Checks shape and types only and stops at the first problem; what the values may hold is left to
// validate, which install_dynamic_in calls.
Result<DynamicModelSpec> DynamicModelSpec::from_json(const json& j) {
  if (!j.is_object()) return fail("the model to install is not a JSON object");
  DynamicModelSpec wanted;
  auto id = required_text(j, "id");
  if (!id) return fail(id.error());
  wanted.id = *id;
  // The one optional key at this level. If present it must be a string, so null is refused, unlike
  // for sha256 below.
  if (j.contains("display_name")) {
    if (!j["display_name"].is_string()) return fail("`display_name` is not a string");
    wanted.display_name = j["display_name"].get<std::string>();
  }
  if (!j.contains("source")) return fail("missing field `source`");
  auto source = source_from_json(j["source"]);
  if (!source) return fail(source.error());
  wanted.source = *source;
  auto repo = required_text(j, "repo");
  if (!repo) return fail(repo.error());
  wanted.repo = *repo;
  if (!j.contains("model_type")) return fail("missing field `model_type`");
  auto type = model_type_from_json(j["model_type"]);
  if (!type) return fail(type.error());
  wanted.model_type = *type;
  auto license = required_text(j, "license");
  if (!license) return fail(license.error());
  wanted.license = *license;
  if (!j.contains("files")) return fail("missing field `files`");
  if (!j["files"].is_array()) return fail("`files` is not an array");
  for (const auto& f : j["files"]) {
    if (!f.is_object()) return fail("a file is not a JSON object");
    DynamicModelFile file;
    auto path = required_text(f, "path");
    if (!path) return fail(path.error());
    file.path = *path;
    auto local = required_text(f, "local_name");
    if (!local) return fail(local.error());
    file.local_name = *local;
    if (!f.contains("size")) return fail("missing field `size`");
    // The JSON library keeps signed and unsigned integers apart, so a signed value is accepted
    // when it is not negative. A fraction such as 12.0 is refused; 0 passes and means unknown.
    if (!f["size"].is_number_unsigned() && !(f["size"].is_number_integer() && f["size"].get<std::int64_t>() >= 0))
      return fail("`size` is not an unsigned integer");
    file.size = f["size"].get<std::uint64_t>();
    // Null counts as absent. An empty string is kept here and treated by validate as no digest.
    if (f.contains("sha256") && !f["sha256"].is_null()) {
      if (!f["sha256"].is_string()) return fail("`sha256` is not a string");
      file.sha256 = f["sha256"].get<std::string>();
    }
    wanted.files.push_back(std::move(file));
  }
  return wanted;
}

Status DynamicModelSpec::validate(const sources::BaseOf& base) const {
  const std::string_view trimmed = trim(id);
  // The emptiness test comes first because front() needs a character. Most tests look at the
  // trimmed id, while is_valid_model_id gets it exactly as given.
  if (trimmed.empty() || trimmed.size() > 120 || trimmed.find("..") != std::string_view::npos ||
      trimmed.find('/') != std::string_view::npos || trimmed.find('\\') != std::string_view::npos ||
      trimmed.find("://") != std::string_view::npos || trimmed.front() == '.' || !is_valid_model_id(id))
    return fail("model_store: invalid dynamic model id");
  if (files.empty()) return fail("model_store: a dynamic install needs at least one file");
  for (const auto& f : files) {
    // The address is built only for its error, so a bad repository or path is refused before the
    // install is claimed or a worker started.
    if (auto url = sources::file_url(base, source, repo, f.path); !url)
      return fail(fmt::format("model_store: dynamic file guard: {}", url.error()));
    fs::path local(f.local_name);
    // Subfolders are allowed, as in "sub/model.gguf". Two dots in a row are refused anywhere, even
    // inside a name such as "a..b", and so is a "." component.
    bool bad = f.local_name.empty() || f.local_name.find("..") != std::string::npos || f.local_name.front() == '/';
    for (const auto& part : local)
      if (part == ".") bad = true;
    // A name ending in a slash, such as "sub/", has an empty filename and is refused.
    if (bad || local.filename().empty()) return fail("model_store: invalid dynamic local name");
    if (source == Source::OllamaLibrary) continue;  // pinned by its manifest's layer
    const bool digest = f.sha256 && !f.sha256->empty();
    // Either one is enough: a digest with size 0 passes, and so does a size without a digest.
    if (!digest && f.size == 0) return fail(fmt::format("model_store: dynamic file {} has neither a size nor a digest", f.path));
    if (digest && !is_lower_hex_digest(*f.sha256))
      return fail(fmt::format("model_store: dynamic file {} has a malformed digest", f.path));
  }
  return {};
}

fs::path DynamicModelSpec::dir_in(const layout::DataDir& data_dir) const { return store_dir_in(data_dir, Lane::User, id); }

// Looks at presence and the folder's manifest, not at sizes or digests, so a file changed on disk
// after the install still counts as current.
bool DynamicModelSpec::is_current_in(const layout::DataDir& data_dir) const {
  const fs::path dir = dir_in(data_dir);
  for (const auto& f : files) {
    std::error_code ec;
    // The error_code overload keeps a filesystem error from throwing; it reads as not current.
    if (!fs::is_regular_file(dir / f.local_name, ec)) return false;
  }
  return provisioned_version_in(dir, id).has_value();
}

std::uint64_t DynamicModelSpec::total_bytes() const {
  std::uint64_t sum = 0;
  // Compares with the room left before adding, since the sum itself could wrap. With 10 left below
  // the maximum, a file of 20 gives the maximum.
  for (const auto& f : files) sum = f.size > UINT64_MAX - sum ? UINT64_MAX : sum + f.size;
  return sum;
}

Result<std::pair<std::string, std::uint64_t>> ollama_model_layer(std::string_view manifest) {
  json j;
  try {
    j = json::parse(manifest);
  } catch (const std::exception& e) {
    return fail(fmt::format("Ollama manifest parse failed: {}", e.what()));
  }
  if (!j.is_object() || !j.contains("layers") || !j["layers"].is_array()) return fail("Ollama manifest: no layers");
  for (const auto& layer : j["layers"]) {
    if (!layer.is_object() || !layer.contains("mediaType") || !layer["mediaType"].is_string()) continue;
    // Other layers of a tag, such as its template or parameters, are skipped. The first match
    // decides: if its digest is unusable the call fails without trying later layers.
    if (layer["mediaType"].get<std::string>().find("image.model") == std::string::npos) continue;
    if (!layer.contains("digest") || !layer["digest"].is_string() ||
        !layer["digest"].get<std::string>().starts_with("sha256:"))
      return fail("Ollama manifest: layer without a sha256 digest");
    // A missing or unusable size becomes 0, meaning unknown; the digest still pins the file.
    std::uint64_t size = layer.contains("size") && layer["size"].is_number_unsigned() ? layer["size"].get<std::uint64_t>() : 0;
    // Drops the 7 characters of "sha256:".
    return std::pair{layer["digest"].get<std::string>().substr(7), size};
  }
  return fail("Ollama manifest: no model layer");
}

Status install_dynamic(const DynamicModelSpec& wanted) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return install_dynamic_in(*data, wanted, sources::bases_in(*data));
}

Status install_dynamic_in(const layout::DataDir& data_dir, const DynamicModelSpec& wanted, const sources::BaseOf& base) {
  if (auto valid = wanted.validate(base); !valid) return valid;
  if (wanted.is_current_in(data_dir)) return {};
  // From here the id is claimed, and run_dynamic must reach end_in_flight or later installs of
  // this id would return success without doing anything.
  if (!begin_in_flight(wanted.id)) return {};
  note_in_flight_spec(wanted.id, as_str(wanted.model_type), wanted.total_bytes(), false);
  // Sent before the worker starts, so it cannot arrive after the worker's own final status.
  emit_status(wanted.id, StoreStatus::downloading(0));
  // The folder, description and registry lookup are captured by copy, because the worker may
  // outlive this call and its reference parameters.
  start_download_worker([dir = wanted.dir_in(data_dir), wanted, base](const VerifiedDownloadSettings& settings) {
    run_dynamic(dir, wanted, base, settings);
  });
  return {};
}

}  // namespace quillmere::model_store::download
