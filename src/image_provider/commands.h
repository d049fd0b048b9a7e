// The interface's two image commands. Despite their names they serve every engine: both only
// call the dispatch, and both always answer with a result record, a failure included. Each call
// runs on a thread of its own (a generation waits for minutes), and the page's abort or the
// program's exit stops it.
#pragma once

#include "app/command_table.h"
#include "image_provider/dispatch.h"

namespace quillmere::image_provider {

// The interface's calls read local sources as the user (no agent whitelist) and may save into
// any agent's media folders.
FalGenerateImageResult fal_generate_image(const FalGenerateImageArgs& args, std::stop_token stop);
// Requires a source first: "source_image_url (or source_image_urls) is required for
// image-to-image", without dispatching.
FalGenerateImageResult fal_transform_image(const FalGenerateImageArgs& args, std::stop_token stop);
FalGenerateImageResult missing_source_record();

void register_commands(app::CommandTable& table);

}  // namespace quillmere::image_provider
