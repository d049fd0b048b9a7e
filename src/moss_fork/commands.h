// The page's commands for the realtime speech bundle (Settings → Voice), the one speech engine
// the program installs itself rather than through the model store:
//
//   marrowick_status          {version, variant, published, installed, installing, size_bytes,
//                             partial_bytes} of the machine's pin
//   marrowick_install         the explicit install; answers when it has ended (progress meanwhile
//                             on "local-runtime-status" with the id "marrowick" and on the job's
//                             "job-progress"), {installed: true} or the install's error in words
//   marrowick_cancel_install  asks the running install to stop; false when none runs
//   marrowick_uninstall       removes the installed bundle; refused while an install runs
//
// One install runs at a time: a second is refused in words rather than queued behind the first.
#pragma once


#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "moss_fork/provision.h"
#include "utils/result.h"

namespace quillmere::moss_fork {

inline constexpr std::string_view kAlreadyInstalling = "The realtime speech bundle is already being installed.";
inline constexpr std::string_view kRemoveWhileInstalling =
    "The realtime speech bundle is being installed; cancel the install before removing it.";

nlohmann::json marrowick_status_in(const layout::DataDir& data_dir, const MarrowickPin& pin);
Result<nlohmann::json> marrowick_install_in(const layout::DataDir& data_dir, const MarrowickPin& pin,
                                            const app::AppHandlePtr& events, InstallOptions options = {});
bool marrowick_cancel_install();
Status marrowick_uninstall_in(const layout::DataDir& data_dir, const MarrowickPin& pin);

void register_commands(app::CommandTable& table);

}  // namespace quillmere::moss_fork
