#include "executor/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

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

struct OsFail {
  int err;
};

// What an operation gives: a result, or a system error number.
using OpOutcome = std::expected<FsOpResult, OsFail>;

OpOutcome os_fail() { return std::unexpected(OsFail{errno}); }

OpOutcome do_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return os_fail();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(OsFail{e});
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(OsFail{EISDIR});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return FsOpResult{res::IoError{"not a regular file"}};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(OsFail{e});
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxFrameBody - 64) {
      ::close(fd);
      return FsOpResult{res::IoError{"file too large for one answer"}};
    }
  }
  ::close(fd);
  return FsOpResult{res::Read{std::move(data)}};
}

// A temporary sibling, written whole, then renamed over the target: the target is never seen
// truncated or half written. A symbolic link at the target is replaced, not followed.
OpOutcome do_write(const std::string& path, const std::string& data) {
  static std::atomic<std::uint64_t> counter{0};
  const fs::path target(path);
  fs::path tmp = target.parent_path() /
                 fmt::format(".{}.qmtmp-{}-{}", target.filename().string(), ::getpid(), counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_fail();
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(OsFail{e});
    }
    done += static_cast<size_t>(n);
  }
  // Keep the permissions of a file that is replaced.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(OsFail{e});
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(OsFail{e});
  }
  return FsOpResult{res::Written{}};
}

OpOutcome do_list(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return os_fail();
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

OpOutcome do_stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FsOpResult{res::Statted{}};
    return os_fail();
  }
  return FsOpResult{res::Statted{true, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)}};
}

OpOutcome do_create_dir(const std::string& path) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  // A folder the agent asked for in the user's own files: plain mode, as the user's tools make it.
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(OsFail{ec.value()});
  if (!fs::is_directory(path, ec)) return std::unexpected(OsFail{EEXIST});
  return FsOpResult{res::CreatedDir{!existed}};
}

OpOutcome do_delete(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_fail();
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);  // never follows links inside the tree
    if (ec) return std::unexpected(OsFail{ec.value()});
  } else if (::unlink(path.c_str()) != 0) {
    return os_fail();
  }
  return FsOpResult{res::Deleted{}};
}

OpOutcome do_rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_fail();
  return FsOpResult{res::Renamed{}};
}

struct WalkEntry {
  std::string name;  // raw bytes
  fs::path path;
};

// The readable entries of a folder sorted by name bytes; empty when it cannot be opened.
std::vector<WalkEntry> sorted_entries(const fs::path& dir) {
  std::vector<WalkEntry> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back({name, dir / name});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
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

struct SearchCtx {
  fs::path base;
  std::string query, needle;
  bool case_sensitive, fixed_strings;
  const re2::RE2* expr;
  const std::vector<std::string>* includes;
  std::uint64_t max_results;
  std::vector<SearchMatch>* results;
  std::set<std::pair<dev_t, ino_t>> on_path;  // folders of the current walk path, against link loops
};

bool line_matches(const SearchCtx& c, std::string_view line) {
  if (c.fixed_strings) {
    if (c.case_sensitive) return line.find(c.query) != std::string_view::npos;
    return workspace_v1::unicode_lowercase(line).find(c.needle) != std::string::npos;
  }
  return c.expr != nullptr && re2::RE2::PartialMatch(line, *c.expr);
}

void search_walk(SearchCtx& c, const fs::path& dir) {
  if (c.results->size() >= c.max_results) return;
  struct stat ds {};
  if (::stat(dir.c_str(), &ds) != 0) return;
  auto key = std::make_pair(ds.st_dev, ds.st_ino);
  if (!c.on_path.insert(key).second) return;
  for (const WalkEntry& e : sorted_entries(dir)) {
    if (c.results->size() >= c.max_results) break;
    const std::string name = utils::utf8_lossy(e.name);
    if (executor_is_reserved(name) || name.starts_with('.')) continue;
    struct stat st {};
    if (::stat(e.path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      search_walk(c, e.path);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !executor_matches_glob(name, *c.includes)) continue;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSearchFile) continue;
    int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    std::string text;
    char buf[65536];
    bool bad = false;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) { bad = true; break; }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > kMaxSearchFile) { bad = true; break; }
    }
    ::close(fd);
    if (bad || !utils::is_valid_utf8(text)) continue;
    const std::string rel = relative_text(c.base, e.path);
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

void find_walk(const fs::path& base, const fs::path& dir, const std::string& pattern, const re2::RE2* glob,
               const std::string& file_type, std::optional<std::uint64_t> max_depth, std::uint64_t depth,
               std::uint64_t max_results, std::vector<FoundEntry>& results) {
  if (results.size() >= max_results) return;
  if (max_depth && depth >= *max_depth) return;
  for (const WalkEntry& e : sorted_entries(dir)) {
    if (results.size() >= max_results) return;
    const std::string name = utils::utf8_lossy(e.name);
    if (executor_is_reserved(name) || name.starts_with('.')) continue;
    struct stat st {};
    if (::lstat(e.path.c_str(), &st) != 0) continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    const std::string rel = relative_text(base, e.path);
    bool name_ok;
    if (glob) name_ok = re2::RE2::FullMatch(pattern.find('/') != std::string::npos ? rel : name, *glob);
    else name_ok = name.find(pattern) != std::string::npos;
    const bool type_ok = file_type == "file" ? !is_dir : file_type == "directory" ? is_dir : true;
    if (name_ok && type_ok) results.push_back({rel, is_dir ? "directory" : "file", static_cast<std::uint64_t>(st.st_size)});
    if (is_dir) find_walk(base, e.path, pattern, glob, file_type, max_depth, depth + 1, max_results, results);
  }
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

std::vector<SearchMatch> executor_search_recursive(const std::string& root, const std::string& query,
                                                   bool case_sensitive, bool fixed_strings,
                                                   const std::vector<std::string>& includes, std::uint64_t max_results) {
  std::vector<SearchMatch> results;
  std::unique_ptr<re2::RE2> expr;
  if (!fixed_strings) {
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(case_sensitive);
    expr = std::make_unique<re2::RE2>(query, opts);
    if (!expr->ok()) expr.reset();
  }
  SearchCtx c{root, query, case_sensitive ? query : workspace_v1::unicode_lowercase(query), case_sensitive,
              fixed_strings, expr.get(), &includes, max_results, &results, {}};
  if (fixed_strings || expr) search_walk(c, root);
  return results;
}

std::vector<FoundEntry> executor_find(const std::string& root, const std::string& pattern, const std::string& file_type,
                                      std::optional<std::uint64_t> max_depth, std::uint64_t max_results) {
  std::vector<FoundEntry> results;
  auto glob = compile_path_glob_for_executor(pattern);
  find_walk(root, root, pattern, glob.get(), file_type, max_depth, 0, max_results, results);
  return results;
}

std::expected<void, DenyReason> check_token(const ExecutorState& state, std::string_view token) {
  auto t = security::check_token(token, state.snapshot, security::unix_now_secs());
  if (!t) return std::unexpected(t.error());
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

FsOpResponse handle_request(const ExecutorState& state, FsOpRequest request) {
  const FsOpKind kind = fs_op_kind(request.op);
  const std::string primary = fs_op_path(request.op);
  if (auto ok = check_token(state, request.token); !ok) return deny(state, kind, primary, ok.error());

  const auto allowed = [&](const std::string& p, AccessMode m) { return state.whitelist.allows(p, m); };
  bool in_scope = true;
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::Rename>) in_scope = allowed(o.from, AccessMode::Write) && allowed(o.to, AccessMode::Write);
        else if constexpr (std::is_same_v<T, op::Write> || std::is_same_v<T, op::CreateDir> || std::is_same_v<T, op::Delete>)
          in_scope = allowed(o.path, AccessMode::Write);
        else in_scope = allowed(fs_op_path(request.op), AccessMode::Read);
      },
      request.op);
  if (!in_scope) return deny(state, kind, primary, DenyReason::AppScope);

  OpOutcome outcome = std::visit(
      [&](auto& o) -> OpOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::Read>) return do_read(o.path);
        else if constexpr (std::is_same_v<T, op::Write>) return do_write(o.path, o.data);
        else if constexpr (std::is_same_v<T, op::List>) return do_list(o.path);
        else if constexpr (std::is_same_v<T, op::Stat>) return do_stat(o.path);
        else if constexpr (std::is_same_v<T, op::CreateDir>) return do_create_dir(o.path);
        else if constexpr (std::is_same_v<T, op::Delete>) return do_delete(o.path);
        else if constexpr (std::is_same_v<T, op::Rename>) return do_rename(o.from, o.to);
        else if constexpr (std::is_same_v<T, op::Search>)
          return FsOpResult{res::Searched{executor_search_recursive(o.root, o.query, o.case_sensitive, o.fixed_strings,
                                                                    o.includes, o.max_results)}};
        else return FsOpResult{res::Found{executor_find(o.root, o.pattern, o.file_type, o.max_depth, o.max_results)}};
      },
      request.op);
  if (!outcome) {
    const int err = outcome.error().err;
    if (err == EACCES || err == EPERM) return deny(state, kind, primary, DenyReason::KernelLandlock);
    return {res::IoError{os_error_text(err)}, std::nullopt};
  }
  // An I/O error found inside an operation (an unreadable listing entry) carries no record.
  if (std::holds_alternative<res::IoError>(*outcome)) return {std::move(*outcome), std::nullopt};
  return {std::move(*outcome), allow_rec(state, kind, primary)};
}

}  // namespace quillmere::executor
