// Texts the model-list fetchers derive from a provider's model id.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::catalog_sync {

// The part after the last '/', each '-' as a space, split at white space, each word's first
// character upper-cased (the rest kept), joined by single spaces: "org/glm-4-air" gives
// "Glm 4 Air", "GLM-4V-Plus" gives "GLM 4V Plus", an id ending in '/' gives "".
std::string label_from_id(std::string_view id);

// The id lower-cased throughout (Unicode), for the fetchers' substring and prefix rules.
std::string lower_id(std::string_view id);

bool contains(std::string_view text, std::string_view part);

}  // namespace quillmere::catalog_sync
