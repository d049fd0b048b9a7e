// The program's own Host blocks in the user's OpenSSH client configuration. Each is opened by a
// marker comment "# quillmere:<tag>" right above its Host line; blocks without one are the user's
// and are never changed, except by an explicit remove_any_block_by_alias. Before its first change
// in a process run the file is copied once to config.quillmere.bak beside it (an existing backup
// is never overwritten). Every operation takes the home folder; finding it is the caller's job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillmere::ssh_machine {

// One Host block as parse_blocks finds it; line indices count from 0 over LF-split lines.
struct RawBlock {
  std::optional<std::pair<std::string, size_t>> marker;  // tag and the marker's line
  std::vector<std::string> aliases;
  std::optional<std::string> host_name;
  std::string user;
  std::optional<std::string> identity_file;
  size_t start = 0;  // the marker's line when there is one, else the Host line
  size_t end = 0;    // the last line holding a key
};

// A program-owned block as callers write and read it.
struct MachineBlock {
  std::string tag;
  std::string alias;
  std::optional<std::string> host_name;
  std::string user;  // empty: no User line
  std::string identity_file;
};

std::filesystem::path ssh_config_path(const std::filesystem::path& home);
std::filesystem::path bak_path(const std::filesystem::path& config);

std::vector<RawBlock> parse_blocks(std::string_view text);
std::string render_block(const MachineBlock& block);
bool is_wildcard(std::string_view pattern);

// The marked blocks that have an alias and an IdentityFile, in file order; never fails.
std::vector<MachineBlock> read_machine_blocks(const std::filesystem::path& home);
// Replaces the first marked block with the same tag or alias, or appends the block after one blank
// line. False (nothing written) when a block of the user's own carries the alias.
Result<bool> upsert_block(const std::filesystem::path& home, const MachineBlock& block);
// Removes the first marked block carrying the alias (with the blank line before it); false when
// the file or the block is missing.
Result<bool> remove_marked_block_by_alias(const std::filesystem::path& home, std::string_view alias);
// The same, a block of the user's own qualifying too.
Result<bool> remove_any_block_by_alias(const std::filesystem::path& home, std::string_view alias);

// Makes the next change of this process try the backup again (tests start each case fresh).
void reset_backup_flag_for_tests();

}  // namespace quillmere::ssh_machine
