// Looking up the path of a request inside the grant that allows it.
//
// Landlock confines what the child may open, but not what it may look at: a `stat` through a
// link that leads out of the granted folder would still tell whether a file exists there and how
// large it is. So every file operation of the executor resolves its path here first, with one
// rule: no component may lead outside the whitelist entry that grants the path. Below the
// entry's own folder each component is looked up without following links; a link is read and
// its target put in its place, so links that stay inside (relative or absolute) work as usual,
// while a target outside is refused before anything there is looked at, its existence included.
// A target in another folder that the whitelist grants the same access is allowed (a link
// between two granted folders).
//
// Where the kernel has openat2, RESOLVE_BENEATH does the whole lookup in one call. It refuses
// absolute links and climbs above the folder that the walk may still allow, and may be missing
// or filtered; in all those cases the component walk decides.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>
#include <string>

#include "executor/protocol.h"
#include "fsio/unique_fd.h"

namespace quillmere::executor {

struct LookupError {
  int err = 0;           // the system's error number, when not `outside`
  bool outside = false;  // a component leads outside the grant
};

template <class T>
using Lookup = std::expected<T, LookupError>;

// The folder that holds a path's last component, and that component, not looked up.
struct ParentDir {
  fsio::UniqueFd dir;  // opened with O_PATH
  std::string name;
};

// A whitelist's entries as components, split once: the lookups and the scope check of every
// request compare the request's path with them without splitting the entries again. The
// components are those of utils::path_components.
class GrantTable {
 public:
  explicit GrantTable(const Whitelist& whitelist);
  // Built from a list with these very entries (paths and modes, in order).
  bool built_from(const Whitelist& whitelist) const;
  // Whitelist::allows of the same list: no ".." component, and an entry that grants `mode`
  // holds the path.
  bool allows(std::string_view path, AccessMode mode) const;

  struct Grant {
    AccessMode mode;
    std::string text;                     // the entry's path as written
    std::string joined;                   // its components joined: "/" and the names
    std::vector<std::string_view> parts;  // views into `text`
  };
  // The deepest entry that grants `wanted` on the path of the components `target`; null when none.
  const Grant* grant_for(AccessMode wanted, const std::vector<std::string_view>& target) const;

 private:
  // Each grant on the heap of its own, so that the views stay put when the table moves.
  std::vector<std::unique_ptr<Grant>> grants_;
};

// The granted folders' own descriptors (O_PATH), opened at first use and kept, so that a lookup
// below a grant costs one openat2 and not an open and a close of the grant's folder as well. The
// child's whitelist never changes; a descriptor is kept per granted path, so a lookup under
// another grant opens that grant's own. Like the Landlock rules, which hold the folders the child
// was confined to, a kept descriptor goes on naming the folder it opened if that is moved away.
class GrantDirs {
 public:
  // The folder at `path`, opened now or earlier; a failed open is not kept.
  std::expected<int, int> get(std::string_view path);
  // The entries of `whitelist` split into components, kept while the list is the same.
  const GrantTable& table(const Whitelist& whitelist);

 private:
  std::map<std::string, fsio::UniqueFd, std::less<>> open_;
  std::optional<GrantTable> table_;
};

class ContainedPaths {
 public:
  enum class Method { Openat2, Walk };

  // `mode` is the access the operation asks (Read or Write); `whitelist` must outlive this, and
  // `grants` (may be null) too: it keeps the folders of `whitelist`'s entries open.
  ContainedPaths(const Whitelist& whitelist, AccessMode mode, Method method = Method::Openat2,
                 GrantDirs* grants = nullptr);

  // From now on no link is followed below the grant's folder, the last component's included (nor
  // the last component of a path that is a grant itself): a link met fails the lookup with
  // ELOOP, so what is reached is the path as written or nothing.
  void refuse_links() { no_links_ = true; }

  // The object at `path` (absolute, allowed by the whitelist), a link at its end followed too,
  // opened with `flags` (O_CLOEXEC is added; O_CREAT is not supported).
  Lookup<fsio::UniqueFd> open(std::string_view path, int flags) const;
  Lookup<fsio::UniqueFd> open(const std::string& path, int flags) const { return open(std::string_view(path), flags); }
  Lookup<fsio::UniqueFd> open(const char* path, int flags) const { return open(std::string_view(path), flags); }
  Lookup<fsio::UniqueFd> open(const std::filesystem::path& path, int flags) const {
    return open(std::string_view(path.native()), flags);
  }
  // The folder holding `path`'s last component, every component above it resolved as by `open`.
  Lookup<ParentDir> parent(std::string_view path) const;
  Lookup<ParentDir> parent(const std::string& path) const { return parent(std::string_view(path)); }
  Lookup<ParentDir> parent(const char* path) const { return parent(std::string_view(path)); }
  Lookup<ParentDir> parent(const std::filesystem::path& path) const { return parent(std::string_view(path.native())); }

 private:
  const Whitelist& whitelist_;
  AccessMode mode_;
  Method method_;
  GrantDirs* grants_;
  bool no_links_ = false;
  // The split entries: the kept table of `grants_`, else this lookup's own.
  std::optional<GrantTable> own_table_;
  const GrantTable* table_;
};

}  // namespace quillmere::executor
