// The stored forms of the workspace records, byte for byte, and their reading rules.
#include "workspace_v1/records.h"

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "fsio/fault.h"
#include "support/temp_dir.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/marker.h"

namespace quillmere::workspace_v1 {
namespace {
namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// An unset name, description and template are written as null, while an unset parent and an empty
// list of granted paths leave their keys out. That is why seven keys appear and not nine.
TEST(MarkerFile, MinimalMarkerWritesSevenKeysPrettyWithoutFinalNewline) {
  TempDir t;
  fs::create_directories(t.path() / ".quillmere");
  WorkspaceMarker m;
  m.workspace_id = "0b7e7c1e-4a4a-4b4b-8c8c-000000000001";
  m.type = "generic";
  m.created_at = "1700000000";
  ASSERT_TRUE(write_marker(t.path(), m));
  EXPECT_EQ(read_file(t.path() / ".quillmere/workspace.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"workspace_id\": \"0b7e7c1e-4a4a-4b4b-8c8c-000000000001\",\n"
            "  \"type\": \"generic\",\n"
            "  \"name\": null,\n"
            "  \"description\": null,\n"
            "  \"template\": null,\n"
            "  \"created_at\": \"1700000000\"\n"
            "}");
  // Sets the two fields that were left out before, so the round trip also proves that they are
  // written and read back.
  m.name = "Études";
  m.parent_workspace_id = "p";
  m.granted_paths = {"/home/u/Docs"};
  ASSERT_TRUE(write_marker(t.path(), m));
  auto back = read_json<WorkspaceMarker>(t.path() / ".quillmere/workspace.json");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_NE(read_file(t.path() / ".quillmere/workspace.json").find("\"Études\""), std::string::npos);
  EXPECT_FALSE(fs::exists(t.path() / ".quillmere/workspace.json.tmp"));
}

TEST(MarkerFile, ReadingRules) {
  // An array is read by position, so [1,"a"] gives version and id, while ["1"] fails on its first
  // value. The version must fit 32 unsigned bits: 4294967296 is one too many. A key given twice is
  // refused, an unknown key is passed over, and text after the object spoils the whole.
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"version":1,"workspace_id":"a"})", true},
      {R"(["1"])", false},
      {R"([1,"a"])", true},
      {R"({"workspace_id":"a"})", false},
      {R"({"version":1})", false},
      {R"({"version":-1,"workspace_id":"a"})", false},
      {R"({"version":1.5,"workspace_id":"a"})", false},
      {R"({"version":4294967296,"workspace_id":"a"})", false},
      {R"({"version":1,"workspace_id":"a","workspace_id":"b"})", false},
      {R"({"version":1,"workspace_id":"a","type":null})", false},
      {R"({"version":1,"workspace_id":"a","name":null,"extra":[1,2]})", true},
      {R"({"version":1,"workspace_id":"a"} x)", false},
      {"{", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<bool>(codec::decode_text<WorkspaceMarker>(c.text)), c.readable) << c.text;
  // A missing type takes the default, generic, whereas the null type in the table above is
  // refused: absent and null are not the same for this field.
  auto minimal = codec::decode_text<WorkspaceMarker>(R"({"version":1,"workspace_id":"a"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->type, "generic");
  EXPECT_EQ(minimal->created_at, "");
  EXPECT_FALSE(minimal->name);
  EXPECT_TRUE(minimal->granted_paths.empty());
}

TEST(MarkerFile, EntityTypesReadAsGeneric) {
  TempDir t;
  // Only the exact stored words team and project are turned into generic. "Team" and the empty
  // type come back unchanged, so the match is case-sensitive and unknown types survive reading.
  for (auto [stored, read] : std::vector<std::pair<std::string, std::string>>{
           {"team", "generic"}, {"project", "generic"}, {"home", "home"}, {"Team", "Team"}, {"", ""}}) {
    write_file(t.path() / ".quillmere/workspace.json",
               R"({"version":1,"workspace_id":"a","type":")" + stored + "\"}");
    auto m = read_marker_sync(t.path());
    ASSERT_TRUE(m) << stored;
    EXPECT_EQ(m->type, read) << stored;
  }
  // Content that is no JSON gives no marker.
  write_file(t.path() / ".quillmere/workspace.json", "QMENC1\x01garbage");
  EXPECT_FALSE(read_marker_sync(t.path()));
}

// The writer does not create the parent folder. The error names the temporary file, since that is
// what could not be opened, while a failed read names the file itself.
TEST(JsonFiles, WriteIntoMissingFolderFailsAndCreatesNothing) {
  TempDir t;
  const fs::path target = t.path() / ".quillmere" / "display_preferences.json";
  auto st = write_json(target, V1DisplayPreferences{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "write " + (t.path() / ".quillmere/display_preferences.json.tmp").string() +
                            ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(t.path() / ".quillmere"));
  auto missing = read_json<WorkspaceMarker>(t.path() / "workspace.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "read " + (t.path() / "workspace.json").string() + ": No such file or directory (os error 2)");
}

// A failed write names the temporary file it made and the operating system's error.
TEST(JsonFiles, FailedWritesNameTheirTemporaryAndTheSystemError) {
  TempDir t;
  {
    // The fault lasts until the end of its block, so the first write fails at the sync and the
    // second, in the next block, at a short write.
    fsio::ScopedFault fault(fsio::FaultPlan{fsio::FaultPoint::kFsync});
    auto st = write_json(t.path() / "members.json", MembersFile{1, {}});
    ASSERT_FALSE(st);
    const std::string head = "write " + (t.path() / "members.json.").string();
    EXPECT_TRUE(st.error().starts_with(head)) << st.error();
    // The head ends with the dot after members.json, and twelve characters unique to the write
    // stand between it and ".tmp: ". With a head of 22 characters the suffix is found at 34. A
    // fixed temporary name would fail this check.
    EXPECT_EQ(st.error().find(".tmp: "), head.size() + 12) << st.error();
  }
  {
    fsio::ScopedFault fault(fsio::FaultPlan{fsio::FaultPoint::kShortWrite});
    auto st = write_document_atomically(t.path() / "SOUL.md", "text");
    ASSERT_FALSE(st);
    // Unlike write_json, this writer keeps the folder out of its message.
    EXPECT_EQ(st.error().find(t.path().string()), std::string::npos) << st.error();
  }
}

// A file left at a temporary name (an older version's fixed name, or anything planted there) is
// never written through: each write makes its own temporary file.
TEST(JsonFiles, StaleTemporaryIsNeverWrittenThroughAndParseErrorsNameThePath) {
  TempDir t;
  write_file(t.path() / "members.json.tmp", "stale");
  ASSERT_TRUE(write_json(t.path() / "members.json", MembersFile{1, {{"ivra", MemberAccess::Read}}}));
  EXPECT_EQ(read_file(t.path() / "members.json.tmp"), "stale");
  // The two entries are the stale file and the new members.json, so the write left no temporary of
  // its own behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
  EXPECT_EQ(read_file(t.path() / "members.json"),
            "{\n  \"version\": 1,\n  \"members\": [\n    {\n      \"agentname\": \"ivra\",\n"
            "      \"access\": \"read\"\n    }\n  ]\n}");
  // An unfinished object fails in the parser, after a successful read, and the message starts with
  // "parse" and not "read".
  write_file(t.path() / "bad.json", "{");
  auto bad = read_json<MembersFile>(t.path() / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("parse " + (t.path() / "bad.json").string() + ": ")) << bad.error();
}

TEST(MembersFile, ReadsBareNamesAndObjectsAndRejectsOthers) {
  // The four members cover a bare name, a missing level, a full record with an unknown key and a
  // null level. Missing and null both mean read_write, and the order of the file is kept.
  auto ok = codec::decode_text<MembersFile>(
      R"({"version":1,"members":["scout",{"agentname":"ledger"},{"agentname":"x","access":"read","note":1},{"agentname":"y","access":null}]})");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->members.size(), 4u);
  EXPECT_EQ(ok->members[0], (MemberRecord{"scout", MemberAccess::ReadWrite}));
  EXPECT_EQ(ok->members[1], (MemberRecord{"ledger", MemberAccess::ReadWrite}));
  EXPECT_EQ(ok->members[2], (MemberRecord{"x", MemberAccess::Read}));
  EXPECT_EQ(ok->members[3].access, MemberAccess::ReadWrite);
  // The list of members may be missing, but the version may not, as the first refused text below
  // shows.
  EXPECT_TRUE(codec::decode_text<MembersFile>(R"({"version":1})"));
  // Also refused are a number as a member, an object without a name, a level in capitals and a
  // repeated key, whether in the member or in the file.
  for (const char* bad : {R"({"members":[]})", R"({"version":1,"members":[5]})",
                          R"({"version":1,"members":[{"access":"read"}]})",
                          R"({"version":1,"members":[{"agentname":"a","access":"READ"}]})",
                          R"({"version":1,"members":[{"agentname":"a","agentname":"b"}]})",
                          R"({"version":1,"version":1})"}) {
    EXPECT_FALSE(codec::decode_text<MembersFile>(bad)) << bad;
  }
  auto err = codec::decode_text<MembersFile>(R"({"version":1,"members":[5]})");
  // A member that is neither a name nor an object gives this fixed wording. Only the start is
  // compared, so text after it is free to differ.
  EXPECT_TRUE(err.error().starts_with("data did not match any variant of untagged enum Raw")) << err.error();
}

TEST(MemberAccessParse, TrimsAndIsCaseSensitive) {
  EXPECT_EQ(parse_member_access(" read "), MemberAccess::Read);
  EXPECT_EQ(parse_member_access("read_write"), MemberAccess::ReadWrite);
  // The message shows the trimmed text, READ without its blanks, and trimming does not make the
  // case acceptable.
  auto bad = parse_member_access(" READ ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid access level 'READ'. Must be 'read' or 'read_write'.");
  EXPECT_FALSE(parse_member_access("write"));
}

TEST(RegistryRecords, CompactFormAndRules) {
  RecentWorkspacesFile f;
  // The values follow the order of the fields: id, path, name, type, last access, parent.
  f.entries.push_back({"id1", "/w/a", std::nullopt, "home", "10", std::nullopt});
  f.entries.push_back({"id2", "/w/b", "B", std::nullopt, "11", "id1"});
  // A missing name or type is written as null, but a missing parent leaves its key out: id1 ends
  // after last_accessed, and only id2 names a parent.
  EXPECT_EQ(codec::write_compact(f),
            R"({"version":1,"entries":[{"workspace_id":"id1","last_known_path":"/w/a","name":null,"type":"home",)"
            R"("last_accessed":"10"},{"workspace_id":"id2","last_known_path":"/w/b","name":"B","type":null,)"
            R"("last_accessed":"11","parent_workspace_id":"id1"}]})");
  auto v2 = codec::decode_text<RecentWorkspacesFile>(R"({"version":2,"entries":[]})");
  ASSERT_TRUE(v2);
  // A newer version number is accepted and kept as read, not reset to 1.
  EXPECT_EQ(v2->version, 2u);
  // The text has no version and its second entry no last_accessed. The whole is refused; it does
  // not shrink to the complete entry a.
  EXPECT_FALSE(codec::decode_text<RecentWorkspacesFile>(
      R"({"entries":[{"workspace_id":"a","last_known_path":"/x","last_accessed":"1"},{"workspace_id":"b","last_known_path":"/y"}]})"));
  AgentWorkspaceIndex idx;
  idx.by_agent["ivra"] = {"a", "b"};
  EXPECT_EQ(codec::write_compact(idx), R"({"version":1,"by_agent":{"ivra":["a","b"]}})");
}

TEST(PermissionRecords, FormAndRules) {
  PermissionFile f;
  // Indexing creates the entry, so the two fields not set here show their defaults: an empty rule
  // list and a null auto_approve. The file's own default version is 0, where the members and
  // registry files write 1.
  f.entries["ivra"].file_access = "full";
  EXPECT_EQ(codec::write_compact(f),
            R"({"version":0,"entries":{"ivra":{"file_access":"full","tool_rules":[],"auto_approve":null}}})");
  EXPECT_FALSE(codec::decode_text<PermissionFile>(R"({"entries":{}})"));
  // The rule list may be left out, as the readable text below does, but it may not be null.
  EXPECT_FALSE(codec::decode_text<PermissionFile>(R"({"version":0,"entries":{"a":{"tool_rules":null}}})"));
  // A rule needs more than its pattern; one incomplete rule makes the whole file unreadable.
  EXPECT_FALSE(codec::decode_text<PermissionFile>(R"({"version":0,"entries":{"a":{"tool_rules":[{"pattern":"x"}]}}})"));
  auto ok = codec::decode_text<PermissionFile>(R"({"version":3,"entries":{"a":{"auto_approve":true}}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->entries["a"].auto_approve, true);
}

// The two switches have opposite defaults, so a shared default for missing keys would get one
// wrong. A null is refused and does not count as missing.
TEST(DisplayPreferencesRecord, MissingKeysTakeTheirOwnDefaults) {
  auto empty = codec::decode_text<V1DisplayPreferences>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->show_user_surname);
  EXPECT_TRUE(empty->show_agent_surname);
  EXPECT_FALSE(codec::decode_text<V1DisplayPreferences>(R"({"show_agent_surname":null})"));
}

}  // namespace
}  // namespace quillmere::workspace_v1
