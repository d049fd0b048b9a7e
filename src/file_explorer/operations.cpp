#include "file_explorer/operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "file_explorer/confine.h"
#include "fsio/tree_ops.h"
#include "fsio/unique_fd.h"
#include "i18n/messages.h"
#include "layout/canonical_path.h"
#include "layout/data_folders.h"

namespace quillmere::file_explorer {

namespace fs = std::filesystem;

nlohmann::json FsChanged::payload() const {
  return {{"operation", operation}, {"affected_paths", affected_paths}};
}

void announce(const app::AppHandlePtr& app, std::string operation, std::vector<std::string> affected_paths) {
  try {
    app::emit_event(app, FsChanged{std::move(operation), std::move(affected_paths)});
  } catch (...) {
    // A window that cannot be told does not undo a change that happened.
  }
}

namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

bool stat_following(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string target_exists(const fs::path& target) {
  const std::string shown = path_text(target);
  return i18n::translate_message("errors.workspace.target_exists", {{"target", shown}});
}

bool single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Whether a confined entry is, or holds, what the program keeps beside the fixed folders that the
// canonical test names: the data folder itself, the agents folder and each agent's folder (they
// hold every agent's fixed folders, which going with them would take along), and the account's
// files under user/settings with the folders that hold them. Moving, renaming or deleting one of
// these would undo what the canonical test protects.
bool holds_program_entries(const fs::path& entry) {
  auto data = layout::DataDir::find();
  if (!data) return false;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::absolute(data->path(), ec), ec);
  if (ec) return false;
  std::vector<std::string> rel;
  auto e = entry.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++e) {
    if (b->empty()) continue;
    if (e == entry.end() || *e != *b) return false;
  }
  for (; e != entry.end(); ++e) {
    if (!e->empty() && *e != ".") rel.push_back(e->string());
  }
  if (rel.empty()) return true;
  if (rel[0] == "agents") {
    if (rel.size() == 1) return true;
    // An agent is a real folder there (a link or a file beside them is none).
    struct stat st {};
    return rel.size() == 2 && rel[1] != "templates" && ::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (rel[0] == "user") return rel.size() == 1 || rel[1] == "settings";
  return false;
}

std::string holds_program_entries_text(std::string_view verb, const fs::path& entry) {
  return fmt::format("Cannot {} {}: it is or holds the program's own folders and files", verb, path_text(entry));
}

// Whether `inner` is `outer` or lies below it (both resolved).
bool is_same_or_below(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

fs::path resolved_or_normal(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p).lexically_normal() : r;
}

// Renames without ever replacing what appeared at the target meanwhile.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag; the existence test before the call is all the guard there is.
  if (entry_exists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Copies one file's bytes and permission bits (not its times or owner) to a target that must not
// exist yet; the target is never opened through a link. A failed copy leaves no partial target.
Status copy_one_file(const fs::path& from, const fs::path& to) {
  auto failed = [](int err) { return fail(fmt::format("Cannot copy file: {}", errno_text(err))); };
  fsio::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return failed(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return failed(errno);
  fsio::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return failed(errno);
  auto abandon = [&](int err) {
    ::unlink(to.c_str());
    return failed(err);
  };
  bool plain_copy = false;
  for (;;) {
    ssize_t n;
    if (!plain_copy) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        plain_copy = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return abandon(errno);
      if (n == 0) break;
      continue;
    }
    char buf[1 << 16];
    n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return abandon(errno);
      done += w;
    }
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return abandon(errno);
  return {};
}

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

// `known` is the folder's status as the caller just read it (following links), so each folder of
// the tree is looked at once on the way down.
Status copy_tree(const fs::path& source, const fs::path& target, std::vector<FolderId>& way_down,
                 const struct stat* known = nullptr) {
  struct stat st {};
  if (known) {
    st = *known;
  } else if (!stat_following(source, st)) {
    return fail(fmt::format("Cannot read dir: {}", errno_text(errno)));
  }
  const FolderId id{st.st_dev, st.st_ino};
  for (const auto& seen : way_down) {
    if (seen == id) return fail(fmt::format("Cannot copy a folder into itself: {}", path_text(source)));
  }
  if (::mkdir(target.c_str(), 0700) != 0) {
    const int err = errno;
    struct stat existing {};
    // An existing real folder is accepted; a link or a file standing there is not written through.
    if (err != EEXIST || ::lstat(target.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode))
      return fail(fmt::format("Cannot create dir: {}", errno_text(err)));
  }
  DIR* dir = ::opendir(source.c_str());
  if (!dir) return fail(fmt::format("Cannot read dir: {}", errno_text(errno)));
  way_down.push_back(id);
  Status result;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) result = fail(fmt::format("Dir entry error: {}", errno_text(errno)));
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    const fs::path from = source / std::string(name);
    const fs::path to = target / std::string(name);
    struct stat es {};
    if (stat_following(from, es) && S_ISDIR(es.st_mode)) {
      result = copy_tree(from, to, way_down, &es);
    } else {
      result = copy_one_file(from, to);
    }
    if (!result) break;
  }
  way_down.pop_back();
  ::closedir(dir);
  if (result) {
    // The folder's own permission bits, once nothing more is written into it.
    ::chmod(target.c_str(), st.st_mode & 07777);
  }
  return result;
}

// Copies a file or a folder (following links) to a target that does not exist yet.
Status copy_item(const fs::path& source, const fs::path& target, std::string_view stat_error) {
  struct stat st {};
  if (!stat_following(source, st)) return fail(fmt::format("{}: {}", stat_error, errno_text(errno)));
  if (S_ISDIR(st.st_mode)) {
    // A folder copied into itself or one of its own sub-folders would keep finding what it has
    // just made.
    if (is_same_or_below(resolved_or_normal(target.parent_path()), resolved_or_normal(source)))
      return fail(fmt::format("Cannot copy a folder into itself: {}", path_text(source)));
    std::vector<FolderId> way_down;
    return copy_tree(source, target, way_down, &st);
  }
  return copy_one_file(source, target);
}

// Destination checks of copy and move: confined, a folder (following links), not canonical.
Result<fs::path> checked_destination(const std::string& destination, std::string_view canonical_refusal) {
  auto dest = verify_under_quillmere(destination);
  if (!dest) return dest;
  struct stat st {};
  if (!stat_following(*dest, st) || !S_ISDIR(st.st_mode))
    return fail(i18n::translate_message("errors.path.destination_must_be_dir"));
  if (layout::is_canonical_path(*dest)) return fail(std::string(canonical_refusal));
  return dest;
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::vector<FolderId> way_down;
  return copy_tree(source, target, way_down);
}

Outcome copy_files(const std::vector<std::string>& paths, const std::string& destination) {
  Outcome out;
  auto dest = checked_destination(destination, "Cannot copy into a canonical directory");
  if (!dest) {
    out.error = dest.error();
    return out;
  }
  for (const auto& text : paths) {
    auto source = verify_under_quillmere(text);
    if (!source) {
      out.error = source.error();
      return out;
    }
    const fs::path name = source->filename();
    if (name.empty()) {
      out.error = "No filename";
      return out;
    }
    const fs::path target = *dest / name;
    if (entry_exists(target)) {
      out.error = target_exists(target);
      return out;
    }
    if (auto st = copy_item(*source, target, "Cannot stat"); !st) {
      out.error = st.error();
      return out;
    }
    out.affected_paths.push_back(path_text(target));
    ++out.count;
  }
  return out;
}

Outcome move_files(const std::vector<std::string>& paths, const std::string& destination) {
  Outcome out;
  auto dest = checked_destination(destination, "Cannot move into a canonical directory");
  if (!dest) {
    out.error = dest.error();
    return out;
  }
  for (const auto& text : paths) {
    auto source = verify_under_quillmere(text);
    if (!source) {
      out.error = source.error();
      return out;
    }
    if (layout::is_canonical_path(*source)) {
      out.error = fmt::format("Cannot move canonical path: {}", path_text(*source));
      return out;
    }
    if (holds_program_entries(*source)) {
      out.error = holds_program_entries_text("move", *source);
      return out;
    }
    const fs::path name = source->filename();
    if (name.empty()) {
      out.error = "No filename";
      return out;
    }
    const fs::path target = *dest / name;
    if (entry_exists(target)) {
      out.error = target_exists(target);
      return out;
    }
    if (int err = rename_no_replace(*source, target); err != 0) {
      out.error = err == EEXIST ? target_exists(target) : fmt::format("Cannot move: {}", errno_text(err));
      return out;
    }
    out.affected_paths.push_back(path_text(*source));
    out.affected_paths.push_back(path_text(target));
    ++out.count;
  }
  return out;
}

Outcome delete_files(const std::vector<std::string>& paths) {
  Outcome out;
  for (const auto& text : paths) {
    auto entry = verify_entry_under_quillmere(text);
    if (!entry) {
      out.error = entry.error();
      return out;
    }
    if (layout::is_canonical_path(*entry)) {
      out.error = fmt::format("Cannot delete canonical path: {}", path_text(*entry));
      return out;
    }
    if (holds_program_entries(*entry)) {
      out.error = holds_program_entries_text("delete", *entry);
      return out;
    }
    struct stat st {};
    if (::lstat(entry->c_str(), &st) != 0) {
      out.error = fmt::format("Cannot stat: {}", errno_text(errno));
      return out;
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto removed = fsio::remove_tree(*entry); !removed) {
        out.error = fmt::format("Cannot remove dir: {}", removed.error());
        return out;
      }
    } else if (::unlink(entry->c_str()) != 0) {
      out.error = fmt::format("Cannot remove file: {}", errno_text(errno));
      return out;
    }
    out.affected_paths.push_back(path_text(*entry));
    ++out.count;
  }
  return out;
}

Result<Renamed> rename_file(const std::string& path, const std::string& new_name) {
  auto source = verify_under_quillmere(path);
  if (!source) return fail(source.error());
  if (layout::is_canonical_path(*source)) return fail(std::string("Cannot rename canonical path"));
  if (holds_program_entries(*source)) return fail(holds_program_entries_text("rename", *source));
  if (!source->has_parent_path() || source->parent_path() == *source) return fail(std::string("No parent directory"));
  if (!single_name(new_name))
    return fail(fmt::format("Invalid new name \"{}\": a new name is one name, without \"/\" or \"\\\", and not \".\" or \"..\"",
                            new_name));
  const fs::path target = source->parent_path() / new_name;
  if (entry_exists(target)) return fail(target_exists(target));
  if (int err = rename_no_replace(*source, target); err != 0)
    return fail(err == EEXIST ? target_exists(target) : fmt::format("Cannot rename: {}", errno_text(err)));
  Renamed r{path_text(target), {path_text(*source), path_text(target)}};
  return r;
}

Result<Imported> copy_host_file_to_folder(const std::string& source_text, const std::string& dest_folder, bool overwrite,
                                          const std::optional<std::string>& renamed_filename) {
  auto dest = verify_under_quillmere(dest_folder);
  if (!dest) return fail(dest.error());
  struct stat st {};
  if (!stat_following(*dest, st) || !S_ISDIR(st.st_mode))
    return fail(i18n::translate_message("errors.path.destination_must_be_dir"));
  if (layout::is_canonical_path(*dest)) return fail(std::string("Cannot copy into a canonical directory"));
  const fs::path source(source_text);
  if (source_text.empty() || !stat_following(source, st)) return fail(fmt::format("Source file does not exist: {}", source_text));

  std::string name;
  if (renamed_filename) {
    if (renamed_filename->empty()) return fail(std::string("renamed_filename cannot be empty"));
    if (!single_name(*renamed_filename)) return fail(std::string("renamed_filename must be a basename, not a path"));
    name = *renamed_filename;
  } else {
    fs::path last = source.filename();
    if (last.empty()) last = source.parent_path().filename();  // "folder/" names the folder
    if (last.empty() || last == "." || last == "..") return fail(std::string("Source has no filename"));
    name = path_text(last);
  }
  const fs::path target = *dest / name;

  if (entry_exists(target)) {
    if (!overwrite) return fail(fmt::format("FILE_EXISTS:{}", name));
    // Replacing the source itself, or a folder that holds it, would remove what is to be copied
    // before the copy starts.
    if (is_same_or_below(resolved_or_normal(source), resolved_or_normal(target)))
      return fail(fmt::format("Cannot replace {}: it is the file being imported or holds it", name));
    if (layout::is_canonical_path(target) || holds_program_entries(target))
      return fail(fmt::format("Cannot replace {}: it is or holds the program's own folders and files", name));
    struct stat existing {};
    if (stat_following(target, existing) && S_ISDIR(existing.st_mode)) {
      struct stat self {};
      // A link to a folder is removed itself; what it points to is not the entry being replaced.
      if (::lstat(target.c_str(), &self) == 0 && S_ISLNK(self.st_mode)) {
        if (::unlink(target.c_str()) != 0) return fail(fmt::format("Cannot remove existing file: {}", errno_text(errno)));
      } else if (auto removed = fsio::remove_tree(target); !removed) {
        return fail(fmt::format("Cannot remove existing dir: {}", removed.error()));
      }
    } else if (::unlink(target.c_str()) != 0) {
      return fail(fmt::format("Cannot remove existing file: {}", errno_text(errno)));
    }
  }
  if (auto copied = copy_item(source, target, "Cannot stat source"); !copied) return fail(copied.error());
  return Imported{name, path_text(target)};
}

}  // namespace quillmere::file_explorer
