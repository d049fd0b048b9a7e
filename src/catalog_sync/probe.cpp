/*
 * Fetches model lists over HTTP and keeps each JSON answer on disk beside a report of outcomes.
 * probe_catalog_for_dev prepares the folder, loads the earlier report, picks the hosts and calls
 * probe_provider for each id; that function chooses the path and the kind of authentication, and
 * its requests go through get_json. A provider that fails becomes an error entry and the loop goes
 * on, while a failed write ends the run.
 */
#include "catalog_sync/probe.h"

#include <cstdio>

#include <fmt/format.h>

#include "catalog_sync/venice.h"
#include "codec/text_reader.h"
#include "codec/writer.h"
#include "fsio/file_io.h"
#include "model_catalog/catalog_store.h"
#include "utils/data_dir.h"

namespace quillmere::catalog_sync {

namespace {

constexpr std::chrono::seconds kProbeRequestLimit{30};

void print_line(const std::string& line) {
  // Written by length, not as a format string, and flushed so that a line shows as soon as its
  // provider is done, even when stdout is a pipe.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One GET: the parsed answer, "fetch: {}" or "parse: {}".
Result<codec::Value> get_json(const FetchEndpoint& endpoint, std::string_view path, http_client::Headers headers,
                              const std::string& secret) {
  // The stop token is empty, so a probe cannot be cancelled. The deadline is 30 + 1 = 31 seconds
  // away, one second beyond the limit given to the request itself.
  const FetchContext context{{}, std::chrono::steady_clock::now() + kProbeRequestLimit + std::chrono::seconds(1)};
  auto answer = get_list(context, endpoint, path, std::move(headers), secret, kProbeRequestLimit);
  if (!answer) return fail(fmt::format("fetch: {}", answer.error()));
  if (answer->status >= 400)
    return fail(fmt::format("fetch: {}{}: status code {}", endpoint.api_host, path, answer->status));
  auto value = codec::parse(answer->body);
  if (!value) return fail(fmt::format("parse: Failed to read JSON: {}", value.error()));
  return value;
}

Result<codec::Value> bearer_get(std::string_view id, const FetchEndpoint& endpoint, std::string_view path) {
  auto key = provider_key(id);
  if (!key) return fail(fmt::format("{} API key not configured", id));
  return get_json(endpoint, path, bearer_header(*key), *key);
}

Result<codec::Value> probe_venice(const FetchEndpoint& endpoint) {
  auto key = provider_key("venice");
  if (!key) return fail("venice API key not configured");
  // Each type is requested separately, and one that fails is noted under its own name without
  // ending the probe. Once a key is present the result is therefore a payload even if every
  // request failed: "types" is then an empty object.
  codec::Value types = codec::Value::object(), errors = codec::Value::object();
  for (auto type : venice::kTypeWords) {
    auto got = get_json(endpoint, fmt::format("/api/v1/models?type={}", type), bearer_header(*key), *key);
    if (got) {
      types.set(std::string(type), std::move(*got));
    } else {
      errors.set(std::string(type), got.error());
    }
  }
  codec::Value payload = codec::Value::object();
  payload.set("types", std::move(types));
  if (!errors.as_object().empty()) payload.set("errors", std::move(errors));
  return payload;
}

Result<codec::Value> probe_elevenlabs(const FetchEndpoint& endpoint) {
  // The key is looked up only after the request without one has failed, so a machine with no key
  // can still get the list.
  if (auto open = get_json(endpoint, "/v1/models", {}, "")) return open;
  auto key = provider_key("elevenlabs");
  if (!key) return fail("elevenlabs public fetch failed and no API key configured");
  return get_json(endpoint, "/v1/models", {{"xi-api-key", *key}}, *key);
}

Result<codec::Value> probe_tensorx(const FetchEndpoint& endpoint) {
  auto models = bearer_get("tensorx", endpoint, "/v1/models");
  // Both answers are required: if the model list fails, its error is returned and the second
  // request is not sent.
  if (!models) return models;
  auto info = bearer_get("tensorx", endpoint, "/v1/model/info");
  if (!info) return info;
  codec::Value payload = codec::Value::object();
  payload.set("models", std::move(*models));
  payload.set("model_info", std::move(*info));
  return payload;
}

FetcherHosts probe_hosts() {
  // No data directory and host settings that fail to load both lead to the default hosts, without
  // a message.
  if (auto data = layout::DataDir::find())
    if (auto hosts = load_fetcher_hosts(*data)) return *hosts;
  return default_fetcher_hosts();
}

}  // namespace

Result<codec::Value> probe_provider(const FetcherHosts& hosts, std::string_view id) {
  if (id == "neuralwatt") return get_json(hosts.neuralwatt, "/v1/models", {}, "");
  if (id == "fal-ai") return get_json(hosts.fal_ai, "/v1/models?limit=50&status=active", {}, "");
  if (id == "mistral") return bearer_get(id, hosts.mistral, "/v1/models");
  if (id == "deepseek") return bearer_get(id, hosts.deepseek, "/v1/models");
  if (id == "z-ai") return bearer_get(id, hosts.z_ai, "/api/paas/v4/models");
  if (id == "elevenlabs") return probe_elevenlabs(hosts.elevenlabs);
  if (id == "venice") return probe_venice(hosts.venice);
  if (id == "tensorx") return probe_tensorx(hosts.tensorx);
  if (id == "tavus") return fail("post-beta: no models endpoint implemented yet");
  return fail(fmt::format("Unknown provider_id: {} (not one of the default providers)", id));
}

Status probe_catalog_for_dev(const std::optional<std::string>& provider, const std::filesystem::path& folder) {
  // An empty path would resolve against whatever the current directory is.
  if (folder.empty()) return fail("the probe folder is empty");
  if (auto ec = fsio::create_private_dirs(folder))
    return fail(fmt::format("create probe dir {}: {}", folder.string(), ec.message()));
  std::vector<std::string> ids;
  if (provider) {
    ids.push_back(*provider);
  } else {
    for (auto id : kDefaultProbeProviders) ids.emplace_back(id);
  }
  const auto report_path = folder / "_report.json";
  codec::Value report = codec::Value::object();
  // The earlier report is carried over so that probing one provider keeps the recorded outcome of
  // the others. One that cannot be read, does not parse or is not an object is replaced by a fresh
  // report.
  if (auto text = fsio::read_file(report_path)) {
    if (auto previous = codec::parse(*text); previous && previous->is_object()) {
      report = std::move(*previous);
      std::erase_if(report.as_object(), [](const auto& member) { return member.first == "probed_at"; });
    }
  }
  report.set("probed_at", model_catalog::now_iso());

  const FetcherHosts hosts = probe_hosts();
  for (const auto& id : ids) {
    auto payload = probe_provider(hosts, id);
    codec::Value entry = codec::Value::object();
    // A file saved for this provider by an earlier run stays in the folder; only its report entry
    // changes.
    if (!payload) {
      print_line(fmt::format("  FAIL {:<15} -> {}", id, payload.error()));
      entry.set("status", "error");
      entry.set("error", payload.error());
      report.set(id, std::move(entry));
      continue;
    }
    // Only ids that probe_provider knows get this far, so the file name comes from a fixed set and
    // not from arbitrary input.
    const auto file = folder / (id + ".json");
    // The payload is written before its entry says "ok", so the report does not name a file whose
    // write failed. A failure here returns before the report is saved, which drops the entries
    // gathered so far.
    if (auto written = fsio::atomic_replace(file, codec::write_pretty(*payload)); !written)
      return fail(fmt::format("write {}: {}", file.string(), written.error()));
    print_line(fmt::format("  OK   {:<15} -> {}.json", id, id));
    entry.set("status", "ok");
    entry.set("file", id + ".json");
    report.set(id, std::move(entry));
  }
  if (auto written = fsio::atomic_replace(report_path, codec::write_pretty(report)); !written)
    return fail(fmt::format("write {}: {}", report_path.string(), written.error()));
  print_line(fmt::format("  Report -> {}", report_path.string()));
  return {};
}

}  // namespace quillmere::catalog_sync
