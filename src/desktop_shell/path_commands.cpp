/*
 * Answers the path plugin's commands by checking the JSON arguments, computing on path text and
 * returning a JSON value or an error message. The arithmetic is purely lexical: files need not
 * exist and symbolic links are not followed. Only `resolve`, which starts at the working folder,
 * and the named folders depend on the surroundings. Most results go through `normal`, so one path
 * has one spelling.
 */
#include "desktop_shell/path_commands.h"

#include <glib.h>

#include <filesystem>
#include <vector>

#include "desktop_shell/app_paths.h"

namespace quillmere::desktop_shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gives every argument error the same wording, with the key and the full command name in it.
std::unexpected<std::string> bad(std::string_view command, const char* key, const char* expected) {
  return fail("invalid args `" + std::string(key) + "` for command `plugin:path|" + std::string(command) +
              "`: expected " + expected);
}

// The checks run in this order because `contains` must come before the const operator[], which may
// not be used with a missing key.
Result<std::string> text(std::string_view command, const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return bad(command, key, "a string");
  return args[key].get<std::string>();
}

// One element that is not a string refuses the whole list; an empty list is accepted.
Result<std::vector<std::string>> texts(std::string_view command, const json& args) {
  if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
    return bad(command, "paths", "a list of strings");
  }
  std::vector<std::string> out;
  for (const auto& p : args["paths"]) {
    if (!p.is_string()) return bad(command, "paths", "a list of strings");
    out.push_back(p.get<std::string>());
  }
  return out;
}

// Normal form without a trailing separator ("a/b/" -> "a/b"; "" -> ".").
std::string normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // The root has no relative part and is left alone, so "/" stays "/" and does not end up empty.
  if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
  std::string s = n.string();
  return s.empty() ? "." : s;
}

// GLib returns null for a user folder that is not configured, which the caller reports like an
// unknown name.
std::optional<fs::path> special(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (dir == nullptr) return std::nullopt;
  return fs::path(dir);
}

std::optional<fs::path> directory(std::string_view name) {
  const fs::path home = g_get_home_dir();
  if (name == "home") return home;
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "data") return fs::path(g_get_user_data_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "appData") return app_data_dir();
  if (name == "appLog") return app_log_dir();
  if (name == "appConfig") return user_config_dir() / std::string(kIdentifier);
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / std::string(kIdentifier);
  return std::nullopt;
}

}  // namespace

// Commands that do not take a single `path` are handled first; the rest share the check below
// them.
Result<json> path_command(std::string_view command, const json& args) {
  if (command == "join" || command == "resolve") {
    auto parts = texts(command, args);
    if (!parts) return fail(parts.error());
    // With the working folder /w, the parts "a" and "../b" resolve to "/w/b" but join to "b". An
    // empty list gives "/w" and ".".
    fs::path joined = command == "resolve" ? fs::current_path() : fs::path();
    for (const auto& p : *parts) joined /= p;  // an absolute part starts over, as paths do
    return json(normal(joined));
  }
  if (command == "resolve_directory") {
    auto name = text(command, args, "directory");
    if (!name) return fail(name.error());
    auto dir = directory(*name);
    if (!dir) return fail("unknown or unavailable directory: " + *name);
    // An explicit null counts as no path, so a page may pass an unset option through.
    if (args.contains("path") && !args["path"].is_null()) {
      auto inner = text(command, args, "path");
      if (!inner) return fail(inner.error());
      return json(normal(*dir / *inner));
    }
    return json(normal(*dir));
  }
  auto path = text(command, args, "path");
  if (!path) return fail(path.error());
  fs::path p(*path);
  if (command == "normalize") return json(normal(p));
  if (command == "is_absolute") return json(p.is_absolute());
  if (command == "dirname") {
    // Normalizing first makes "a/b/" give "a"; otherwise the trailing separator would make it
    // "a/b". A bare "a" has no parent and fails, while "/" is its own parent.
    fs::path parent = fs::path(normal(p)).parent_path();
    if (parent.empty()) return fail("path has no parent: " + *path);
    return json(parent.string());
  }
  if (command == "extname") {
    // Only the last extension counts: "a.tar.gz" gives "gz". A name such as ".profile" has none
    // and fails.
    std::string ext = fs::path(normal(p)).extension().string();
    if (ext.empty()) return fail("path has no extension: " + *path);
    return json(ext.substr(1));
  }
  if (command == "basename") {
    std::string base = fs::path(normal(p)).filename().string();
    if (base.empty() || base == "/" ) return fail("path has no file name: " + *path);
    if (args.contains("ext") && args["ext"].is_string()) {
      std::string ext = args["ext"].get<std::string>();
      // The suffix is compared as plain text: "photo.png" becomes "photo" with ".png" but "photo."
      // with "png". A name equal to the suffix is kept, so the result is never empty.
      if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.resize(base.size() - ext.size());
    }
    return json(base);
  }
  return fail("Command plugin:path|" + std::string(command) + " is not available in this build");
}

}  // namespace quillmere::desktop_shell
