#include "executor/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "executor/contained_path.h"
#include "utils/path_parts.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::executor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReserved[] = {
    "ENTITY_PROFILE.md", "entity_profile.md", "entity_profile.json", "metadata.json", "authority.json",
    "display_preferences.json", "RELATIONSHIPS.md", "jobdescription.md", "jobdescription.json",
    "jobdescription.meta.json", "JOBDESCRIPTION.meta.json", "mission.md", "mission.json", "MISSION.md",
    "MISSION.meta.json"};
constexpr std::uint64_t kMaxSearchFile = 2'000'000;

// What an operation gives: a result, or a system error number, or the news that its path leads
// outside the grant.
using OpOutcome = std::expected<FsOpResult, LookupError>;

std::unexpected<LookupError> fail_with(int err) { return std::unexpected(LookupError{err, false}); }
OpOutcome os_fail() { return fail_with(errno); }

OpOutcome do_read(const ContainedPaths& paths, const std::string& path, ReadRoom* room) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; a FIFO or device is refused
  // below. Reads of a regular file never wait, so the flag is left as it is.
  auto opened = paths.open(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_fail();
  if (S_ISDIR(st.st_mode)) return fail_with(EISDIR);
  if (!S_ISREG(st.st_mode)) return FsOpResult{res::IoError{"not a regular file"}};
  constexpr size_t kLimit = kMaxFrameBody - 64;
  const size_t expected = static_cast<size_t>(std::max<off_t>(st.st_size, 0));
  if (expected > kLimit) return FsOpResult{res::IoError{"file too large for one answer"}};
  // One byte more than the size asked at once: a file that did not change is read in one call
  // (its size exactly, short of the byte asked beyond). A file that grew or answers in smaller
  // pieces is read on to its end.
  // Made that large without filling it: read() fills what is kept, the rest is cut off below.
  std::string data;
  size_t got = 0;
  if (room && expected < room->size) {
    // Into the room, asked whole at once: a file that did not change ends short of it.
    for (;;) {
      ssize_t n = ::read(fd, room->data + got, room->size - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_fail();
      }
      if (n == 0 || (got + static_cast<size_t>(n) == expected && expected < room->size)) {
        room->used = got + static_cast<size_t>(n);
        room->file = std::move(*opened);
        return FsOpResult{res::Read{}};
      }
      got += static_cast<size_t>(n);
      if (got == room->size) break;
    }
    // The file grew beyond the room: what it holds so far goes on in a buffer of its own.
    data.resize_and_overwrite(std::max<size_t>(got * 2, 65536), [&](char* to, std::size_t n) {
      std::memcpy(to, room->data, got);
      return n;
    });
  } else {
    data.resize_and_overwrite(expected + 1, [](char*, std::size_t n) { return n; });
  }
  for (;;) {
    if (got == data.size()) {
      if (data.size() > kLimit) return FsOpResult{res::IoError{"file too large for one answer"}};
      data.resize(std::min(kLimit + 1, std::max<size_t>(data.size() * 2, 65536)));
    }
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == expected && got < data.size()) break;
  }
  if (got > kLimit) return FsOpResult{res::IoError{"file too large for one answer"}};
  data.resize(got);
  return FsOpResult{res::Read{std::move(data)}};
}

// A fresh temporary sibling of `name` in the folder `dir`, holding `data` whole and synced;
// `prepare` runs on it before the sync. On failure nothing of it is left.
struct Sibling {
  std::string name;
};
template <class Prepare>
std::expected<Sibling, LookupError> write_sibling(int dir, const std::string& name, const std::string& data,
                                                  Prepare prepare) {
  static std::atomic<std::uint64_t> counter{0};
  Sibling tmp{fmt::format(".{}.qmtmp-{}-{}", name, ::getpid(), counter.fetch_add(1))};
  fsio::UniqueFd fd(::openat(dir, tmp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail_with(errno);
  const auto abandon = [&](int err) {
    fd.close_now();
    ::unlinkat(dir, tmp.name.c_str(), 0);
    return fail_with(err);
  };
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    done += static_cast<size_t>(n);
  }
  prepare(fd.get());
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (int err = fd.close_now(); err != 0) return abandon(err);
  return tmp;
}

// A temporary sibling, written whole, then renamed over the target: the target is never seen
// truncated or half written. A symbolic link at the target is replaced, not followed.
OpOutcome do_write(const ContainedPaths& paths, const std::string& path, const std::string& data) {
  auto parent = paths.parent(path);
  if (!parent) return std::unexpected(parent.error());
  const int dir = parent->dir.get();
  const std::string& name = parent->name;
  auto tmp = write_sibling(dir, name, data, [&](int fd) {
    // Keep the permissions of a file that is replaced.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  });
  if (!tmp) return std::unexpected(tmp.error());
  if (::renameat(dir, tmp->name.c_str(), dir, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir, tmp->name.c_str(), 0);
    return fail_with(err);
  }
  return FsOpResult{res::Written{}};
}

// A file that must not exist yet: written whole and synced under a temporary name, then linked
// under its own name, which fails when any entry (a link included) holds it, also one another
// process made meanwhile. The target thus appears whole or not at all. Where the file system
// has no hard links, an exclusive rename (RENAME_NOREPLACE) does the same.
OpOutcome do_create_new(const ContainedPaths& paths, const std::string& path, const std::string& data) {
  auto parent = paths.parent(path);
  if (!parent) return std::unexpected(parent.error());
  const int dir = parent->dir.get();
  const std::string& name = parent->name;
  auto tmp = write_sibling(dir, name, data, [](int) {});
  if (!tmp) return std::unexpected(tmp.error());
  if (::linkat(dir, tmp->name.c_str(), dir, name.c_str(), 0) == 0) {
    ::unlinkat(dir, tmp->name.c_str(), 0);
    return FsOpResult{res::CreatedNew{true}};
  }
  int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) {
    if (::renameat2(dir, tmp->name.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0)
      return FsOpResult{res::CreatedNew{true}};
    err = errno;
  }
  ::unlinkat(dir, tmp->name.c_str(), 0);
  if (err == EEXIST) return FsOpResult{res::CreatedNew{false}};
  return fail_with(err);
}

OpOutcome do_list(const ContainedPaths& paths, const std::string& path) {
  auto opened = paths.open(path, O_RDONLY | O_DIRECTORY);
  if (!opened) return std::unexpected(opened.error());
  DIR* d = ::fdopendir(opened->get());
  if (d == nullptr) return os_fail();
  opened->release();
  res::Listed out;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        int err = errno;
        ::closedir(d);
        return FsOpResult{res::IoError{os_error_text(err)}};
      }
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    DirEntry entry{utils::utf8_lossy(name), false, 0};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    out.entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return FsOpResult{std::move(out)};
}

OpOutcome do_stat(const ContainedPaths& paths, const std::string& path) {
  auto opened = paths.open(path, O_PATH);
  if (!opened) {
    if (!opened.error().outside && opened.error().err == ENOENT) return FsOpResult{res::Statted{}};
    return std::unexpected(opened.error());
  }
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return os_fail();
  return FsOpResult{res::Statted{true, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)}};
}

// Makes the folder at `path` and every missing one above it, each in its contained parent.
// True when it was made here, false when a folder was there already.
std::expected<bool, LookupError> make_dirs(const ContainedPaths& paths, const fs::path& path) {
  if (auto existing = paths.open(path, O_PATH)) {
    struct stat st {};
    if (::fstat(existing->get(), &st) != 0) return fail_with(errno);
    if (!S_ISDIR(st.st_mode)) return fail_with(EEXIST);
    return false;
  } else if (existing.error().outside || existing.error().err != ENOENT) {
    return std::unexpected(existing.error());
  }
  auto parent = paths.parent(path);
  if (!parent && !parent.error().outside && parent.error().err == ENOENT) {
    if (!path.has_relative_path() || path.parent_path() == path) return fail_with(ENOENT);
    auto above = make_dirs(paths, path.parent_path());
    // A folder above the grant cannot be made from here: the path's own folder is missing.
    if (!above && above.error().outside) return fail_with(ENOENT);
    if (!above) return std::unexpected(above.error());
    parent = paths.parent(path);
  }
  if (!parent) return std::unexpected(parent.error());
  // A folder the agent asked for in the user's own files: plain mode, as the user's tools make it.
  if (::mkdirat(parent->dir.get(), parent->name.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return fail_with(errno);
  // Made meanwhile by someone else: fine when it is a folder (not, say, a dangling link).
  auto now = paths.open(path, O_PATH | O_DIRECTORY);
  if (!now) return std::unexpected(now.error().outside ? now.error() : LookupError{EEXIST, false});
  return false;
}

OpOutcome do_create_dir(const ContainedPaths& paths, const std::string& path) {
  fs::path clean;
  for (const auto& part : utils::path_components(path)) clean /= part;
  auto made = make_dirs(paths, clean);
  if (!made) return std::unexpected(made.error());
  return FsOpResult{res::CreatedDir{*made}};
}

// The names in an opened folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> out;
  int fd = ::dup(dir);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return out;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(std::move(n));
  }
  ::closedir(d);
  return out;
}

// What remove_entry gives for a tree with folders nested deeper than kMaxWalkDepth.
constexpr int kTooDeep = -1;

// Removes the entry `name` of the folder `dir` with everything in it, never following a link.
// The tree is walked without recursion and with one folder open at a time: the walk climbs back
// through "..", and only into the folder it came from (same device and inode), so a folder moved
// away meanwhile stops it instead of leading it elsewhere. Folders more than kMaxWalkDepth levels
// below are not entered (under Landlock every access deep in a tree costs its depth, so a chain
// thousands of levels deep would take minutes): they and the folders holding them stay, and
// kTooDeep is given. Otherwise the first error is given; what could be removed is gone.
int remove_entry(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
  struct Level {
    std::string name;  // in the folder above
    dev_t dev;
    ino_t ino;
    std::vector<std::string> names;
    std::size_t next = 0;
    int err = 0;  // the first error below it
  };
  fsio::UniqueFd here(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (here.get() < 0) return errno;
  if (::fstat(here.get(), &st) != 0) return errno;
  std::vector<Level> path;
  path.push_back({name, st.st_dev, st.st_ino, names_in(here.get())});
  for (;;) {
    Level& top = path.back();
    if (top.next < top.names.size()) {
      const std::string& n = top.names[top.next++];
      int e = 0;
      if (::fstatat(here.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        e = errno;
      } else if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(here.get(), n.c_str(), 0) != 0) e = errno;
      } else if (path.size() > kMaxWalkDepth) {
        e = kTooDeep;
      } else {
        fsio::UniqueFd sub(::openat(here.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat ss {};
        if (sub.get() < 0 || ::fstat(sub.get(), &ss) != 0) {
          e = errno;
        } else {
          std::vector<std::string> inner = names_in(sub.get());
          here = std::move(sub);
          path.push_back({n, ss.st_dev, ss.st_ino, std::move(inner)});
          continue;
        }
      }
      if (e != 0 && e != ENOENT && top.err == 0) top.err = e;
      continue;
    }
    Level done = std::move(path.back());
    path.pop_back();
    if (path.empty()) {
      here = fsio::UniqueFd(-1);
      if (done.err != 0) return done.err;
      return ::unlinkat(dir, done.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    fsio::UniqueFd up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat us {};
    if (up.get() < 0 || ::fstat(up.get(), &us) != 0) return errno;
    if (us.st_dev != path.back().dev || us.st_ino != path.back().ino) return EBUSY;  // moved meanwhile
    here = std::move(up);
    int e = done.err;
    if (e == 0 && ::unlinkat(here.get(), done.name.c_str(), AT_REMOVEDIR) != 0) e = errno;
    if (e != 0 && e != ENOENT && path.back().err == 0) path.back().err = e;
  }
}

// Removing an entry is a change of the folder that holds it: a granted folder itself (the
// workspace, a member folder) sits in a folder outside the grant, whose entry the kernel will
// not remove. That is refused here before anything inside is touched, where the removal would
// otherwise empty the folder and fail only at its own entry.
OpOutcome do_delete(const ContainedPaths& paths, const Whitelist& whitelist, const std::string& path,
                    bool& changed) {
  std::vector<std::string> holder = utils::path_components(path);
  if (holder.size() < 2) return std::unexpected(LookupError{0, true});
  holder.pop_back();
  fs::path folder;
  for (const auto& part : holder) folder /= part;
  if (!whitelist.allows(folder, AccessMode::Write)) return std::unexpected(LookupError{0, true});
  auto parent = paths.parent(path);
  if (!parent) return std::unexpected(parent.error());
  const int err = remove_entry(parent->dir.get(), parent->name.c_str());
  if (err == kTooDeep) {
    changed = true;
    return FsOpResult{res::IoError{fmt::format(
        "'{}' holds folders nested more than {} levels deep: those folders, and the folders that hold them, were "
        "not deleted; everything else in it was. To delete a deeper part, first move it up with a rename.",
        path, kMaxWalkDepth)}};
  }
  if (err != 0) return fail_with(err);
  return FsOpResult{res::Deleted{}};
}

OpOutcome do_rename(const ContainedPaths& paths, const std::string& from, const std::string& to) {
  auto a = paths.parent(from);
  if (!a) return std::unexpected(a.error());
  auto b = paths.parent(to);
  if (!b) return std::unexpected(b.error());
  if (::renameat(a->dir.get(), a->name.c_str(), b->dir.get(), b->name.c_str()) != 0) return os_fail();
  return FsOpResult{res::Renamed{}};
}

// The entries of an opened folder sorted by name bytes; empty when it cannot be read.
std::vector<std::string> sorted_names(int dir) {
  std::vector<std::string> out = names_in(dir);
  std::sort(out.begin(), out.end());
  return out;
}

std::string relative_text(const fs::path& base, const fs::path& path) {
  auto b = utils::path_components(base);
  auto p = utils::path_components(path);
  std::string out;
  for (size_t i = b.size(); i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += utils::utf8_lossy(p[i]);
  }
  return out;
}

// Tells from a whole file that none of its lines can match, so that the line-by-line test is
// spent only on files that may hold a hit; most files of a tree hold none. The expression runs
// once over the whole text in multi-line mode, where "^" and "$" match at every line feed as
// they match at the ends of a line: a line that matches is then a match of the whole text too.
// Where that does not hold the filter stays off: for an expression naming the ends of the whole
// text ("\A", "\z") and for a file with carriage returns (a line loses its "\r" before it is
// tested). A fixed text must be in the (lower-cased) file for any line to hold it.
class FilePrefilter {
 public:
  FilePrefilter(const std::string& query, bool case_sensitive, bool fixed_strings)
      : query_(query), case_sensitive_(case_sensitive), fixed_(fixed_strings) {
    if (fixed_) {
      if (!case_sensitive_) needle_ = workspace_v1::unicode_lowercase(query);
      return;
    }
    if (query.find("\\A") != std::string::npos || query.find("\\z") != std::string::npos) return;
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(case_sensitive);
    whole_text_ = std::make_unique<re2::RE2>("(?m)" + query, opts);
    if (!whole_text_->ok()) whole_text_.reset();
  }

  bool may_match(std::string_view text) const {
    if (fixed_) {
      if (case_sensitive_) return text.find(query_) != std::string_view::npos;
      return workspace_v1::unicode_lowercase(text).find(needle_) != std::string::npos;
    }
    if (!whole_text_ || text.find('\r') != std::string_view::npos) return true;
    return re2::RE2::PartialMatch(text, *whole_text_);
  }

 private:
  std::string query_, needle_;
  bool case_sensitive_, fixed_;
  std::unique_ptr<re2::RE2> whole_text_;
};

struct SearchCtx {
  const ContainedPaths& paths;
  fs::path base;
  std::string query, needle;
  bool case_sensitive, fixed_strings;
  const re2::RE2* expr;
  const std::vector<std::string>* includes;
  const FilePrefilter* prefilter;
  std::uint64_t max_results;
  std::vector<SearchMatch>* results;
  std::set<std::pair<dev_t, ino_t>> on_path;  // folders of the current walk path, against link loops
  bool cut = false;                           // a folder below kMaxWalkDepth was left out
  std::vector<char> buffer = std::vector<char>(65536);  // one for the walk: no level holds its own
};

bool line_matches(const SearchCtx& c, std::string_view line) {
  if (c.fixed_strings) {
    if (c.case_sensitive) return line.find(c.query) != std::string_view::npos;
    return workspace_v1::unicode_lowercase(line).find(c.needle) != std::string::npos;
  }
  return c.expr != nullptr && re2::RE2::PartialMatch(line, *c.expr);
}

// The content walk enters links, but only as far as `c.paths` reaches (the searched folder): a
// link's path is looked up again from there; an entry that is not a link is opened in its folder
// without following. `depth` is the folder's level below the root; folders deeper than
// kMaxWalkDepth are left out (and `c.cut` tells).
void search_walk(SearchCtx& c, int dir, const fs::path& dir_path, std::uint32_t depth) {
  if (c.results->size() >= c.max_results) return;
  struct stat ds {};
  if (::fstat(dir, &ds) != 0) return;
  auto key = std::make_pair(ds.st_dev, ds.st_ino);
  if (!c.on_path.insert(key).second) return;
  for (const std::string& raw : sorted_names(dir)) {
    if (c.results->size() >= c.max_results) break;
    const std::string name = utils::utf8_lossy(raw);
    if (executor_is_reserved(name) || name.starts_with('.')) continue;
    const fs::path entry_path = dir_path / raw;
    struct stat st {};
    if (::fstatat(dir, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_link = S_ISLNK(st.st_mode);
    const auto open_entry = [&](int flags) -> fsio::UniqueFd {
      if (!is_link) return fsio::UniqueFd(::openat(dir, raw.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
      auto r = c.paths.open(entry_path, flags);
      return r ? std::move(*r) : fsio::UniqueFd(-1);
    };
    if (is_link) {
      fsio::UniqueFd target = open_entry(O_PATH);
      if (target.get() < 0 || ::fstat(target.get(), &st) != 0) continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxWalkDepth) {
        c.cut = true;
        continue;
      }
      fsio::UniqueFd sub = open_entry(O_RDONLY | O_DIRECTORY);
      if (sub.get() >= 0) search_walk(c, sub.get(), entry_path, depth + 1);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !executor_matches_glob(name, *c.includes)) continue;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSearchFile) continue;
    fsio::UniqueFd fd = open_entry(O_RDONLY | O_NONBLOCK);
    if (fd.get() < 0) continue;
    std::string text;
    bool bad = false;
    for (;;) {
      ssize_t n = ::read(fd.get(), c.buffer.data(), c.buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) { bad = true; break; }
      if (n == 0) break;
      text.append(c.buffer.data(), static_cast<size_t>(n));
      if (text.size() > kMaxSearchFile) { bad = true; break; }
    }
    if (bad || !utils::is_valid_utf8(text)) continue;
    if (!c.prefilter->may_match(text)) continue;
    const std::string rel = relative_text(c.base, entry_path);
    std::uint32_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++number;
      if (c.results->size() >= c.max_results) {
        c.on_path.erase(key);
        return;
      }
      if (line_matches(c, line)) c.results->push_back({rel, number, std::string(line)});
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  c.on_path.erase(key);
}

// The name walk never follows a link: each folder is opened in its parent with O_NOFOLLOW. Folders
// deeper than kMaxWalkDepth are left out (and `cut` tells) where `max_depth` would enter them.
void find_walk(const fs::path& base, int dir, const fs::path& dir_path, const std::string& pattern,
               const re2::RE2* glob, const std::string& file_type, std::optional<std::uint64_t> max_depth,
               std::uint64_t depth, std::uint64_t max_results, std::vector<FoundEntry>& results, bool& cut) {
  if (results.size() >= max_results) return;
  if (max_depth && depth >= *max_depth) return;
  for (const std::string& raw : sorted_names(dir)) {
    if (results.size() >= max_results) return;
    const std::string name = utils::utf8_lossy(raw);
    if (executor_is_reserved(name) || name.starts_with('.')) continue;
    struct stat st {};
    if (::fstatat(dir, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    const fs::path entry_path = dir_path / raw;
    const std::string rel = relative_text(base, entry_path);
    bool name_ok;
    if (glob) name_ok = re2::RE2::FullMatch(pattern.find('/') != std::string::npos ? rel : name, *glob);
    else name_ok = name.find(pattern) != std::string::npos;
    const bool type_ok = file_type == "file" ? !is_dir : file_type == "directory" ? is_dir : true;
    if (name_ok && type_ok) results.push_back({rel, is_dir ? "directory" : "file", static_cast<std::uint64_t>(st.st_size)});
    if (!is_dir || (max_depth && depth + 1 >= *max_depth)) continue;
    if (depth >= kMaxWalkDepth) {
      cut = true;
      continue;
    }
    fsio::UniqueFd sub(::openat(dir, raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() >= 0)
      find_walk(base, sub.get(), entry_path, pattern, glob, file_type, max_depth, depth + 1, max_results, results, cut);
  }
}

// The root of a walk, looked up like any other path. A root that leads outside the grant is
// refused; one that is missing or not a folder gives an empty walk.
std::expected<fsio::UniqueFd, LookupError> walk_root(const ContainedPaths& paths, const std::string& root) {
  auto opened = paths.open(root, O_RDONLY | O_DIRECTORY);
  if (!opened && !opened.error().outside) return fsio::UniqueFd(-1);
  return opened;
}

}  // namespace

bool executor_is_reserved(std::string_view name) {
  return std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved);
}

bool executor_matches_glob(std::string_view name, const std::vector<std::string>& includes) {
  if (includes.empty()) return true;
  for (const std::string& p : includes) {
    if (p.starts_with("*.")) {
      const std::string suffix = p.substr(1);
      if (name.size() >= suffix.size() && name.ends_with(suffix)) return true;
    } else if (name.find(p) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<re2::RE2> compile_path_glob_for_executor(std::string_view pattern) {
  std::string_view p = pattern;
  while (!p.empty() && std::isspace(static_cast<unsigned char>(p.front()))) p.remove_prefix(1);
  while (!p.empty() && std::isspace(static_cast<unsigned char>(p.back()))) p.remove_suffix(1);
  if (p.empty() || p.find_first_of("*?/") == std::string_view::npos) return nullptr;
  std::string re = "^";
  for (size_t i = 0; i < p.size(); ++i) {
    const char ch = p[i];
    if (ch == '*' && i + 1 < p.size() && p[i + 1] == '*') {
      re += "(?:.*/)?";
      ++i;
      if (i + 1 < p.size() && p[i + 1] == '/') ++i;
    } else if (ch == '*') {
      re += "[^/]*";
    } else if (ch == '?') {
      re += "[^/]";
    } else {
      re += re2::RE2::QuoteMeta(std::string_view(&p[i], 1));
    }
  }
  re += "$";
  auto compiled = std::make_unique<re2::RE2>(re, re2::RE2::Quiet);
  if (!compiled->ok()) return nullptr;
  return compiled;
}

std::vector<SearchMatch> executor_search_recursive(const ContainedPaths& paths, int root_dir, const std::string& root,
                                                   const std::string& query, bool case_sensitive, bool fixed_strings,
                                                   const std::vector<std::string>& includes, std::uint64_t max_results,
                                                   bool* cut) {
  std::vector<SearchMatch> results;
  std::unique_ptr<re2::RE2> expr;
  if (!fixed_strings) {
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(case_sensitive);
    expr = std::make_unique<re2::RE2>(query, opts);
    if (!expr->ok()) expr.reset();
  }
  const FilePrefilter prefilter(query, case_sensitive, fixed_strings);
  SearchCtx c{paths,   root,      query,       case_sensitive ? query : workspace_v1::unicode_lowercase(query),
              case_sensitive, fixed_strings, expr.get(), &includes, &prefilter, max_results, &results, {}};
  if (root_dir >= 0 && (fixed_strings || expr)) search_walk(c, root_dir, root, 0);
  if (cut) *cut = c.cut;
  return results;
}

std::vector<FoundEntry> executor_find(int root_dir, const std::string& root, const std::string& pattern,
                                      const std::string& file_type, std::optional<std::uint64_t> max_depth,
                                      std::uint64_t max_results, bool* cut) {
  std::vector<FoundEntry> results;
  auto glob = compile_path_glob_for_executor(pattern);
  bool left_out = false;
  if (root_dir >= 0)
    find_walk(root, root_dir, root, pattern, glob.get(), file_type, max_depth, 0, max_results, results, left_out);
  if (cut) *cut = left_out;
  return results;
}

std::expected<void, DenyReason> check_token(const ExecutorState& state, std::string_view token) {
  const std::uint64_t now = security::unix_now_secs();
  if (!state.accepted_token.empty() && token == state.accepted_token) {
    if (now >= state.accepted_exp_secs) return std::unexpected(DenyReason::Expired);
    return {};
  }
  auto t = security::check_token(token, state.snapshot, now);
  if (!t) return std::unexpected(t.error());
  state.accepted_token.assign(token);
  state.accepted_exp_secs = t->exp_secs;
  return {};
}

FsAuditRecord allow_rec(const ExecutorState& s, FsOpKind kind, const std::string& path) {
  return FsAuditRecord::allow(s.agent_id, s.session_id, s.snapshot, kind, path);
}

FsAuditRecord deny_rec(const ExecutorState& s, FsOpKind kind, const std::string& path, DenyReason reason) {
  return FsAuditRecord::deny(s.agent_id, s.session_id, s.snapshot, kind, path, reason);
}

FsOpResponse deny(const ExecutorState& s, FsOpKind kind, const std::string& path, DenyReason reason) {
  return {res::Denied{reason}, deny_rec(s, kind, path, reason)};
}

FsOpResponse handle_request(const ExecutorState& state, FsOpRequest request, ReadRoom* room) {
  const FsOpKind kind = fs_op_kind(request.op);
  const std::string primary = fs_op_path(request.op);
  if (auto ok = check_token(state, request.token); !ok) return deny(state, kind, primary, ok.error());

  // The access each operation asks, of the whitelist and of the lookup of its paths alike.
  const AccessMode mode = std::visit(
      [](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::Write> || std::is_same_v<T, op::CreateDir> ||
                      std::is_same_v<T, op::Delete> || std::is_same_v<T, op::Rename> ||
                      std::is_same_v<T, op::CreateNew>)
          return AccessMode::Write;
        else return AccessMode::Read;
      },
      request.op);
  const GrantTable& grants = state.grants.table(state.whitelist);
  const auto allowed = [&](const std::string& p) { return grants.allows(p, mode); };
  bool in_scope = std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::Rename>) return allowed(o.from) && allowed(o.to);
        else return allowed(fs_op_path(request.op));
      },
      request.op);
  if (!in_scope) return deny(state, kind, primary, DenyReason::AppScope);
  // A workspace's marker folder holds the records the program derives grants from: refused to
  // every change, as a path outside the grant is.
  // The path is tested as written and with the links on its way followed (an entry that is
  // deleted or moved is the last component itself, not what a link there names).
  if (mode == AccessMode::Write) {
    const Whitelist resolved_list = security::resolved_whitelist(state.whitelist);
    const auto reaches = [&](const std::string& p, bool entry) {
      if (state.whitelist.reaches_marker_dir(p)) return true;
      const fs::path path(p);
      const auto resolved = entry ? security::resolve_for_check(path.parent_path()).transform(
                                        [&](fs::path parent) { return parent / path.filename(); })
                                  : security::resolve_for_check(path);
      return resolved && resolved_list.reaches_marker_dir(*resolved);
    };
    const bool marker = std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, op::Rename>) return reaches(o.from, true) || reaches(o.to, true);
          else if constexpr (std::is_same_v<T, op::Delete>) return reaches(o.path, true);
          else return reaches(fs_op_path(request.op), false);
        },
        request.op);
    if (marker) return deny(state, kind, primary, DenyReason::AppScope);
  }

  ContainedPaths paths(state.whitelist, mode, state.lookup, &state.grants);
  if (request.no_links) paths.refuse_links();
  bool changed = false;  // an operation that stopped with an error after it changed files
  OpOutcome outcome = std::visit(
      [&](auto& o) -> OpOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::Read>) return do_read(paths, o.path, room);
        else if constexpr (std::is_same_v<T, op::Write>) return do_write(paths, o.path, o.data);
        else if constexpr (std::is_same_v<T, op::List>) return do_list(paths, o.path);
        else if constexpr (std::is_same_v<T, op::Stat>) return do_stat(paths, o.path);
        else if constexpr (std::is_same_v<T, op::CreateDir>) return do_create_dir(paths, o.path);
        else if constexpr (std::is_same_v<T, op::Delete>) return do_delete(paths, state.whitelist, o.path, changed);
        else if constexpr (std::is_same_v<T, op::Rename>) return do_rename(paths, o.from, o.to);
        else if constexpr (std::is_same_v<T, op::CreateNew>) return do_create_new(paths, o.path, o.data);
        else {
          auto root = walk_root(paths, o.root);
          if (!root) return std::unexpected(root.error());
          if constexpr (std::is_same_v<T, op::Search>) {
            // Links met on the walk are followed only as far as the searched folder reaches:
            // never out of it, also not into another folder the session may read.
            const Whitelist searched = Whitelist{}.with(o.root, AccessMode::Read);
            const ContainedPaths within(searched, AccessMode::Read, state.lookup);
            bool cut = false;
            auto matches = executor_search_recursive(within, root->get(), o.root, o.query, o.case_sensitive,
                                                     o.fixed_strings, o.includes, o.max_results, &cut);
            return FsOpResult{res::Searched{std::move(matches), cut ? kMaxWalkDepth : 0}};
          } else {
            bool cut = false;
            auto found = executor_find(root->get(), o.root, o.pattern, o.file_type, o.max_depth, o.max_results, &cut);
            return FsOpResult{res::Found{std::move(found), cut ? kMaxWalkDepth : 0}};
          }
        }
      },
      request.op);
  // A path whose lookup leads outside the grant is refused by the application, as the
  // whitelist check above refuses a path outside it; nothing beyond the link was looked at.
  if (!outcome && outcome.error().outside) return deny(state, kind, primary, DenyReason::AppScope);
  if (!outcome) {
    const int err = outcome.error().err;
    if (err == EACCES || err == EPERM) return deny(state, kind, primary, DenyReason::KernelLandlock);
    return {res::IoError{os_error_text(err)}, std::nullopt};
  }
  // An I/O error found inside an operation (an unreadable listing entry) carries no record, unless
  // the operation changed files before it (a delete that left a too deep part).
  if (std::holds_alternative<res::IoError>(*outcome))
    return {std::move(*outcome), changed ? std::optional(allow_rec(state, kind, primary)) : std::nullopt};
  return {std::move(*outcome), allow_rec(state, kind, primary)};
}

}  // namespace quillmere::executor
