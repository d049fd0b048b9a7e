// The shell's permission catalogue as fixed data, and that every command the capability grants
// is allowed by its manifest (and so by both).
#include "desktop_shell/permission_manifests.h"

#include <gtest/gtest.h>

#include "desktop_shell/capability.h"

namespace quillmere::desktop_shell {
namespace {

// Walks the permission catalogue once, checking each manifest's shape and counting its contents,
// then asks permission_allows whether particular permissions cover particular commands. The last
// test ties the catalogue to the capability: parse_plugin_command splits each allowed key,
// granting_permission derives the permission's name from the command, and the manifest must then
// cover it. The totals are fixed numbers, so a permission or default-set member added or removed
// has to be matched here.
TEST(PermissionManifests, FourteenKeysWithTheirPermissionsAndDefaultSets) {
  const auto& table = permission_manifests();
  std::vector<std::string> keys;
  std::size_t permissions = 0, defaults = 0;
  for (const auto& [key, m] : table) {
    keys.push_back(key);
    permissions += m.permissions.size();
    ASSERT_TRUE(m.default_set) << key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    defaults += m.default_set->members.size();
    EXPECT_TRUE(m.sets.empty());
    // Every allow-… sorts before every deny-…, and each names exactly one command.
    bool seen_deny = false;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      if (id.starts_with("deny-")) seen_deny = true;
      else EXPECT_FALSE(seen_deny) << key << " " << id;
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
    }
    // A default-set member is a permission of the same manifest or another manifest's set.
    for (const auto& member : m.default_set->members) {
      if (member.starts_with("core:")) {
        // ":default" is eight characters, so "core:app:default" loses its tail and must leave
        // "core:app", a key of the table. The ends_with test comes first, so substr only runs on a
        // member long enough to lose eight.
        EXPECT_TRUE(member.ends_with(":default") && table.contains(member.substr(0, member.size() - 8))) << member;
      } else {
        EXPECT_TRUE(m.permissions.contains(member)) << key << " " << member;
      }
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                            "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                            "dialog", "log", "updater"}));
  EXPECT_EQ(permissions, 356u);
  EXPECT_EQ(defaults, 112u);
  EXPECT_TRUE(table.at("core").permissions.empty());
  EXPECT_EQ(table.at("core:window").permissions.size(), 158u);
  EXPECT_EQ(table.at("core:window").default_set->members.size(), 28u);
  EXPECT_EQ(table.at("core:webview").default_set->members.size(), 4u);
}

// Each permission holds a single command, and allow-ask and allow-confirm hold message, so the
// command cannot be read off a permission's name. Plugins are named here as in command keys,
// "window" and not the table's "core:window". A deny- permission or an unknown plugin allows
// nothing.
TEST(PermissionManifests, DialogsAskConfirmAndMessageAllCoverMessage) {
  struct Case {
    const char* plugin;
    const char* permission;
    const char* command;
    bool allowed;
  } cases[] = {
      {"dialog", "allow-confirm", "message", true},  {"dialog", "allow-ask", "message", true},
      {"dialog", "allow-message", "message", true},  {"dialog", "deny-ask", "message", false},
      {"dialog", "allow-open", "save", false},       {"window", "allow-set-size", "set_size", true},
      {"window", "deny-set-size", "set_size", false}, {"window", "allow-set-size", "close", false},
      {"tray", "allow-set-menu", "set_menu", true},  {"nosuch", "allow-x", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(permission_allows(c.plugin, c.permission, c.command), c.allowed) << c.plugin << " " << c.permission;
}

TEST(PermissionManifests, EveryCommandTheCapabilityGrantsIsInItsManifest) {
  for (const auto& a : allowed_commands()) {
    auto cmd = parse_plugin_command(a.key);
    ASSERT_TRUE(cmd) << a.key;
    EXPECT_TRUE(permission_allows(cmd->plugin, granting_permission(cmd->command), cmd->command)) << a.key;
    // The main window has to be let through for every allowed command; other windows are not tried
    // here.
    EXPECT_TRUE(check_plugin_access(a.key, "main")) << a.key;
  }
}

}  // namespace
}  // namespace quillmere::desktop_shell
