// The fixed catalogue of every UI command of the program: its position in the command table
// (1 to 540, the order in which names are compared and listed), its name, the subsystem that
// owns it, and whether it runs on the delivering thread (sync) or on the async runtime (async).
// A command is served only once its owner registers it in a CommandTable; the catalogue says where
// it goes and how it runs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillmere::app {

enum class CommandMode : std::uint8_t { Sync, Async };

struct CommandInfo {
  std::uint16_t position;  // 1-based
  std::string_view name;
  std::uint8_t owner;      // owning subsystem number
  CommandMode mode;
};

// All catalogue entries in position order.
std::span<const CommandInfo> command_catalog();

// The entry of this exact name (bytes and length), or null.
const CommandInfo* find_command_info(std::string_view name);

}  // namespace quillmere::app
