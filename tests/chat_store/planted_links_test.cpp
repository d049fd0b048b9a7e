// A data directory where a link was planted at one component of a session's path, pointing at
// the real thing moved outside: the agents folder, the agent's folder, its Chats folder, the
// session folder, a file of the session, or the index entry's folders and file. No command reads
// through the link or writes into the folder outside.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "chat_store/action_log.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "codec/codec.h"
#include "store_fixture.h"

namespace quillmere::chat_store {
namespace {

namespace fs = std::filesystem;
using namespace ivra_chat;

struct Planted {
  const char* component;     // relative to the data directory
  bool session_folder_side;  // on the way to the session folder (not the index)
};

// Every entry below `root`, links not followed: its bytes, "<dir>", or "-> target".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[name] = "<dir>";
    else out[name] = quillmere::testing::read_file(it->path());
  }
  return out;
}

class PlantedLink : public testing::StoreTest, public ::testing::WithParamInterface<Planted> {
 protected:
  void SetUp() override {
    testing::StoreTest::SetUp();
    ASSERT_TRUE(ensure_chat_session({.session_id = "s1", .agentname = "ava", .label = "copied label"}).ok);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(persist_user_message({.session_id = "s1", .content = "copied message", .id = "m" + std::to_string(i)}).ok);
    ASSERT_TRUE(save_session_settings({.session_id = "s1", .agent_settings = codec::Value::object(),
                                       .display_mode = "copied mode"}).ok);
    auto event = codec::decode_text<ActionLogEvent>(R"({"kind":"duty_outcome","verdict":"copied","ts":5})");
    ASSERT_TRUE(event);
    ASSERT_TRUE(append_session_action_events("s1", "ava", {*event}));
    const fs::path at = data() / GetParam().component;
    ASSERT_TRUE(fs::exists(fs::symlink_status(at))) << at;
    moved_ = outside_.path() / "moved";
    fs::rename(at, moved_);
    fs::create_symlink(moved_, at);
    before_ = snapshot(outside_.path());
  }

  quillmere::testing::TempDir outside_;
  fs::path moved_;
  std::map<std::string, std::string> before_;
};

TEST_P(PlantedLink, NothingIsReadOrWrittenThroughIt) {
  // A session reached only through the link is not found by any command.
  const std::string not_found = "Session 's1' not found.";
  auto message_of = [](const ApiResponse& r) { return r.error ? r.error->message : std::string("ok"); };
  EXPECT_EQ(message_of(load_chat_session({.session_id = "s1"})), not_found);
  EXPECT_EQ(message_of(load_chat_session_page({.session_id = "s1", .limit = 50, .tail = true})), not_found);
  EXPECT_EQ(message_of(get_session_settings({.session_id = "s1"})), not_found);
  EXPECT_EQ(message_of(persist_user_message({.session_id = "s1", .content = "new", .id = "m9"})), not_found);
  EXPECT_EQ(message_of(rename_chat_session({.session_id = "s1", .new_title = "new"})), not_found);
  EXPECT_EQ(message_of(truncate_chat_session({.session_id = "s1", .before_ts = "0"})), not_found);
  EXPECT_EQ(message_of(save_session_settings({.session_id = "s1", .agent_settings = codec::Value::object()})), not_found);
  EXPECT_FALSE(set_chat_workspace_binding("s1", std::nullopt, "/tmp/folder", {}));

  // The look-ups and writes that name the agent refuse a session folder reached through a link
  // (past a link at the index they reach the session folder itself, inside the data directory).
  if (GetParam().session_folder_side) {
    auto log = get_session_action_log("s1", "ava");
    EXPECT_TRUE(!log || log->empty());
    EXPECT_EQ(session_workspace_binding(located(), "ava", "s1"), std::nullopt);
    EXPECT_FALSE(set_session_elevated_access({.session_id = "s1", .agentname = "ava", .file_access = "full"}));
  }
  auto event = codec::decode_text<ActionLogEvent>(R"({"kind":"duty_outcome","verdict":"new","ts":6})");
  (void)append_session_action_events("s1", "ava", {*event});
  (void)ensure_chat_session({.session_id = "s1", .agentname = "ava"});
  (void)ensure_chat_session({.session_id = "s2", .agentname = "ava"});

  EXPECT_EQ(snapshot(outside_.path()), before_);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data() / GetParam().component)));
}

INSTANTIATE_TEST_SUITE_P(
    EachComponent, PlantedLink,
    ::testing::Values(Planted{"agents", true}, Planted{"agents/ava", true}, Planted{"agents/ava/Chats", true},
                      Planted{"agents/ava/Chats/s1", true}, Planted{"agents/ava/Chats/s1/manifest.json", true},
                      Planted{"agents/ava/Chats/s1/messages.jsonl", true},
                      Planted{"agents/ava/Chats/s1/settings.json", true},
                      Planted{"agents/ava/Chats/s1/action_log.jsonl", true}, Planted{"user", false},
                      Planted{"user/SESSIONS", false}, Planted{"user/SESSIONS/s1", false},
                      Planted{"user/SESSIONS/s1/manifest.json", false}),
    [](const ::testing::TestParamInfo<Planted>& info) {
      std::string name = info.param.component;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A file where a folder of the session's path is expected refuses the folder in words; before,
// the walk saw no link there and let the session's commands go on to fail later or elsewhere.
TEST(SessionFolderCheck, AFileWhereAFolderIsExpectedIsRefused) {
  quillmere::testing::TempDir tmp;
  const fs::path data = tmp.path();
  const layout::DataDir located = layout::DataDir::adopt(data);
  for (const char* component : {"agents", "agents/ava", "agents/ava/Chats", "agents/ava/Chats/s1"}) {
    fs::remove_all(data / "agents");
    const fs::path at = data / component;
    fs::create_directories(at.parent_path());
    quillmere::testing::write_file(at, "not a folder");
    auto st = check_session_folder(located, session_dir(located, "ava", "s1"));
    ASSERT_FALSE(st) << component;
    EXPECT_EQ(st.error(), "Session folder leads through a file: " + at.string());
  }
  fs::remove_all(data / "agents");
  EXPECT_TRUE(check_session_folder(located, session_dir(located, "ava", "s1"))) << "steps not made yet are fine";
}

}  // namespace
}  // namespace quillmere::chat_store
