// The permission catalogue of the shell's modules and plugins: one manifest per plugin key
// ("core:window", "dialog", ...), built once as fixed data. For each command c of a manifest there
// are two permissions, allow-<c> and deny-<c> ("_" written "-"), each naming that one command;
// dialog's ask, confirm and message all cover its one `message` command. Each manifest has a
// default set. The capability (capability.h) says which of these are granted and to which
// windows; a plugin call is allowed only when both agree.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::desktop_shell {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;           // empty at run time
  std::vector<std::string> members;  // "allow-x" or "<key>:<set>", in declared order
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // byte order: every allow-… before every deny-…
  std::map<std::string, PermissionSet> sets;      // empty
};

// The 14 manifests by plugin key, in byte order of their keys.
const std::map<std::string, PermissionManifest>& permission_manifests();

// The manifest key of a plugin as pages name it: "window" -> "core:window", "dialog" -> "dialog".
std::string manifest_key(std::string_view plugin);

// Whether the permission `identifier` of the plugin's manifest allows `command`.
bool permission_allows(std::string_view plugin, std::string_view identifier, std::string_view command);

}  // namespace quillmere::desktop_shell
