// The hosts the media services are reached at: the live services unless the data directory's
// "media_hosts" settings (system/media/hosts.json, an object of service to scheme, host and for
// Venice its path, e.g. {"venice": "https://api.venice.ai/api/v1"}) name others. Keys are sent
// only to these hosts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::media_source {

inline constexpr std::string_view kLiveFalQueue = "https://queue.fal.run";
inline constexpr std::string_view kLiveFalStorage = "https://rest.alpha.fal.ai";
inline constexpr std::string_view kLiveVeniceApi = "https://api.venice.ai/api/v1";

struct MediaHosts {
  std::string fal_queue{kLiveFalQueue};
  std::string fal_storage{kLiveFalStorage};
  std::string venice_api{kLiveVeniceApi};
};

std::filesystem::path media_hosts_file(const layout::DataDir& data_dir);

// The hosts of the data directory's settings (each missing one live); the live hosts without a
// data directory. A settings file that is there but unusable is an error, never taken for the
// defaults. A trailing "/" of a stored host is dropped.
Result<MediaHosts> load_media_hosts();

}  // namespace quillmere::media_source
