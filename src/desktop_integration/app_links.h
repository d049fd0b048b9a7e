// The page's record of linked companion applications and their kept windows, held in memory so
// that it survives a reload of the page (not a restart of the program). The back end does not
// read it: one copy behind a mutex, replaced whole, read back whole.
//   {"linked_app_brands": {k: [brand]}, "linked_app_window_labels": {k: {k: label}},
//    "kept_app_windows": {k: label}}
// A record is also accepted as the array of those three values in that order.
#pragma once

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_integration {

nlohmann::ordered_json app_links_get();
// The record checked whole; the error names the first bad key.
Status app_links_set(const nlohmann::json& payload);
void app_links_clear();

}  // namespace quillmere::desktop_integration
