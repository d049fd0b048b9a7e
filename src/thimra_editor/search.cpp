#include "thimra_editor/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "thimra_editor/safe_path.h"
#include "utils/data_dir.h"
#include "utils/path_parts.h"
#include "utils/task_guard.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::thimra_editor {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const SearchResult& result) {
  nlohmann::ordered_json out;
  out["query"] = result.query;
  out["directory"] = result.directory;
  out["matches"] = nlohmann::ordered_json::array();
  for (const SearchMatch& m : result.matches) {
    nlohmann::ordered_json j;
    j["relative_path"] = m.relative_path;
    j["line_number"] = m.line_number;
    j["line_content"] = m.line_content;
    j["col_start"] = m.col_start;
    j["col_end"] = m.col_end;
    out["matches"].push_back(std::move(j));
  }
  out["truncated"] = result.truncated;
  return out;
}

namespace {

struct Walk {
  std::string_view needle;
  bool case_sensitive;
  std::uint32_t cap;
  std::vector<SearchMatch>& matches;
  bool& truncated;
  // Folders entered so far, by device and inode, so a link that leads back up ends there.
  std::set<std::pair<dev_t, ino_t>> visited;
  std::string content;  // reused read buffer
  std::string lowered;  // reused lower-cased copy
};

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

bool is_ascii(std::string_view s) {
  // Eight bytes at a time: a set high bit in any of them is a non-ASCII byte.
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & kHighBits) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

// Lower-cases ASCII `text` into `out` (of the same size), eight bytes at a time; false at the
// first non-ASCII byte, `out` then being unfinished. For bytes below 0x80, adding 0x80 - 'A' sets
// the high bit exactly for those >= 'A', adding 0x7f - 'Z' exactly for those > 'Z'; no addition
// carries into the next byte.
bool lower_ascii(std::string_view text, std::string& out) {
  out.resize(text.size());
  const char* p = text.data();
  char* q = out.data();
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & kHighBits) return false;
    const std::uint64_t at_least_a = word + kOnes * (0x80 - 'A');
    const std::uint64_t above_z = word + kOnes * (0x7f - 'Z');
    const std::uint64_t upper = at_least_a & ~above_z & kHighBits;
    word |= upper >> 2;  // 0x80 >> 2 is the case bit 0x20
    std::memcpy(q, &word, 8);
    p += 8;
    q += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p, ++q) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) return false;
    *q = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return true;
}

// The first occurrence of `needle` in `hay` at or after `from`, or npos.
std::size_t find_in(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from > hay.size()) return std::string_view::npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - hay.data()) : std::string_view::npos;
}

// Reads an open regular file of `size` bytes (at most kSearchMaxFileBytes) into `out`; false when
// it cannot, or when it grew past the limit since its size was taken.
bool read_small_file(int fd, std::uint64_t size, std::string& out) {
  out.resize(size + 1);
  std::size_t got = 0;
  while (true) {
    if (got == out.size()) out.resize(out.size() + 4096);
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kSearchMaxFileBytes) return false;
  }
  out.resize(got);
  return true;
}

// Searches one file's lines; false once the cap ended the search.
bool search_text(Walk& w, const std::string& relative, std::string_view text, std::string_view compared_whole,
                 bool whole_compared) {
  std::size_t pos = 0;
  std::uint32_t number = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::size_t line_end = end == std::string_view::npos ? text.size() : end;
    if (end != std::string_view::npos && line_end > pos && text[line_end - 1] == '\r') --line_end;
    const std::string_view line = text.substr(pos, line_end - pos);
    ++number;
    if (w.matches.size() >= w.cap) {
      w.truncated = true;
      return false;
    }
    std::string lowered_line;
    std::string_view compared = line;
    if (whole_compared) {
      compared = compared_whole.substr(pos, line.size());
    } else if (!w.case_sensitive) {
      lowered_line = workspace_v1::unicode_lowercase(line);
      compared = lowered_line;
    }
    std::size_t at = 0;
    while (true) {
      const std::size_t found = find_in(compared, w.needle, at);
      if (found == std::string_view::npos) break;
      if (w.matches.size() >= w.cap) {
        w.truncated = true;
        return false;
      }
      w.matches.push_back({relative, number, std::string(line), static_cast<std::uint32_t>(found),
                           static_cast<std::uint32_t>(found + w.needle.size())});
      at = found + w.needle.size();
    }
    pos = next;
  }
  return true;
}

// One readable UTF-8 file: searched line by line only when the needle occurs in it at all (a file
// without an occurrence adds no match, and below the cap it cannot end the search either).
bool search_file(Walk& w, const fs::path& entry, const fs::path& data_root) {
  const std::string& text = w.content;
  const bool below_cap = w.matches.size() < w.cap;
  std::string_view compared = text;
  bool whole_compared = true;
  if (w.case_sensitive) {
    // Most files lack the needle: they are passed over before their encoding is looked at.
    if (below_cap && find_in(text, w.needle, 0) == std::string_view::npos) return true;
    if (!is_ascii(text) && !utils::is_valid_utf8(text)) return true;
  } else if (lower_ascii(text, w.lowered)) {
    // ASCII lowers byte for byte, so offsets in the lowered text are those of the stored one.
    compared = w.lowered;
    if (below_cap && find_in(compared, w.needle, 0) == std::string_view::npos) return true;
  } else {
    if (!utils::is_valid_utf8(text)) return true;
    whole_compared = false;
  }
  // A file under the data directory is named relative to it; one elsewhere (a folder of the
  // device that the window opened) by its absolute path, so it can be found too.
  const std::string relative = utils::path_starts_with(entry, data_root)
                                   ? utils::utf8_lossy(entry.lexically_relative(data_root).generic_string())
                                   : utils::utf8_lossy(entry.native());
  return search_text(w, relative, text, compared, whole_compared);
}

void walk(Walk& w, const fs::path& folder, const fs::path& data_root) {
  if (w.truncated) return;
  struct stat fst {};
  if (::stat(folder.c_str(), &fst) != 0) return;
  if (!w.visited.insert({fst.st_dev, fst.st_ino}).second) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  struct Name {
    std::string name;
    unsigned char type;
  };
  std::vector<Name> names;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == ".." || name.starts_with('.')) continue;
    names.push_back({std::string(name), d->d_type});
  }
  const int dfd = ::dirfd(dir);
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.name < b.name; });
  for (const Name& n : names) {
    if (w.truncated) break;
    const fs::path entry = folder / n.name;
    bool is_dir = n.type == DT_DIR;
    bool is_reg = n.type == DT_REG;
    if (!is_dir && !is_reg) {
      // A link or an entry the folder does not type: what it leads to decides.
      struct stat st {};
      if (::fstatat(dfd, n.name.c_str(), &st, 0) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
      is_reg = S_ISREG(st.st_mode);
      if (is_reg) {
        struct stat own {};
        if (::fstatat(dfd, n.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 ||
            static_cast<std::uint64_t>(own.st_size) > kSearchMaxFileBytes)
          continue;
      }
    }
    if (is_dir) {
      walk(w, entry, data_root);
      continue;
    }
    if (!is_reg) continue;
    const int fd = ::openat(dfd, n.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    const bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                          static_cast<std::uint64_t>(st.st_size) <= kSearchMaxFileBytes &&
                          read_small_file(fd, static_cast<std::uint64_t>(st.st_size), w.content);
    ::close(fd);
    if (!readable) continue;
    if (!search_file(w, entry, data_root)) break;
  }
  ::closedir(dir);
}

}  // namespace

void search_dir_recursive(const fs::path& folder, std::string_view needle, bool case_sensitive, std::uint32_t cap,
                          std::vector<SearchMatch>& matches, bool& truncated, const fs::path& data_root) {
  if (needle.empty()) return;  // it would match at every offset without advancing
  Walk w{needle, case_sensitive, cap, matches, truncated, {}, {}, {}};
  walk(w, folder, data_root);
}

Result<SearchResult> search_in_directory(std::string_view text, std::string_view query,
                                         std::optional<bool> case_sensitive, std::optional<std::uint32_t> cap) {
  return utils::run_guarded([&]() -> Result<SearchResult> {
    auto folder = resolve_safe_path(text);
    if (!folder) return std::unexpected(folder.error());
    SearchResult result{std::string(query), std::string(text), {}, false};
    struct stat st {};
    if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return result;
    const bool sensitive = case_sensitive.value_or(false);
    const std::string needle = sensitive ? std::string(query) : workspace_v1::unicode_lowercase(query);
    auto data = layout::DataDir::find();
    if (!data) return fail(std::string(utils::kDataDirNotFound));
    std::error_code ec;
    const fs::path root = fs::canonical(*data, ec);
    if (ec) return fail(fmt::format("Base dir canonicalize error: {}", ec.message()));
    // An empty needle would match at every offset without advancing: it matches nothing.
    if (needle.empty()) return result;
    search_dir_recursive(*folder, needle, sensitive, cap.value_or(kSearchDefaultCap), result.matches,
                         result.truncated, root);
    return result;
  });
}

std::pair<std::string, std::string> classify_file_type(std::string_view ext) {
  struct Row {
    std::string_view ext, kind, mime;
  };
  static constexpr Row kRows[] = {
      {"png", "image", "image/png"},
      {"jpg", "image", "image/jpeg"},
      {"jpeg", "image", "image/jpeg"},
      {"gif", "image", "image/gif"},
      {"webp", "image", "image/webp"},
      {"svg", "image", "image/svg+xml"},
      {"bmp", "image", "image/bmp"},
      {"mp4", "video", "video/mp4"},
      {"webm", "video", "video/webm"},
      {"mov", "video", "video/quicktime"},
      {"avi", "video", "video/x-msvideo"},
      {"mkv", "video", "video/x-matroska"},
      {"m4v", "video", "video/x-m4v"},
      {"zip", "compressed", "application/octet-stream"},
      {"tar", "compressed", "application/octet-stream"},
      {"gz", "compressed", "application/octet-stream"},
      {"rar", "compressed", "application/octet-stream"},
      {"7z", "compressed", "application/octet-stream"},
      {"pdf", "document", "application/pdf"},
      {"md", "document", "text/markdown"},
      {"txt", "document", "text/plain"},
      {"docx", "document", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"doc", "document", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  for (const Row& r : kRows)
    if (r.ext == ext) return {std::string(r.kind), std::string(r.mime)};
  return {"other", "application/octet-stream"};
}

}  // namespace quillmere::thimra_editor
