// The model posture of a chat turn: "light" for a small local model that gets the shorter system
// prompt and the light warm memory, "full" for every other model.
//
// A turn is light only on the provider "local" (compared exactly). A model the suggested-model
// registry knows is light when the registry row is a chat model of more than 0 and less than 4.0
// billion parameters; a model it does not know is light when the user's installed copy
// (models/user/<id>/store-manifest.json) is a "chat" model of more than 0 and less than
// 2,600,000,000 bytes. Nothing here fails: what cannot be read counts as full.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>

#include "codec/record.h"
#include "layout/data_folders.h"

namespace quillmere::model_posture {

namespace fs = std::filesystem;

enum class ModelPosture { kLight, kFull };

// "light" or "full".
std::string_view as_str(ModelPosture posture);

// What the posture command answers.
struct ModelPostureAnswer {
  ModelPosture posture = ModelPosture::kFull;
  double params_b = 0;  // the registry's parameter count in billions, 0 without a row
  friend bool operator==(const ModelPostureAnswer&, const ModelPostureAnswer&) = default;
};

inline constexpr std::uint64_t kLightWeightsBytesBound = 2'600'000'000;
inline constexpr double kLightParamsBillionsBound = 4.0;

// The size of the user's installed chat model, from its store manifest; none when the manifest
// cannot be read or parsed, or names another model type. The id must be one plain name.
std::optional<std::uint64_t> installed_chat_weights_bytes(const layout::DataDir& data_dir, std::string_view model_id);

ModelPosture resolve_posture_at(const layout::DataDir& data_dir, std::string_view provider_id, std::string_view model_id);
// With the data directory found as the program finds it; without one only the provider and the
// registry decide.
ModelPosture resolve_posture(std::string_view provider_id, std::string_view model_id);

// The command's answer: the posture and the registry's parameter count.
ModelPostureAnswer resolve_model_posture(std::string_view provider_id, std::string_view model_id);

}  // namespace quillmere::model_posture

namespace quillmere::codec {

template <>
struct Codec<model_posture::ModelPosture> {
  static Status read(TextReader& r, model_posture::ModelPosture& out);
  static Status from_value(const Value& v, model_posture::ModelPosture& out, const ValueSource&);
  template <class W>
  static void write(W& w, model_posture::ModelPosture p) {
    w.string(std::string(model_posture::as_str(p)));
  }
};

template <>
struct RecordTraits<model_posture::ModelPostureAnswer> {
  using T = model_posture::ModelPostureAnswer;
  static constexpr std::string_view name = "ModelPostureAnswer";
  static constexpr auto fields = std::tuple{field("posture", &T::posture), field("params_b", &T::params_b)};
};

}  // namespace quillmere::codec
