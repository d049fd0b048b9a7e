// The agent's pictures: reference pictures by subfolder (References/Images/<Subfolder>) and the
// creation wizard's candidate pool by asset type (.meta/wizard_pool/<AssetType>). Both hold
// plain image files under the caller's names, with no index beside them; listing reads the
// folder. A saved picture must be an image by its bytes, and is written through a temporary
// file and a rename, so a failed save leaves any earlier file of that name as it was.
//
// Agent names, subfolders and file names are single plain names ("errors.path.outside_workspace"
// otherwise), checked before anything is touched.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_media/media_source.h"
#include "utils/result.h"

namespace quillmere::agent_media {

// Reference pictures (png, jpg, jpeg, webp, gif). The saved file's full path; "Write failed: {}"
// besides the source's own texts (media_source.h).
Result<std::string> save_reference_image_sync(std::string_view agent, std::string_view subfolder,
                                              std::string_view filename, std::string_view source,
                                              const SourcePolicy& policy = {});
Result<std::vector<std::string>> list_reference_images_sync(std::string_view agent, std::string_view subfolder);
// After the file is gone, the thumbnails cached for it are dropped through the purge set below
// (its failure is only logged: "Failed to purge thumbnail for {}: {}").
Status delete_reference_image_sync(std::string_view agent, std::string_view subfolder, std::string_view filename);
// Drops the cached thumbnails of a deleted picture, given its canonical path as text; the
// thumbnail cache sets it at start (nothing is purged while none is set).
void set_deleted_picture_purge(std::function<Status(const std::string& canonical_path)> purge);

// The wizard pool (the reference extensions and bmp). An empty or blank file name saves as
// "<milliseconds>_gen.png".
Result<std::string> save_wizard_image(std::string_view agent, std::string_view asset_type, std::string_view filename,
                                      std::string_view source, const SourcePolicy& policy = {});
Result<std::vector<std::string>> list_wizard_images(std::string_view agent, std::string_view asset_type);
Status clear_wizard_images(std::string_view agent, std::string_view asset_type);
Status delete_wizard_image(std::string_view agent, std::string_view asset_type, std::string_view filename);

}  // namespace quillmere::agent_media
