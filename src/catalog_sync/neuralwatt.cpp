/*
 * Fetches the NeuralWatt list without a key and turns each entry with an id into a catalogue row.
 * Where the answer leaves out a token limit, small tables keyed by id prefix fill it in; category,
 * company and label are worked out from the id alone. After the rows are built, a stored key
 * triggers a second request for the energy totals, which ends in a log line and cannot change the
 * result.
 */
#include "catalog_sync/neuralwatt.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "catalog_sync/model_text.h"
#include "utils/log.h"

namespace quillmere::catalog_sync::neuralwatt {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::model_catalog_sync::neuralwatt";

// Only the id is lower-cased, so the prefixes in a table must be written in lower case. The first
// match wins: a longer prefix has to stand before a shorter one that it begins with.
template <std::size_t N>
std::optional<std::uint64_t> by_prefix(const std::array<std::pair<std::string_view, std::uint64_t>, N>& table,
                                       std::string_view id) {
  const std::string lower = lower_id(id);
  for (const auto& [prefix, tokens] : table)
    if (lower.starts_with(prefix)) return tokens;
  return std::nullopt;
}

// Returns nothing on purpose: no key means no request and no log line, and a failed request or
// parse is only a warning.
void report_energy(const FetchContext& context, const FetchEndpoint& endpoint) {
  auto key = provider_key("neuralwatt");
  if (!key) return;
  auto energy = get_record<NwEnergyResponse>(context, endpoint, "/v1/usage/energy", bearer_header(*key), *key,
                                             "NeuralWatt energy");
  if (energy) {
    utils::log_info(kLogTarget, "{}", energy_line(*energy));
  } else {
    utils::log_warn(kLogTarget, "NeuralWatt energy fetch failed: {}", energy.error());
  }
}

}  // namespace

// Matches anywhere in the id and in any case, so "org/Devstral-Small" is "code-generation".
std::string classify_nw(std::string_view id) {
  const std::string lower = lower_id(id);
  if (contains(lower, "devstral") || contains(lower, "codex") || contains(lower, "coder")) return "code-generation";
  return "chat";
}

// The part before the first '/', or the whole id if there is none. Known names match exactly, case
// included; any other keeps its letters and has hyphens turned to spaces, so "deepseek-ai/x" gives
// "deepseek ai".
std::string nw_company(std::string_view id) {
  const std::string_view org = id.substr(0, id.find('/'));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kCompanies = {{
      {"zhipuai", "ZhipuAI"},
      {"mistral", "Mistral"},
      {"google", "Google"},
      {"openai", "OpenAI"},
      {"nvidia", "NVIDIA"},
      {"qwen", "Qwen"},
      {"meta", "Meta"},
  }};
  for (const auto& [name, company] : kCompanies)
    if (org == name) return std::string(company);
  std::string out(org);
  for (char& ch : out)
    if (ch == '-') ch = ' ';
  return out;
}

// The last resort for the context window: "Qwen3.6-35B-Fast" matches "qwen3.6-35b" and gives
// 262144.
std::optional<std::uint64_t> nw_curated_context_window(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 11> kTable = {{
      {"glm-5.3", 1000000},
      {"kimi-k3", 1000000},
      {"mimo-v2.6-pro", 1000000},
      {"nw-large", 1000000},
      {"nw-flash", 1000000},
      {"deepseek-v4.1-flash", 1000000},
      {"deepseek-v4-flash", 1000000},
      {"qwen-3.8-27b", 262144},
      {"qwen3.6-35b", 262144},
      {"nw-small", 262144},
      {"gemma-4-31b", 262144},
  }};
  return by_prefix(kTable, id);
}

std::optional<std::uint64_t> nw_curated_max_output(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 3> kTable = {{
      {"glm-5.3", 131072},
      {"kimi-k3", 1000000},
      {"qwen3.6-35b", 262144},
  }};
  return by_prefix(kTable, id);
}

std::optional<CatalogModel> convert_nw_model(NwModel m) {
  if (m.id.empty()) return std::nullopt;
  // Both pointers look into `m` and are null when the metadata or the group is missing, so they
  // hold only while `m` stays in place.
  const NwCapabilities* caps = m.metadata && m.metadata->capabilities ? &*m.metadata->capabilities : nullptr;
  const NwLimits* limits = m.metadata && m.metadata->limits ? &*m.metadata->limits : nullptr;
  auto flag = [](const std::optional<bool>& f) { return f.value_or(false); };
  CatalogModel row;
  row.provider_id = "neuralwatt";
  row.company = nw_company(m.id);
  row.label = label_from_id(m.id);
  row.category = classify_nw(m.id);
  row.input_modalities = {"text"};
  if (caps && flag(caps->vision)) row.input_modalities.emplace_back("image");
  row.output_modalities = {"text"};
  // The metadata's limit comes first, then max_model_len, then the table. Presence decides, not
  // size: a limit sent as 0 is kept and stops the search.
  if (limits && limits->max_context_length) {
    row.context_window = limits->max_context_length;
  } else if (m.max_model_len) {
    row.context_window = m.max_model_len;
  } else {
    row.context_window = nw_curated_context_window(m.id);
  }
  row.max_output_tokens =
      limits && limits->max_output_tokens ? limits->max_output_tokens : nw_curated_max_output(m.id);
  row.capabilities = {"streaming"};
  if (caps) {
    if (flag(caps->tools)) row.capabilities.emplace_back("function_calling");
    if (flag(caps->vision)) row.capabilities.emplace_back("vision");
    if (flag(caps->reasoning)) row.capabilities.emplace_back("reasoning");
    if (flag(caps->json_mode)) row.capabilities.emplace_back("structured_output");
  }
  row.status = model_catalog::default_active();
  row.released_at = ts_from_unix(m.created);
  // The texts and lists are moved out of `m`; the metadata's reasoning group must not be read
  // after this.
  if (m.metadata && m.metadata->reasoning) {
    auto& r = *m.metadata->reasoning;
    row.reasoning_metadata = model_catalog::ReasoningMetadata{std::move(r.supported_efforts),
                                                              std::move(r.default_effort), r.default_enabled,
                                                              std::move(r.accepted_efforts), r.mandatory};
  }
  // Moved last, because company, label, category and both table lookups read the id.
  row.model_id = std::move(m.id);
  return row;
}

// With 0.5 kWh and 1800000 J the line ends in "energy: 0.500000 kWh (1800000 J)".
std::string energy_line(const NwEnergyResponse& e) {
  return fmt::format("NeuralWatt energy usage \u2014 period: {} to {}, requests: {}, energy: {:.6f} kWh ({:.0f} J)",
                     e.period.start, e.period.end, e.totals.requests, e.totals.energy_kwh, e.totals.energy_joules);
}

FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint) {
  // Empty headers and an empty secret: the list is asked for even when a key is stored.
  auto answer = get_record<NwModelsResponse>(context, endpoint, "/v1/models", {}, "", "NeuralWatt");
  if (!answer) return fail(std::move(answer.error()));
  FetchedModels out;
  for (auto& m : answer->data)
    if (auto row = convert_nw_model(std::move(m))) out.rows.push_back(std::move(*row));
  // Runs in the same call, so the fetch returns only once this second request has finished or
  // failed.
  report_energy(context, endpoint);
  return out;
}

}  // namespace quillmere::catalog_sync::neuralwatt
