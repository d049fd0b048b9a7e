// Agent profile pictures: the look-up of the current picture among the known names, their
// removal, the archive folder .meta/archived_pfps, the face gallery and the profile wizard pool.
//
// Every command checks the agent reference before it becomes a path. Setting a picture writes the
// new bytes to a temporary sibling first and renames it to ProfilePicture.{ext} only after the
// old known pictures are removed, so a failed write keeps the old picture and a source that is
// one of the agent's own pictures is never lost. copy_instance_file_as_agent_profile_picture only
// takes a relative path without "..", whose target (links resolved) is a regular file inside the
// data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "layout/data_folders.h"
#include "app/reply.h"
#include "codec/record.h"
#include "utils/result.h"

namespace quillmere::agents {

struct AgentFaceImage {
  std::string name;
  std::string dataUrl;
  bool isCurrent = false;
};

std::optional<std::filesystem::path> find_agent_profile_picture(const std::filesystem::path& agent_dir);
void remove_known_pfp_files(const std::filesystem::path& agent_dir);
std::filesystem::path agent_archived_pfps_dir(const std::filesystem::path& agent_dir);
// agents/{agent}/.meta/wizard_pool/{Type} for the known asset types; the agent is joined as given.
Result<std::filesystem::path> agent_wizard_pool_dir(const layout::DataDir& data, std::string_view agent,
                                                    std::string_view asset_type);

Result<std::optional<std::string>> get_agent_profile_picture_data_url_sync(std::string_view agentname);

// Checks the agent, opens the picker and returns; once the user chose a file, copies it into the
// agent's folder (on the call's async runtime) and answers with its name, or with null when the
// user cancelled.
void pick_agent_profile_picture(app::Reply reply, std::string agentname);
Result<std::string> assign_agent_profile_picture(std::string_view agentname, std::string_view data_url,
                                                 std::optional<std::string> pool_filename);
Status remove_agent_profile_picture(std::string_view agentname);
Result<std::string> save_agent_profile_picture_data(std::string_view agentname, std::string_view data_url);
Result<std::string> copy_instance_file_as_agent_profile_picture(std::string_view agentname,
                                                                std::string_view relative_path);
Result<std::optional<std::string>> get_agent_profile_picture_data_url(std::string_view agentname);
Result<std::optional<std::string>> get_ivra_profile_picture_data_url();
Result<std::vector<AgentFaceImage>> list_agent_face_images(std::string_view agentname);
Status archive_misc_image(std::string_view agentname, std::string_view pool_filename);

// The folder that holds the program's `public/ivra-avatar-1.png` (the parent of the resource
// folder); get_ivra_profile_picture_data_url looks there when ivra has no picture of its own.
// Set at start-up; while unset there is no fallback avatar.
void set_builtin_avatar_root(std::optional<std::filesystem::path> root);

}  // namespace quillmere::agents

namespace quillmere::codec {

template <>
struct RecordTraits<agents::AgentFaceImage> {
  using T = agents::AgentFaceImage;
  static constexpr std::string_view name = "AgentFaceImage";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("dataUrl", &T::dataUrl),
      field("isCurrent", &T::isCurrent),
  };
};

}  // namespace quillmere::codec
