// The page's SDK commands: the status, and the bootstrap as a job (its progress shown, its
// cancel honoured) on a thread of this module, answered when it ends.
#pragma once

#include <string>
#include <vector>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/reply.h"
#include "toolchain_sdk_bootstrap/inventory.h"

namespace quillmere::toolchain_sdk_bootstrap {

// Starts the bootstrap on the module's thread; the reply gets its summary or its error.
void start_bootstrap(app::Reply reply, std::vector<std::string> packages);
// Stops and joins the bootstrap threads (the program's exit).
void stop_bootstraps();

inline void register_commands(app::CommandTable& table) {
  table.add("android_sdk_status", [] { return sdk_status(); });
  table.add(
      "android_sdk_bootstrap",
      [](app::Reply reply, std::vector<std::string> packages) { start_bootstrap(std::move(reply), std::move(packages)); },
      app::reply(), app::arg<std::vector<std::string>>("packages"));
}

}  // namespace quillmere::toolchain_sdk_bootstrap
