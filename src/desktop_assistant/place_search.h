// The place_search tool: places and addresses by name from a Photon geocoder of OpenStreetMap
// data (GeoJSON over HTTP), each with a display label and, when the answer carries them, its
// coordinates.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_assistant {

// The geocoder's base address: the setting QUILLMERE_GEOCODER_URL when it is set, else the public
// instance. The search resource is "<base>/api/".
inline constexpr std::string_view kGeocoderSetting = "QUILLMERE_GEOCODER_URL";
inline constexpr std::string_view kDefaultGeocoder = "https://photon.komoot.io";
std::string geocoder_base_url();

// {query, count, places[{label, lat?, lon?}]}. `query` of at least 3 characters, `limit` 1..10
// (default 6); one GET with a 2-second budget.
Result<nlohmann::json> place_search(const nlohmann::json& params);

// The label of one GeoJSON feature: its non-empty name, street, house number, postcode, city and
// country, each once, joined by ", "; empty when it has none.
std::string feature_label(const nlohmann::json& feature);

}  // namespace quillmere::desktop_assistant
