#include "executor/contained_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "utils/path_parts.h"

namespace quillmere::executor {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup

// A path as components: "/" first, then the names. After the grant's folder it may hold ".."
// (from a link's target), which the walk resolves against the folders it has opened.
using Parts = std::vector<std::string>;

// Where a lookup ended: the folder holding the last component and its name, and the object
// itself when it was opened (not for `parent`).
struct Reached {
  fsio::UniqueFd dir{-1};
  std::string name;
  fsio::UniqueFd object{-1};
};

std::unexpected<LookupError> os_error(int err) { return std::unexpected(LookupError{err, false}); }
std::unexpected<LookupError> leads_outside() { return std::unexpected(LookupError{0, true}); }

bool covers(AccessMode entry, AccessMode wanted) {
  switch (wanted) {
    case AccessMode::Read: return security::can_read(entry);
    case AccessMode::Write: return security::can_write(entry);
    case AccessMode::ReadWrite: return security::can_read(entry) && security::can_write(entry);
  }
  return false;
}

fs::path joined(Parts::const_iterator begin, Parts::const_iterator end) {
  fs::path out;
  for (auto it = begin; it != end; ++it) out /= *it;
  return out;
}
fs::path joined(const Parts& parts) { return joined(parts.begin(), parts.end()); }

// The components of the deepest entry of `list` that grants `wanted` on `target`, compared
// component by component up to the entry's length; none when no entry does.
std::optional<Parts> grant_in(const Whitelist& list, AccessMode wanted, const Parts& target) {
  std::optional<Parts> best;
  for (const auto& e : list.entries) {
    if (!covers(e.mode, wanted)) continue;
    Parts root = utils::path_components(e.path);
    if (root.empty() || root.size() > target.size()) continue;
    bool prefix = true;
    for (size_t i = 0; i < root.size() && prefix; ++i) prefix = root[i] != ".." && root[i] == target[i];
    if (!prefix) continue;
    if (!best || root.size() > best->size()) best = std::move(root);
  }
  return best;
}

// The grant as written, or else as its links resolve (a granted folder that is itself a link,
// reached by an absolute link that names its real place).
std::optional<Parts> grant_of(const Whitelist& list, AccessMode wanted, const Parts& target) {
  if (auto g = grant_in(list, wanted, target)) return g;
  return grant_in(security::resolved_whitelist(list), wanted, target);
}

// The lookup of a path that is a whitelist entry itself: the links of the entry's own path are
// the user's choice and are followed.
Lookup<Reached> at_grant(const Parts& root, bool follow_last, int flags, bool no_links) {
  if (follow_last) {
    int fd = ::open(joined(root).c_str(), flags | O_CLOEXEC | (no_links ? O_NOFOLLOW : 0));
    if (fd < 0) return os_error(errno);
    return Reached{fsio::UniqueFd(-1), {}, fsio::UniqueFd(fd)};
  }
  if (root.size() < 2) return os_error(EBUSY);  // the root folder has no parent to hold it
  int dir = ::open(joined(root.begin(), root.end() - 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return os_error(errno);
  return Reached{fsio::UniqueFd(dir), root.back(), fsio::UniqueFd(-1)};
}

Lookup<std::string> link_text(int link_fd) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlinkat(link_fd, "", buf.data(), buf.size());
  if (n < 0) return os_error(errno);
  if (static_cast<size_t>(n) >= buf.size()) return os_error(ENAMETOOLONG);
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// The link's target as components, "." and empty ones dropped, ".." kept.
Parts link_parts(const std::string& text) {
  Parts out;
  if (text.starts_with('/')) out.push_back("/");
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

// The component walk: every name below the grant's folder opened with O_PATH | O_NOFOLLOW
// relative to the folder before it, links read and spliced in, a climb or an absolute target
// checked against the whitelist again.
Lookup<Reached> walk(const Whitelist& list, AccessMode wanted, Parts target, bool follow_last, int flags,
                     bool no_links) {
  int links = 0;
  for (;;) {
    std::optional<Parts> root = grant_of(list, wanted, target);
    if (!root) return leads_outside();
    std::deque<std::string> rest(target.begin() + static_cast<std::ptrdiff_t>(root->size()), target.end());
    if (rest.empty()) return at_grant(*root, follow_last, flags, no_links);
    int root_fd = ::open(joined(*root).c_str(), O_PATH | O_CLOEXEC);
    if (root_fd < 0) return os_error(errno);
    std::vector<fsio::UniqueFd> dirs;
    dirs.emplace_back(root_fd);
    Parts here = *root;
    std::optional<Parts> again;  // where to start over, once this grant is left
    while (!rest.empty() && !again) {
      std::string name = std::move(rest.front());
      rest.pop_front();
      if (name == "..") {
        if (dirs.size() > 1) {
          dirs.pop_back();
          here.pop_back();
          continue;
        }
        // Above the grant's folder: allowed only as far as another grant reaches.
        if (here.size() > 1) here.pop_back();
        again = here;
        again->insert(again->end(), rest.begin(), rest.end());
        continue;
      }
      const bool last = rest.empty();
      const int at = dirs.back().get();
      if (last && !follow_last) return Reached{std::move(dirs.back()), std::move(name), fsio::UniqueFd(-1)};
      fsio::UniqueFd step(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (step.get() < 0) return os_error(errno);
      struct stat st {};
      if (::fstat(step.get(), &st) != 0) return os_error(errno);
      if (S_ISLNK(st.st_mode)) {
        if (no_links || ++links > kMaxLinks) return os_error(ELOOP);
        auto text = link_text(step.get());
        if (!text) return std::unexpected(text.error());
        Parts spliced = link_parts(*text);
        if (!spliced.empty() && spliced.front() == "/") {
          again = std::move(spliced);
          again->insert(again->end(), rest.begin(), rest.end());
        } else {
          rest.insert(rest.begin(), spliced.begin(), spliced.end());
        }
        continue;
      }
      if (last) {
        if ((flags & O_PATH) != 0) {
          if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
          return Reached{std::move(dirs.back()), std::move(name), std::move(step)};
        }
        // Not a link a moment ago; O_NOFOLLOW keeps it so if it was swapped since.
        int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return os_error(errno);
        return Reached{std::move(dirs.back()), std::move(name), fsio::UniqueFd(fd)};
      }
      if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
      dirs.push_back(std::move(step));
      here.push_back(std::move(name));
    }
    if (again) {
      target = std::move(*again);
      continue;
    }
    // The path ended on a folder reached through a link to "." or "..".
    if (!follow_last) return os_error(EINVAL);
    int fd = ::openat(dirs.back().get(), ".", flags | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return Reached{fsio::UniqueFd(-1), {}, fsio::UniqueFd(fd)};
  }
}

// What openat2 cannot decide, or does not have: the walk takes over.
bool walk_decides(int err) {
  return err == EXDEV || err == ELOOP || err == EAGAIN || err == ENOSYS || err == EPERM || err == EINVAL ||
         err == E2BIG;
}

// The names of `parts` joined by separators, after `out` (a root's "/" or nothing).
void join_onto(std::string& out, std::vector<std::string_view>::const_iterator begin,
               std::vector<std::string_view>::const_iterator end) {
  for (auto it = begin; it != end; ++it) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += *it;
  }
}

// One openat2 call with RESOLVE_BENEATH from the grant's folder; none when the walk must decide.
std::optional<Lookup<Reached>> beneath(const GrantTable& table, AccessMode wanted,
                                       const std::vector<std::string_view>& target, bool follow_last, int flags,
                                       GrantDirs* grants, bool no_links) {
  const GrantTable::Grant* root = table.grant_for(wanted, target);
  if (!root) return std::nullopt;
  if (root->parts.size() == target.size())
    return at_grant(Parts(root->parts.begin(), root->parts.end()), follow_last, flags, no_links);
  fsio::UniqueFd own_root(-1);
  int root_fd = -1;
  if (grants) {
    auto kept = grants->get(root->joined);
    if (!kept) return os_error(kept.error());
    root_fd = *kept;
  } else {
    own_root = fsio::UniqueFd(::open(root->joined.c_str(), O_PATH | O_CLOEXEC));
    if (own_root.get() < 0) return os_error(errno);
    root_fd = own_root.get();
  }
  const auto from = target.begin() + static_cast<std::ptrdiff_t>(root->parts.size());
  const auto to = follow_last ? target.end() : target.end() - 1;
  std::string rel;
  join_onto(rel, from, to);
  if (rel.empty()) rel = ".";
  open_how how{};
  how.flags = static_cast<std::uint64_t>(follow_last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
  long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
  if (fd < 0) {
    // Without links to follow, ELOOP is a link met; the walk would refuse it the same way.
    if (no_links && errno == ELOOP) return os_error(ELOOP);
    if (walk_decides(errno)) return std::nullopt;
    return os_error(errno);
  }
  if (follow_last) return Reached{fsio::UniqueFd(-1), {}, fsio::UniqueFd(static_cast<int>(fd))};
  return Reached{fsio::UniqueFd(static_cast<int>(fd)), std::string(target.back()), fsio::UniqueFd(-1)};
}

Lookup<Reached> look_up(const Whitelist& list, const GrantTable& table, AccessMode wanted,
                        ContainedPaths::Method method, GrantDirs* grants, std::string_view path, bool follow_last,
                        int flags, bool no_links) {
  std::vector<std::string_view> target;
  target.reserve(16);
  utils::path_component_views(path, target);
  for (std::string_view part : target)
    if (part == "..") return leads_outside();
  if (method == ContainedPaths::Method::Openat2)
    if (auto r = beneath(table, wanted, target, follow_last, flags, grants, no_links)) return std::move(*r);
  return walk(list, wanted, Parts(target.begin(), target.end()), follow_last, flags, no_links);
}

}  // namespace

GrantTable::GrantTable(const Whitelist& whitelist) {
  grants_.reserve(whitelist.entries.size());
  for (const auto& e : whitelist.entries) {
    auto g = std::make_unique<Grant>(Grant{e.mode, e.path.native(), {}, {}});
    utils::path_component_views(g->text, g->parts);
    if (!g->parts.empty()) {
      g->joined = g->parts.front();
      join_onto(g->joined, g->parts.begin() + 1, g->parts.end());
    }
    grants_.push_back(std::move(g));
  }
}

bool GrantTable::built_from(const Whitelist& whitelist) const {
  if (whitelist.entries.size() != grants_.size()) return false;
  for (std::size_t i = 0; i < grants_.size(); ++i)
    if (whitelist.entries[i].mode != grants_[i]->mode || whitelist.entries[i].path.native() != grants_[i]->text)
      return false;
  return true;
}

bool GrantTable::allows(std::string_view path, AccessMode mode) const {
  std::vector<std::string_view> target;
  target.reserve(16);
  utils::path_component_views(path, target);
  for (std::string_view part : target)
    if (part == "..") return false;
  for (const auto& g : grants_) {
    if (!covers(g->mode, mode) || g->parts.size() > target.size()) continue;
    if (std::equal(g->parts.begin(), g->parts.end(), target.begin())) return true;
  }
  return false;
}

const GrantTable::Grant* GrantTable::grant_for(AccessMode wanted, const std::vector<std::string_view>& target) const {
  const Grant* best = nullptr;
  for (const auto& g : grants_) {
    if (!covers(g->mode, wanted)) continue;
    const auto& root = g->parts;
    if (root.empty() || root.size() > target.size()) continue;
    bool prefix = true;
    for (std::size_t i = 0; i < root.size() && prefix; ++i) prefix = root[i] != ".." && root[i] == target[i];
    if (!prefix) continue;
    if (!best || root.size() > best->parts.size()) best = g.get();
  }
  return best;
}

std::expected<int, int> GrantDirs::get(std::string_view path) {
  if (auto it = open_.find(path); it != open_.end()) return it->second.get();
  std::string name(path);
  fsio::UniqueFd fd(::open(name.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  const int raw = fd.get();
  open_.emplace(std::move(name), std::move(fd));
  return raw;
}

const GrantTable& GrantDirs::table(const Whitelist& whitelist) {
  if (!table_ || !table_->built_from(whitelist)) table_.emplace(whitelist);
  return *table_;
}

ContainedPaths::ContainedPaths(const Whitelist& whitelist, AccessMode mode, Method method, GrantDirs* grants)
    : whitelist_(whitelist), mode_(mode), method_(method), grants_(grants) {
  if (grants_) {
    table_ = &grants_->table(whitelist_);
  } else {
    own_table_.emplace(whitelist_);
    table_ = &*own_table_;
  }
}

Lookup<fsio::UniqueFd> ContainedPaths::open(std::string_view path, int flags) const {
  auto r = look_up(whitelist_, *table_, mode_, method_, grants_, path, true, flags, no_links_);
  if (!r) return std::unexpected(r.error());
  return std::move(r->object);
}

Lookup<ParentDir> ContainedPaths::parent(std::string_view path) const {
  auto r = look_up(whitelist_, *table_, mode_, method_, grants_, path, false, 0, no_links_);
  if (!r) return std::unexpected(r.error());
  return ParentDir{std::move(r->dir), std::move(r->name)};
}

}  // namespace quillmere::executor
