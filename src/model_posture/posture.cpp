/*
 * Decides between the light and the full posture and converts the result to and from text. Every
 * resolve function ends in decide, which checks the provider, then the registry, then the
 * installed manifest, and falls back to full when a test is not met. They differ in where the data
 * directory comes from: resolve_posture_at is given it, the others look it up. The codec at the
 * end accepts the same two words that as_str writes, so both must change together.
 */
#include "model_posture/posture.h"

#include <string>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "model_catalog/local_services.h"
#include "utils/path_parts.h"

namespace quillmere::model_posture {

// The two keys read from a user model's store manifest; other keys are ignored.
struct ManifestRow {
  // Both fields are marked defaulted, and their defaults lead to full: an empty type fails the
  // chat test, and zero bytes fail the above-zero test in decide.
  std::string model_type;
  std::uint64_t total_bytes = 0;
};

}  // namespace quillmere::model_posture

namespace quillmere::codec {

template <>
struct RecordTraits<model_posture::ManifestRow> {
  using T = model_posture::ManifestRow;
  static constexpr std::string_view name = "ManifestRow";
  static constexpr auto fields = std::tuple{field("model_type", &T::model_type).defaulted(),
                                            field("total_bytes", &T::total_bytes).defaulted()};
};

}  // namespace quillmere::codec

namespace quillmere::model_posture {

namespace {

// Both bounds are exclusive: a chat row of 3.8 is light, while rows of 4.0 and 0 are not.
bool registry_row_is_light(const model_catalog::SuggestedModel& row) {
  return row.model_type == "chat" && row.params_b > 0 && row.params_b < kLightParamsBillionsBound;
}

}  // namespace

std::string_view as_str(ModelPosture posture) { return posture == ModelPosture::kLight ? "light" : "full"; }

std::optional<std::uint64_t> installed_chat_weights_bytes(const layout::DataDir& data_dir, std::string_view model_id) {
  if (!utils::is_plain_file_name(model_id)) return std::nullopt;
  // Looks in the user lane alone, unlike read_store_manifest, so a model installed only under
  // system gives none here.
  auto text = fsio::read_file(data_dir / "models" / "user" / std::string(model_id) / "store-manifest.json");
  if (!text) return std::nullopt;
  auto row = codec::decode_text<ManifestRow>(*text);
  if (!row || row->model_type != "chat") return std::nullopt;
  return row->total_bytes;
}

namespace {

ModelPosture decide(const std::optional<layout::DataDir>& data_dir, std::string_view provider_id, std::string_view model_id) {
  if (provider_id != "local") return ModelPosture::kFull;
  // A registry row settles the matter either way: one that is not light gives full without a look
  // at the manifest, however small the installed copy is.
  if (auto row = model_catalog::suggested_by_id(model_id)) {
    return registry_row_is_light(*row) ? ModelPosture::kLight : ModelPosture::kFull;
  }
  if (!data_dir) return ModelPosture::kFull;
  auto bytes = installed_chat_weights_bytes(*data_dir, model_id);
  return bytes && *bytes > 0 && *bytes < kLightWeightsBytesBound ? ModelPosture::kLight : ModelPosture::kFull;
}

}  // namespace

ModelPosture resolve_posture_at(const layout::DataDir& data_dir, std::string_view provider_id, std::string_view model_id) {
  return decide(data_dir, provider_id, model_id);
}

ModelPosture resolve_posture(std::string_view provider_id, std::string_view model_id) {
  return decide(layout::DataDir::find(), provider_id, model_id);
}

ModelPostureAnswer resolve_model_posture(std::string_view provider_id, std::string_view model_id) {
  auto row = model_catalog::suggested_by_id(model_id);
  // The count is looked up by model id alone, so a provider other than "local" can get full
  // together with a nonzero params_b.
  return {resolve_posture(provider_id, model_id), row ? row->params_b : 0.0};
}

}  // namespace quillmere::model_posture

namespace quillmere::codec {

namespace {
Status posture_from_text(std::string_view s, model_posture::ModelPosture& out) {
  if (s == "light") {
    out = model_posture::ModelPosture::kLight;
  } else if (s == "full") {
    out = model_posture::ModelPosture::kFull;
  } else {
    return fail(fmt::format("unknown variant `{}`, expected `light` or `full`", s));
  }
  return {};
}
}  // namespace

Status Codec<model_posture::ModelPosture>::read(TextReader& r, model_posture::ModelPosture& out) {
  std::string s;
  if (auto st = r.read_string(s, "variant identifier"); !st) return st;
  // The error goes out through the reader here, whereas from_value has no reader and returns it as
  // it is.
  if (auto st = posture_from_text(s, out); !st) return r.fail(st.error());
  return {};
}

Status Codec<model_posture::ModelPosture>::from_value(const Value& v, model_posture::ModelPosture& out,
                                                      const ValueSource&) {
  if (!v.is_string()) return fail(invalid_type(describe(v), "variant identifier"));
  return posture_from_text(v.as_string(), out);
}

}  // namespace quillmere::codec
