// The workspace blocks: the parent chain (cycles cut, ten workspaces at most), the agent's file
// access with the other members, the entity profile, and the mailbox block's account lines.
#include "identity/workspace_blocks.h"

#include <gtest/gtest.h>

#include "identity/mailbox_block.h"
#include "vault_fixture.h"
#include "workspace_v1/registry.h"

namespace quillmere::identity {
namespace {

using WorkspaceBlocks = VaultFixture;

// A nullopt parent makes the entry a top-level workspace. The strings are taken by value so
// callers can pass temporaries and have them moved in.
workspace_v1::RecentWorkspaceEntry ws(const fs::path& folder, std::string id, std::optional<std::string> parent) {
  workspace_v1::RecentWorkspaceEntry e;
  e.workspace_id = std::move(id);
  e.last_known_path = folder.string();
  e.last_accessed = "1";
  e.parent_workspace_id = std::move(parent);
  return e;
}

// The chain holds the ancestors of the given workspace, nearest first, and leaves out the
// workspace itself.
TEST_F(WorkspaceBlocks, HierarchyChainCutsCyclesAndStopsAfterTenWorkspaces) {
  const fs::path root = data() / "ws";
  std::vector<workspace_v1::RecentWorkspaceEntry> entries;
  // w0 under w1 under ... under w11; a and b are each other's parent.
  for (int i = 0; i < 12; ++i)
    entries.push_back(ws(root / ("w" + std::to_string(i)), "w" + std::to_string(i),
                         i < 11 ? std::optional<std::string>("w" + std::to_string(i + 1)) : std::nullopt));
  // Starting at a, the walk adds b, then meets a again and stops, so the cycle yields one ancestor
  // instead of looping.
  entries.push_back(ws(root / "a", "a", "b"));
  entries.push_back(ws(root / "b", "b", "a"));
  ASSERT_TRUE(workspace_v1::write_recent(located(), entries));
  // Only w1 gets files on disk. The others exist just as entries in the recent list, which is why
  // w2 is later named by its id.
  put("ws/w1/.quillmere/workspace.json", R"({"version":1,"workspace_id":"w1","name":"Parent","created_at":"1"})");
  // The leading blank line, the indent and the final newline are there to be trimmed from the
  // profile block.
  put("ws/w1/.quillmere/IDENTITY/ENTITY_PROFILE.md", "\n  We build boats.\n");
  const auto chain = build_hierarchy_chain_v1(located(), "w0");
  // The limit of ten counts w0 too, which leaves the nine ancestors w1 to w9. w10 and w11 are
  // dropped although the parent links go on.
  ASSERT_EQ(chain.size(), 9u);
  EXPECT_EQ(chain[0].name, "Parent");
  EXPECT_EQ(chain[0].profile_block, "## ENTITY_PROFILE\nWe build boats.");
  EXPECT_EQ(chain[1].name, "w2");
  EXPECT_EQ(chain[8].workspace_id, "w9");
  const auto cycle = build_hierarchy_chain_v1(located(), "a");
  ASSERT_EQ(cycle.size(), 1u);
  EXPECT_EQ(cycle[0].workspace_id, "b");
  EXPECT_TRUE(build_hierarchy_chain_v1(located(), "unknown").empty());
  // The single-workspace text puts a name line before the same profile block. Without a profile
  // file, as for w2, the heading is left out as well.
  EXPECT_EQ(load_workspace_entity_profile_for_prompt_v1(root / "w1", "w1"),
            "Workspace name: Parent\n\n## ENTITY_PROFILE\nWe build boats.");
  EXPECT_EQ(load_workspace_entity_profile_for_prompt_v1(root / "w2", "w2"), "Workspace name: w2");
}

TEST_F(WorkspaceBlocks, PermissionsNameTheAgentsAccessAndTheOtherMembers) {
  const std::string guidance = "\nIf an operation is refused, report it to the user";
  struct Case {
    std::string file, first_line;
    bool guidance;
  };
  // An empty file text means no permissions.json at all, which reads as Read & Write. An
  // unrecognised value such as write-all is shown as written, and full access alone goes without
  // the guidance.
  const Case cases[] = {
      {"", "Your file access: Read & Write", true},
      {R"({"version":1,"entries":{"me":{"file_access":"full"}}})", "Your file access: Full (including delete)", false},
      {R"({"version":1,"entries":{"me":{"file_access":"write-all"}}})", "Your file access: write-all", true},
      {R"({"version":1,"entries":{"me":{"file_access":"read_only"}}})", "Your file access: Read Only", true},
  };
  for (const Case& c : cases) {
    // Each case starts without the folder, so a permissions file from the case before cannot
    // decide the result.
    fs::remove_all(data() / "w");
    if (!c.file.empty()) put("w/.quillmere/permissions.json", c.file);
    const std::string text = build_permissions_section_v1(data() / "w", "me");
    EXPECT_TRUE(text.starts_with(c.first_line + (c.guidance ? guidance : std::string()))) << text;
    if (!c.guidance) EXPECT_EQ(text, c.first_line);
  }
  // beta stands before alpha in the file but after it in the expected text, so the members come
  // out sorted. The agent's own entry is not listed among them.
  put("w/.quillmere/permissions.json",
      R"({"version":1,"entries":{"me":{},"beta":{"file_access":"read_only"},"alpha":{}}})");
  const std::string text = build_permissions_section_v1(data() / "w", "me");
  EXPECT_TRUE(text.ends_with("\n\nOther members:\n- alpha: no special permissions\n- beta: file_access=read_only")) << text;
  EXPECT_EQ(collect_accessible_workspaces_md(located(), "me", std::nullopt), "");
}

TEST_F(WorkspaceBlocks, MailboxLinesFollowTheGrantsTheBindingAndTheAccountList) {
  // The note for a-acc is one character over the 300 kept, so it is cut and marked. The blank note
  // for b-acc counts as none and adds no role text.
  put("agents/ivra/plugin_bindings.json",
      R"({"bindings":[{"plugin_id":"thunderbird","config":{"accounts":{"b-acc":{},"a-acc":{},"c-acc":{}},
          "mailbox_notes":{"a-acc":")" + std::string(301, 'n') + R"(","b-acc":"   "}}}]})");
  // b-acc appears twice, and only the second entry has an address, so the first must not settle
  // its label. a-acc is absent here and falls back to its id.
  const nlohmann::json snapshot = nlohmann::json::parse(
      R"([{"id":"b-acc"},{"id":"b-acc","identities":[{"email":"b@x.org"}]}])");
  // A nullopt tier means no grant: c-acc is bound to the agent but gets no line.
  MailGrants grants{false, [](std::string_view id) -> std::optional<std::string> {
                      if (id == "c-acc") return std::nullopt;
                      return id == "a-acc" ? "full" : "write";
                    }};
  const std::string text = mailbox_identity_md(located(), "ivra", grants, snapshot);
  EXPECT_TRUE(text.starts_with("Your mailboxes (Thunderbird accounts the user granted to you)."));
  EXPECT_TRUE(text.ends_with("\n- a-acc (account_id: a-acc, tier: full) \xE2\x80\x94 YOUR ROLE: " + std::string(300, 'n') +
                             "\xE2\x80\xA6 [truncated]\n- b@x.org (account_id: b-acc, tier: write)"))
      << text;
  EXPECT_EQ(collect_mailbox_identity_md(located(), "ivra"), "");
}

}  // namespace
}  // namespace quillmere::identity
