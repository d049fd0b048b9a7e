/*
 * Translates a chosen reasoning effort into the JSON keys and output token limit that a provider
 * and model expect. An unset effort adds no keys, "none" goes to the disabling rules, and other
 * values go to the enabling rules. In both rule sets a hook from the dialect table comes before
 * the tests on provider ids. The one piece of shared state is the process-wide record of refused
 * toggles, which the retry code consults.
 */
#include "chat_engine/reasoning_params.h"

#include <limits>
#include <mutex>
#include <set>

#include "chat_engine/dialect_table.h"
#include "utils/text.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;

bool is_none(std::string_view effort) { return utils::ascii_lowercase(effort) == "none"; }

// The names match by exact case, and anything but these three gets the largest budget, just as
// effort_to_openai_value turns it into "max".
std::uint32_t thinking_budget(std::string_view effort) {
  if (effort == "Low") return 1024;
  if (effort == "Medium") return 4096;
  if (effort == "High") return 8192;
  return 16384;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool is_z_ai_dialect(std::string_view provider_id) { return provider_id == "z-ai"; }
bool is_mistral_served_glm(std::string_view model) { return model.starts_with("zai-glm"); }

std::string effort_to_openai_value(std::string_view effort) {
  if (effort == "Low") return "low";
  if (effort == "Medium") return "medium";
  if (effort == "High") return "high";
  return "max";
}

std::uint32_t null_effort_max_tokens(std::string_view provider_id) {
  return dialect_named_by(provider_id).unset_effort_max_tokens;
}

// A known ceiling replaces the fallback in both directions: with a fallback of 16384, a ceiling of
// 8000 gives 8000 and one of 200000 gives 200000. Values too large for 32 bits become the largest
// 32-bit number.
std::uint32_t catalog_ceiling_or(std::uint32_t fallback, std::optional<std::uint64_t> ceiling) {
  if (!ceiling) return fallback;
  if (*ceiling > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*ceiling);
}

ReasoningParams reasoning_disable_params(std::string_view provider_id, std::string_view model_id) {
  const std::string model = utils::ascii_lowercase(model_id);
  ReasoningParams p;
  p.max_tokens = 4096;
  // Set up before the hook runs, so the hook finds the limit of 4096 in place. A provider that
  // matches neither a hook nor an id below keeps that limit and gets no keys.
  if (const DialectEntry& named = dialect_named_by(provider_id); named.reasoning_off) {
    named.reasoning_off(p);
  } else if (provider_id == "deepseek") {
    if (!contains(model, "reasoner")) p.keys["thinking"] = {{"type", "disabled"}};
  } else if (provider_id == "mistral") {
    if (!contains(model, "zai-glm-5-3")) p.keys["reasoning_effort"] = "none";
  } else if (provider_id == "neuralwatt" || provider_id == "tensorx") {
    p.keys["reasoning_effort"] = "none";
  } else if (provider_id == "z-ai") {
    // The prefix test is needed because "zai-glm" names contain "glm" too: "glm-5" gets the key,
    // "zai-glm-5" does not.
    if (contains(model, "glm") && !is_mistral_served_glm(model)) p.keys["thinking"] = {{"type", "disabled"}};
  }
  return p;
}

ReasoningParams reasoning_request_params(std::string_view provider_id, std::string_view model_id,
                                         const std::optional<std::string>& effort,
                                         std::optional<std::uint64_t> ceiling) {
  // Leaves the provider's own default behaviour in force by sending no reasoning keys; only the
  // token limit is set.
  if (!effort) return {Json::object(), catalog_ceiling_or(null_effort_max_tokens(provider_id), ceiling)};
  if (is_none(*effort)) {
    ReasoningParams off = reasoning_disable_params(provider_id, model_id);
    off.max_tokens = catalog_ceiling_or(off.max_tokens, ceiling);
    return off;
  }
  const std::uint32_t budget = thinking_budget(*effort);
  const std::string value = effort_to_openai_value(*effort);
  const std::string model = utils::ascii_lowercase(model_id);
  ReasoningParams p;
  p.max_tokens = catalog_ceiling_or(16384, ceiling);
  if (const DialectEntry& named = dialect_named_by(provider_id); named.reasoning_on) {
    // The hook receives the raw ceiling as well as the limit already worked out from it, and may
    // be given none.
    named.reasoning_on(budget, ceiling, p);
  } else if (provider_id == "deepseek") {
    // Models with "reasoner" in their name get the effort but no on/off key, in line with the
    // disabling rules.
    if (!contains(model, "reasoner")) p.keys["thinking"] = {{"type", "enabled"}};
    p.keys["reasoning_effort"] = value;
  } else if (provider_id == "mistral" || provider_id == "tensorx") {
    p.keys["reasoning_effort"] = value;
  } else if (provider_id == "neuralwatt") {
    p.keys["reasoning_effort"] = value;
    if (contains(model, "glm-5.2")) p.keys["chat_template_kwargs"] = {{"clear_thinking", false}};
  } else {
    // These are substring tests, so a prefixed name such as "openai/o3-mini" matches. The test
    // after this one is separate, and one request can collect both keys.
    if (contains(model, "o1") || contains(model, "o3") || contains(model, "o4") || contains(model, "gpt-5"))
      p.keys["reasoning_effort"] = value;
    if (is_z_ai_dialect(provider_id) && contains(model, "glm") && !is_mistral_served_glm(model))
      p.keys["thinking"] = {{"type", "enabled"}, {"clear_thinking", false}};
  }
  return p;
}

bool reasoning_echo_required(std::string_view provider_id, std::string_view model_id, bool has_tools) {
  // Without tools the answer is no for every provider and model.
  if (!has_tools) return false;
  const std::string model = utils::ascii_lowercase(model_id);
  return provider_id == "deepseek" || (provider_id == "neuralwatt" && contains(model, "deepseek-v4.1")) ||
         (provider_id == "tensorx" && contains(model, "deepseek"));
}

bool record_reasoning_toggle_rejection(std::string_view provider_id, std::string_view model) {
  static std::mutex m;
  static std::set<std::pair<std::string, std::string>> rejected;
  std::lock_guard lock(m);
  // The insertion succeeds only the first time a pair is seen, so the first refusal returns true
  // and allows a repeat, and later ones return false. The lock covers calls from several threads.
  // Names are compared exactly as given, without lowercasing.
  return rejected.emplace(std::string(provider_id), std::string(model)).second;
}

}  // namespace quillmere::chat_engine
