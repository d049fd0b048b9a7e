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

// The granted folders' own descriptors (O_PATH), opened at first use and kept, so that a lookup
// below a grant costs one openat2 and not an open and a close of the grant's folder as well. The
// child's whitelist never changes; a descriptor is kept per granted path, so a lookup under
// another grant opens that grant's own. Like the Landlock rules, which hold the folders the child
// was confined to, a kept descriptor goes on naming the folder it opened if that is moved away.
class GrantDirs {
 public:
  // The folder at `path`, opened now or earlier; a failed open is not kept.
  std::expected<int, int> get(const std::string& path);

 private:
  std::map<std::string, fsio::UniqueFd, std::less<>> open_;
};

class ContainedPaths {
 public:
  enum class Method { Openat2, Walk };

  // `mode` is the access the operation asks (Read or Write); `whitelist` must outlive this, and
  // `grants` (may be null) too: it keeps the folders of `whitelist`'s entries open.
  ContainedPaths(const Whitelist& whitelist, AccessMode mode, Method method = Method::Openat2,
                 GrantDirs* grants = nullptr)
      : whitelist_(whitelist), mode_(mode), method_(method), grants_(grants) {}

  // From now on no link is followed below the grant's folder, the last component's included (nor
  // the last component of a path that is a grant itself): a link met fails the lookup with
  // ELOOP, so what is reached is the path as written or nothing.
  void refuse_links() { no_links_ = true; }

  // The object at `path` (absolute, allowed by the whitelist), a link at its end followed too,
  // opened with `flags` (O_CLOEXEC is added; O_CREAT is not supported).
  Lookup<fsio::UniqueFd> open(const std::filesystem::path& path, int flags) const;
  // The folder holding `path`'s last component, every component above it resolved as by `open`.
  Lookup<ParentDir> parent(const std::filesystem::path& path) const;

 private:
  const Whitelist& whitelist_;
  AccessMode mode_;
  Method method_;
  GrantDirs* grants_;
  bool no_links_ = false;
};

}  // namespace quillmere::executor
