/*
 * Edits Host blocks in the OpenSSH client configuration as lines of text. parse_blocks turns the
 * text into RawBlocks whose start and end are line indices; upsert_block and remove_block_region
 * split the same text again with split_lines and cut or replace that range, so the indices hold
 * only while both use the same splitting. A change runs in a fixed order: read_config, parse,
 * edit, ensure_backup, then rewrite_config with the whole new text.
 */
#include "ssh_machine/blocks.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "ssh_machine/config_file.h"

namespace quillmere::ssh_machine {

namespace fs = std::filesystem;

namespace {

// Set by the first change that reaches ensure_backup. The upsert and both removals pass this one
// flag, so they share a single backup attempt.
std::atomic<bool> g_first_mutation{false};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// LF-split lines, a CR before the LF dropped, no empty last line after a final LF.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // With no LF left, nl is npos and substr takes the rest as the last line. "a\r\n\nb" gives
    // "a", "" and "b", while "a\n" gives just "a".
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Reads the configuration: its text, empty for a missing file, or the read error.
Result<std::optional<std::string>> read_config(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::optional<std::string>();
  Result<std::string> text = fsio::read_file(path);
  if (!text) return fail(fmt::format("ssh-config read failed: {}", text.error()));
  return std::optional<std::string>(std::move(*text));
}

Status ensure_backup(const fs::path& path, std::atomic<bool>& flag) {
  if (flag.exchange(true)) return {};
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  const fs::path bak = bak_path(path);
  // symlink_status looks at the name itself, so even a dangling link in the backup's place counts
  // as an existing backup and is left alone.
  if (fs::exists(fs::symlink_status(bak, ec))) return {};
  fs::copy_file(path, bak, fs::copy_options::none, ec);
  if (ec) return fail(fmt::format("ssh-config backup failed for {}: {}", bak.string(), ec.message()));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) ::chmod(bak.c_str(), st.st_mode & 07777);
  return {};
}

Result<bool> remove_block_region(const fs::path& home, std::string_view alias, bool any_block,
                                 std::atomic<bool>& flag) {
  const fs::path path = ssh_config_path(home);
  Result<std::optional<std::string>> text = read_config(path);
  if (!text) return fail(text.error());
  if (!*text) return false;
  const std::vector<RawBlock> blocks = parse_blocks(**text);
  const RawBlock* found = nullptr;
  for (const RawBlock& block : blocks) {
    if (!block.marker && !any_block) continue;
    for (const std::string& a : block.aliases)
      if (a == alias) found = &block;
    if (found) break;
  }
  if (!found) return false;
  std::vector<std::string> lines = split_lines(**text);
  size_t s = found->start;
  if (s > 0 && trim(lines[s - 1]).empty()) --s;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(s),
              lines.begin() + static_cast<std::ptrdiff_t>(std::min(found->end + 1, lines.size())));
  std::string out = join_lines(lines);
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (Status st = ensure_backup(path, flag); !st) return fail(st.error());
  if (Status st = rewrite_config(path, out); !st) return fail(st.error());
  return true;
}

}  // namespace

void reset_backup_flag_for_tests() { g_first_mutation = false; }

fs::path ssh_config_path(const fs::path& home) { return home / ".ssh" / "config"; }

fs::path bak_path(const fs::path& config) {
  const fs::path folder = config.has_parent_path() ? config.parent_path() : fs::path(".");
  return folder / "config.quillmere.bak";
}

bool is_wildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

std::vector<RawBlock> parse_blocks(std::string_view text) {
  std::vector<RawBlock> blocks;
  // The last marker comment seen, with its line, waiting for a Host line to claim it. Blank lines
  // leave it waiting; another comment, a Match line or a line without a separator drops it.
  std::optional<std::pair<std::string, size_t>> pending;
  std::optional<RawBlock> current;
  auto close = [&] {
    if (current) blocks.push_back(std::move(*current));
    current.reset();
  };
  const std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (line.empty()) continue;
    if (line.front() == '#') {
      std::string_view rest = trim(line.substr(1));
      if (rest.starts_with("quillmere:")) pending = std::pair{std::string(trim(rest.substr(10))), i};
      else pending.reset();
      continue;
    }
    const size_t split = line.find_first_of("= \t");
    if (split == std::string_view::npos) {
      close();
      pending.reset();
      continue;
    }
    const std::string key = ascii_lower(trim(line.substr(0, split)));
    // Accepts both "User bob" and "User = bob": from " = bob" the leading blanks go, then one
    // equals sign, then the blanks after it.
    std::string_view value = line.substr(split);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    if (!value.empty() && value.front() == '=') value.remove_prefix(1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    value = trim(value);
    if (key == "host") {
      close();
      std::vector<std::string> aliases = split_ws(value);
      bool all_wild = true;
      for (const std::string& a : aliases)
        if (!is_wildcard(a)) all_wild = false;
      // A Host line with only wildcards, or with no pattern, yields no block; close has already
      // run, so the keys under it attach to nothing. "Host web *.lan" does count, with both
      // patterns as aliases.
      if (all_wild) {
        pending.reset();
        continue;
      }
      RawBlock block;
      block.aliases = std::move(aliases);
      // Read before the move below. A moved-from optional still holds a value, so without the
      // explicit reset the next Host line would claim this marker too.
      block.start = pending ? pending->second : i;
      block.marker = std::move(pending);
      pending.reset();
      block.end = i;
      current = std::move(block);
      continue;
    }
    if (key == "match") {
      close();
      pending.reset();
      continue;
    }
    if (key == "hostname" || key == "user" || key == "identityfile") {
      if (!current) {
        pending.reset();
        continue;
      }
      // The first value of a key wins, as in OpenSSH itself.
      if (key == "hostname" && !current->host_name) current->host_name = std::string(value);
      if (key == "user" && current->user.empty()) current->user = std::string(value);
      if (key == "identityfile" && !current->identity_file) current->identity_file = std::string(value);
    }
    if (current) current->end = i;
  }
  close();
  return blocks;
}

std::string render_block(const MachineBlock& block) {
  std::string out = fmt::format("# quillmere:{}\nHost {}\n", block.tag, block.alias);
  if (block.host_name && !block.host_name->empty()) out += fmt::format("    HostName {}\n", *block.host_name);
  if (!block.user.empty()) out += fmt::format("    User {}\n", block.user);
  // IdentitiesOnly makes ssh offer just the configured keys, not everything an agent holds.
  out += fmt::format("    IdentityFile {}\n    IdentitiesOnly yes\n", block.identity_file);
  return out;
}

std::vector<MachineBlock> read_machine_blocks(const fs::path& home) {
  Result<std::string> text = fsio::read_file(ssh_config_path(home));
  if (!text) return {};
  std::vector<MachineBlock> out;
  for (RawBlock& block : parse_blocks(*text)) {
    if (!block.marker || block.aliases.empty() || !block.identity_file) continue;
    out.push_back({block.marker->first, block.aliases.front(), block.host_name, block.user, *block.identity_file});
  }
  return out;
}

Result<bool> upsert_block(const fs::path& home, const MachineBlock& block) {
  const fs::path path = ssh_config_path(home);
  Result<std::optional<std::string>> read = read_config(path);
  if (!read) return fail(read.error());
  const std::string text = read->value_or("");
  const std::vector<RawBlock> blocks = parse_blocks(text);
  auto carries = [&](const RawBlock& b) {
    for (const std::string& a : b.aliases)
      if (a == block.alias) return true;
    return false;
  };
  // Runs before the search for a marked block, so an unmarked one with this alias stops the upsert
  // wherever it stands in the file.
  for (const RawBlock& b : blocks)
    if (!b.marker && carries(b)) return false;
  const std::string rendered = render_block(block);
  const RawBlock* found = nullptr;
  // Matching the tag lets a block get a new alias in place, and matching the alias lets it get a
  // new tag.
  for (const RawBlock& b : blocks)
    if (b.marker && (b.marker->first == block.tag || carries(b))) {
      found = &b;
      break;
    }
  std::string out;
  if (found) {
    std::vector<std::string> lines = split_lines(text);
    std::vector<std::string> replacement = split_lines(rendered);
    // end is inclusive, hence the + 1: start 2 and end 5 erase four lines, and the new block goes
    // in at index 2. Keys of the old block that render_block doesn't write are gone afterwards.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found->start),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(found->end + 1, lines.size())));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(found->start), replacement.begin(), replacement.end());
    out = join_lines(lines);
    if (out.empty() || out.back() != '\n') out += '\n';
  } else {
    // Trailing LFs are trimmed and two added, so "User u\n\n\n" still gets one blank line before
    // the new block. An empty or missing file gets the block alone.
    out = text;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (!out.empty()) out += "\n\n";
    out += rendered;
  }
  // The backup comes before the rewrite, and its failure ends the call with the configuration
  // untouched.
  if (Status st = ensure_backup(path, g_first_mutation); !st) return fail(st.error());
  if (Status st = rewrite_config(path, out); !st) return fail(st.error());
  return true;
}

Result<bool> remove_marked_block_by_alias(const fs::path& home, std::string_view alias) {
  return remove_block_region(home, alias, false, g_first_mutation);
}

Result<bool> remove_any_block_by_alias(const fs::path& home, std::string_view alias) {
  return remove_block_region(home, alias, true, g_first_mutation);
}

}  // namespace quillmere::ssh_machine
