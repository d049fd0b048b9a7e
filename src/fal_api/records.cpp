/*
 * Gives the fallback aspect ratio, portrait 3:4, as a fresh string.
 */
#include "fal_api/records.h"

namespace quillmere::fal_api {

std::string default_aspect_ratio() { return "3:4"; }

}  // namespace quillmere::fal_api
