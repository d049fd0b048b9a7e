// The 36 UI commands of the user account, registered into the application's command table.
#pragma once

#include "app/command_table.h"

namespace quillmere::user {

inline constexpr std::string_view kCatalogUpdatedEvent = "catalog://updated";

void register_user_commands(app::CommandTable& table);

}  // namespace quillmere::user
