/*
 * Translates the store's enums to and from their texts and flattens a fetched model's file sets
 * into lists and sums. ModelType and Source each have one table read in both directions, so what
 * as_str writes is what the parsers accept. The JSON readers add a type check and an error text on
 * top of the same lookup.
 */
#include "model_store_core/kinds.h"

#include <array>

#include <fmt/format.h>

namespace quillmere::model_store {

namespace {

// A new ModelType needs a row here and a larger array size. Without the row, as_str gives an empty
// text and the parsers refuse the value.
constexpr std::array<std::pair<ModelType, std::string_view>, 6> kModelTypes{{
    {ModelType::Chat, "chat"},
    {ModelType::Tts, "tts"},
    {ModelType::Asr, "asr"},
    {ModelType::Embedding, "embedding"},
    {ModelType::Vision, "vision"},
    {ModelType::Image, "image"},
}};

constexpr std::array<std::pair<Source, std::string_view>, 4> kSources{{
    {Source::HuggingFace, "huggingface"},
    {Source::GitHub, "github"},
    {Source::OllamaLibrary, "ollama"},
    {Source::ModelScope, "modelscope"},
}};

template <class E, std::size_t N>
std::string_view text_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [v, text] : table)
    if (v == value) return text;
  return {};
}

template <class E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [v, t] : table)
    if (t == text) return v;
  return std::nullopt;
}

template <class E, std::size_t N>
Result<E> from_json(const std::array<std::pair<E, std::string_view>, N>& table, const nlohmann::json& value) {
  // Must come before get_ref, which throws on a value of another type. The number 7 fails here as
  // "invalid type: number, expected a variant name".
  if (!value.is_string()) return fail(fmt::format("invalid type: {}, expected a variant name", value.type_name()));
  const auto& text = value.get_ref<const std::string&>();
  if (auto v = value_of(table, text)) return *v;
  return fail(fmt::format("unknown variant `{}`", text));
}

}  // namespace

std::string_view as_str(ModelType type) { return text_of(kModelTypes, type); }

std::string_view as_str(EngineLane lane) {
  switch (lane) {
    case EngineLane::LlamaServer: return "llama-server";
    case EngineLane::Ort: return "ort";
    case EngineLane::MossFork: return "moss-fork";
    case EngineLane::SdServer: return "sd-server";
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

std::string_view as_str(Lane lane) { return lane == Lane::System ? "system" : "user"; }

std::string_view as_str(Source source) { return text_of(kSources, source); }

std::string_view debug_name(Source source) {
  switch (source) {
    case Source::HuggingFace: return "HuggingFace";
    case Source::GitHub: return "GitHub";
    case Source::OllamaLibrary: return "OllamaLibrary";
    case Source::ModelScope: return "ModelScope";
  }
  return {};
}

std::optional<ModelType> model_type_from_str(std::string_view text) { return value_of(kModelTypes, text); }
std::optional<Source> source_from_str(std::string_view text) { return value_of(kSources, text); }
Result<ModelType> model_type_from_json(const nlohmann::json& value) { return from_json(kModelTypes, value); }
Result<Source> source_from_json(const nlohmann::json& value) { return from_json(kSources, value); }

std::vector<FileSet> FetchedModelSpec::file_sets() const {
  // The primary set is put in even when it has no files, so the result holds one or two sets.
  std::vector<FileSet> sets{FileSet{base_url, files}};
  if (extra_set) sets.push_back(*extra_set);
  return sets;
}

std::vector<RemoteModelFile> FetchedModelSpec::all_files() const {
  std::vector<RemoteModelFile> out = files;
  if (extra_set) out.insert(out.end(), extra_set->files.begin(), extra_set->files.end());
  return out;
}

// A file of unknown size adds 0, so the sum can be too low: primary sizes 100 and 0 with an extra
// file of 50 give 150.
std::uint64_t FetchedModelSpec::total_bytes() const {
  std::uint64_t sum = 0;
  for (const auto& f : all_files()) sum += f.size;
  return sum;
}

}  // namespace quillmere::model_store
