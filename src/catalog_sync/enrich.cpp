/*
 * Derives the capability entries of catalogue rows by matching their fields against constant
 * tables. Each entry records its source: "api", "docs" or "override". The small lookup functions
 * each propose entries for one kind of evidence, and enrich_model runs them in a fixed order, so
 * that an earlier source keeps its entry when a later one names the same capability. Overrides run
 * last and are the only step that removes entries.
 */
#include "catalog_sync/enrich.h"

#include <algorithm>
#include <array>

namespace quillmere::catalog_sync {

namespace {

// One translation rule: the provider and its word must both match exactly for the capability name
// to apply.
struct WordMapping {
  std::string_view provider, word, capability;
};

// A word without a row here gives no behavioural entry. For example, "reasoning" from "venice"
// becomes "thinking", while the "tts" word on ElevenLabs rows matches nothing and is dropped.
constexpr std::array<WordMapping, 17> kBehavioural = {{
    {"venice", "function_calling", "tool_calling"},
    {"venice", "reasoning", "thinking"},
    {"venice", "vision", "vision"},
    {"venice", "structured_output", "structured_output"},
    {"venice", "web_search", "web_search"},
    {"mistral", "function_calling", "tool_calling"},
    {"mistral", "reasoning", "thinking"},
    {"neuralwatt", "function_calling", "tool_calling"},
    {"neuralwatt", "reasoning", "thinking"},
    {"neuralwatt", "vision", "vision"},
    {"neuralwatt", "structured_output", "structured_output"},
    {"tensorx", "function_calling", "tool_calling"},
    {"tensorx", "reasoning", "thinking"},
    {"tensorx", "vision", "vision"},
    {"elevenlabs", "realtime", "realtime"},
    {"z-ai", "vision", "vision"},
    {"deepseek", "vision", "vision"},
}};

// A verdict applies to one exact provider and model id. A false value still produces an entry,
// which records that the capability is denied rather than merely unmentioned.
struct Verdict {
  std::string_view provider, model, capability;
  bool value;
};

// Hand-set verdicts where a provider's list is known to be wrong about a model.
constexpr std::array<Verdict, 6> kOverrides = {{
    {"venice", "venice-uncensored-1-2", "tool_calling", false},
    {"mistral", "devstral-2512", "tool_calling", true},
    {"mistral", "devstral-2512", "thinking", false},
    {"deepseek", "deepseek-v4-flash", "tool_calling", true},
    {"venice", "z-ai-glm-5-3-flash", "vision", true},
    {"venice", "e2ee-glm-5-3-flash", "vision", true},
}};

// The optional value is filled only by override_entry; api and docs entries leave it empty.
CatalogCapabilityEntry entry(std::string capability, std::string source, std::optional<bool> value) {
  return CatalogCapabilityEntry{std::move(capability), std::move(source), true, value};
}

}  // namespace

CatalogCapabilityEntry api_entry(std::string capability) { return entry(std::move(capability), "api", {}); }
CatalogCapabilityEntry docs_entry(std::string capability) { return entry(std::move(capability), "docs", {}); }
CatalogCapabilityEntry override_entry(std::string capability, bool value) {
  return entry(std::move(capability), "override", value);
}

void push_unique(std::vector<CatalogCapabilityEntry>& entries, CatalogCapabilityEntry e) {
  bool present = std::ranges::any_of(entries, [&](const auto& x) { return x.capability == e.capability; });
  if (!present) entries.push_back(std::move(e));
}

// An empty category gives no entry. Otherwise "text-to-speech" from "elevenlabs" becomes
// "text_to_speech" with source "api".
std::optional<CatalogCapabilityEntry> essential_from_category(std::string_view provider_id, std::string_view category) {
  if (category.empty()) return std::nullopt;
  std::string name(category);
  std::ranges::replace(name, '-', '_');
  bool from_api = provider_id == "venice" || provider_id == "mistral" || provider_id == "elevenlabs" ||
                  provider_id == "fal-ai";
  return from_api ? api_entry(std::move(name)) : docs_entry(std::move(name));
}

std::optional<std::string> behavioral_from_legacy(std::string_view provider_id, std::string_view word) {
  for (const auto& m : kBehavioural)
    if (m.provider == provider_id && m.word == word) return std::string(m.capability);
  return std::nullopt;
}

// Unlike the behavioural words, these two keep their own spelling as the capability name.
std::optional<CatalogCapabilityEntry> policy_from_legacy(std::string_view provider_id, std::string_view word) {
  if (provider_id != "venice") return std::nullopt;
  if (word == "uncensored" || word == "e2e_encrypted") return api_entry(std::string(word));
  return std::nullopt;
}

// Only the privacy value is tested, not the provider. An unset optional compares unequal to both
// words, so the dereference is reached only when a value exists.
std::optional<CatalogCapabilityEntry> venice_privacy(const CatalogModel& row) {
  if (row.privacy == "private" || row.privacy == "anonymized") return api_entry(*row.privacy);
  return std::nullopt;
}

std::vector<std::string> curated_docs(std::string_view provider_id) {
  if (provider_id == "anthropic" || provider_id == "deepseek") return {"tool_calling"};
  return {};
}

std::vector<CatalogCapabilityEntry> enrich_model(const CatalogModel& row) {
  std::vector<CatalogCapabilityEntry> out;
  if (auto e = essential_from_category(row.provider_id, row.category)) push_unique(out, std::move(*e));
  // Two separate passes over the words put every behavioural entry ahead of the policy entries,
  // whatever order the provider listed them in.
  for (const auto& word : row.capabilities)
    if (auto name = behavioral_from_legacy(row.provider_id, word)) push_unique(out, api_entry(std::move(*name)));
  for (const auto& word : row.capabilities)
    if (auto e = policy_from_legacy(row.provider_id, word)) push_unique(out, std::move(*e));
  if (auto e = venice_privacy(row)) push_unique(out, std::move(*e));
  for (auto& name : curated_docs(row.provider_id)) push_unique(out, docs_entry(std::move(name)));
  for (const auto& v : kOverrides) {
    if (v.provider != row.provider_id || v.model != row.model_id) continue;
    // Erasing first keeps one entry per capability. For "deepseek-v4-flash", curated_docs has
    // added "tool_calling" from "docs"; it is removed here and an "override" entry with value true
    // is appended at the end.
    std::erase_if(out, [&](const auto& e) { return e.capability == v.capability; });
    out.push_back(override_entry(std::string(v.capability), v.value));
  }
  return out;
}

void enrich_catalog(model_catalog::ModelCatalog& catalog) {
  for (auto& row : catalog.models) row.capability_entries = enrich_model(row);
}

}  // namespace quillmere::catalog_sync
