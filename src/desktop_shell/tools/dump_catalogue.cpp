// Build-time tool: writes the back end's message catalogue as JSON for the page, so that an
// error the back end gives as a message key ("errors.auth.vault_locked") is shown in words in the
// interface language.
//
//   qm_dump_catalogue <output .json>     {"en": {"<key>": "<text>", ...}, "fr": {...}, ...}
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "i18n/catalogue.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qm_dump_catalogue <output .json>\n";
    return 2;
  }
  nlohmann::ordered_json out = {{"en", nlohmann::ordered_json::object()}, {"fr", nlohmann::ordered_json::object()},
                                {"it", nlohmann::ordered_json::object()}, {"de", nlohmann::ordered_json::object()},
                                {"es", nlohmann::ordered_json::object()}};
  for (const auto& row : quillmere::i18n::catalogue_rows()) {
    const std::string key(row.key);
    out["en"][key] = std::string(row.en);
    out["fr"][key] = std::string(row.fr);
    out["it"][key] = std::string(row.it);
    out["de"][key] = std::string(row.de);
    out["es"][key] = std::string(row.es);
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.dump() << "\n";
  if (!file.good()) {
    std::cerr << "qm_dump_catalogue: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
