// Requests are built with designated initializers that leave the optional fields out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "chat_store/session_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/log_capture.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "crypto/encrypted_file.h"
#include "fsio/fault.h"
#include "store_fixture.h"

namespace quillmere::chat_store {
namespace {

namespace fs = std::filesystem;
using namespace ivra_chat;
using agents::SessionManifest;
using quillmere::testing::read_file;

// Every test starts with session "s1" of agent "ava" already made. The tests call the commands and
// then read the session's files back with the lower-level loaders, so an answer that claims
// success without the matching write is noticed.
class SessionCommands : public testing::StoreTest {
 protected:
  void SetUp() override {
    testing::StoreTest::SetUp();
    // The spaces around the label are deliberate: the tests expect "Trip" from the manifest, which
    // shows that the command trims it.
    ASSERT_TRUE(ensure_chat_session({.session_id = "s1", .agentname = "ava", .label = "  Trip  "}).ok);
    dir_ = session_dir(located(), "ava", "s1");
  }
  // An answer without data becomes a null Json, so a comparison fails with a readable difference
  // instead of dereferencing an empty optional.
  static utils::Json data_of(const ApiResponse& r) { return r.data.value_or(utils::Json()); }
  // Puts code, message and details into one string, for example "VALIDATION_ERROR: content cannot
  // be empty. {"field":"content"}", so one comparison covers all three. A success gives "no
  // error", which lets the same helper serve as failure text.
  static std::string error_of(const ApiResponse& r) {
    return r.error ? r.error->code + ": " + r.error->message + " " + r.error->details.dump() : "no error";
  }
  // Loads from disk on each call, so it shows what the last command wrote. The result is
  // dereferenced unchecked; tests that break or remove the manifest call load_manifest or
  // read_file instead.
  SessionManifest manifest() { return *load_manifest(dir_); }
  // Message i gets content "u<i>" and id "m<i>", which later checks use to tell positions apart.
  // The ASSERT_TRUE in here ends only this helper when it fails, and the calling test carries on.
  void persist_users(int n, int from = 0) {
    for (int i = from; i < from + n; ++i)
      ASSERT_TRUE(persist_user_message({.session_id = "s1", .content = "u" + std::to_string(i),
                                        .id = "m" + std::to_string(i)}).ok);
  }
  fs::path dir_;
};

TEST_F(SessionCommands, EnsureCreatesOnceWithItsManifestAndIndex) {
  const SessionManifest m = manifest();
  EXPECT_EQ(m.label, "Trip");
  EXPECT_EQ(m.agent_members, std::vector<std::string>{"ava"});
  EXPECT_EQ(m.message_count, 0u);
  EXPECT_EQ(resolve_session_dir(located(), "s1"), dir_);
  // The id is trimmed before the look-up, so " s1 " finds the session. The existing session wins
  // over the other agent and label in the request: nothing is changed and no folder appears under
  // "bob".
  auto again = ensure_chat_session({.session_id = " s1 ", .agentname = "bob", .label = "Other"});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(data_of(again), (utils::Json{{"created", false}, {"existed", true}, {"session_id", "s1"}}));
  EXPECT_EQ(manifest().label, "Trip");
  EXPECT_FALSE(fs::exists(session_dir(located(), "bob", "s1")));
  // Shows that "s2" does not exist yet, so that the label read below can only come from the
  // creation. A request without a label gets "Phone call".
  EXPECT_EQ(load_manifest(session_dir(located(), "ava", "s2")).has_value(), false);
  auto fresh = ensure_chat_session({.session_id = "s2", .agentname = "ava"});
  ASSERT_TRUE(fresh.ok);
  EXPECT_EQ(load_manifest(session_dir(located(), "ava", "s2"))->label, "Phone call");
  struct Case {
    EnsureChatSessionRequest req;
    std::string error;
  };
  // The id becomes a folder name, so a blank one, ".." and one with a separator are refused before
  // a path is built from them. Each answer names the field at fault.
  const Case refused[] = {
      {{.session_id = "  ", .agentname = "ava"}, "VALIDATION_ERROR: session_id cannot be empty. {\"field\":\"session_id\"}"},
      {{.session_id = "..", .agentname = "ava"},
       "VALIDATION_ERROR: session_id must be a single plain path component. {\"field\":\"session_id\"}"},
      {{.session_id = "a/b", .agentname = "ava"},
       "VALIDATION_ERROR: session_id must be a single plain path component. {\"field\":\"session_id\"}"},
  };
  for (const Case& c : refused) EXPECT_EQ(error_of(ensure_chat_session(c.req)), c.error);
  // The agent's name is a path component too and is held to a rule of its own; the details must
  // point at "agentname", not at the session id.
  auto bad_agent = ensure_chat_session({.session_id = "s3", .agentname = "../x"});
  EXPECT_EQ(bad_agent.error->details.dump(), "{\"field\":\"agentname\"}");
}

// A session folder whose index entry was lost keeps its manifest when ensured again: the entry is
// written back from it instead of a fresh manifest replacing the session's totals and binding.
TEST_F(SessionCommands, EnsureKeepsTheManifestOfASessionWithoutIndexEntry) {
  // Two messages make the manifest differ from a fresh one, whose count would be 0, so a silent
  // replacement shows in the count as well as in the label.
  persist_users(2);
  fs::remove(user_side_session_dir(located(), "s1") / "manifest.json");
  // The look-up by id goes through the index entry: without it the session is not found, although
  // its folder is still complete.
  ASSERT_EQ(resolve_session_dir(located(), "s1"), std::nullopt);
  auto r = ensure_chat_session({.session_id = "s1", .agentname = "ava", .label = "Other"});
  ASSERT_TRUE(r.ok) << error_of(r);
  EXPECT_EQ(data_of(r), (utils::Json{{"created", false}, {"existed", true}, {"session_id", "s1"}}));
  EXPECT_EQ(manifest().label, "Trip");
  EXPECT_EQ(manifest().message_count, 2u);
  EXPECT_EQ(resolve_session_dir(located(), "s1"), dir_);
  // A manifest that cannot be read is not replaced either.
  fs::remove(user_side_session_dir(located(), "s1") / "manifest.json");
  quillmere::testing::write_file(manifest_path(dir_), "not json");
  const std::string refused = error_of(ensure_chat_session({.session_id = "s1", .agentname = "ava"}));
  EXPECT_TRUE(refused.starts_with("INTERNAL: Invalid session manifest: ")) << refused;
  EXPECT_EQ(read_file(manifest_path(dir_)), "not json");
}

TEST_F(SessionCommands, PersistTrimsDedupesAndCountsUnderConcurrency) {
  // Both the id and the content are trimmed: the answer says "s1" and the stored text below is
  // "hello".
  auto r = persist_user_message({.session_id = " s1 ", .content = "  hello  ", .id = "m1"});
  ASSERT_TRUE(r.ok) << error_of(r);
  EXPECT_EQ(data_of(r), (utils::Json{{"persisted", true}, {"session_id", "s1"}}));
  // The message id alone decides what is a duplicate. The new text "again" is dropped and the
  // answer is still a success, with persisted false; the first stored message stays "hello".
  auto dup = persist_user_message({.session_id = "s1", .content = "again", .id = "m1"});
  EXPECT_EQ(data_of(dup), (utils::Json{{"deduped", true}, {"persisted", false}, {"session_id", "s1"}}));
  EXPECT_EQ(error_of(persist_user_message({.session_id = "s1", .content = "  "})),
            "VALIDATION_ERROR: content cannot be empty. {\"field\":\"content\"}");
  EXPECT_EQ(error_of(persist_user_message({.session_id = "nope", .content = "x"})),
            "VALIDATION_ERROR: Session 'nope' not found. {\"field\":\"session_id\"}");
  // Unlike ensure_chat_session, which explains what is wrong with such an id, this command answers
  // a path-like id just as it does an unknown one.
  EXPECT_EQ(error_of(persist_user_message({.session_id = "../s1", .content = "x"})),
            "VALIDATION_ERROR: Session '../s1' not found. {\"field\":\"session_id\"}");
  // An assistant message may be empty, which a user message may not. With both token counts given,
  // its usage is stored and added to the session's totals.
  auto a = persist_assistant_message({.session_id = "s1", .content = "", .prompt_tokens = 10, .completion_tokens = 5});
  ASSERT_TRUE(a.ok) << error_of(a);
  // Only one of the two token counts is given, so no usage is stored and the totals do not move:
  // the prompt total stays 10 and does not become 17.
  persist_assistant_message({.session_id = "s1", .content = "x", .prompt_tokens = 7});
  // Counted are "hello" and the two assistant messages. The duplicate and the three refused
  // requests leave no trace in the count.
  EXPECT_EQ(manifest().message_count, 3u);
  EXPECT_EQ(manifest().total_prompt_tokens, 10u);
  EXPECT_EQ(manifest().total_completion_tokens, 5u);
  auto stored = load_messages(dir_);
  EXPECT_EQ((*stored)[0].content, "hello");
  EXPECT_EQ((*stored)[1].usage, (TokenUsage{.prompt_tokens = 10, .completion_tokens = 5}));
  EXPECT_FALSE((*stored)[2].usage.has_value());

  // Eight writers at once: every message stored once, no count lost.
  std::vector<std::thread> writers;
  // The ids run from "0-0" to "7-9" and never repeat, so none of the 80 messages may be taken for
  // a duplicate. With the 3 from above that makes 83, in the file and in the manifest alike; a
  // lost update of the manifest would show as a lower count.
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 10; ++i)
        persist_user_message({.session_id = "s1", .content = "w", .id = std::to_string(t) + "-" + std::to_string(i)});
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(load_messages(dir_)->size(), 83u);
  EXPECT_EQ(manifest().message_count, 83u);
}

TEST_F(SessionCommands, AFailedAppendIsReportedNotPersisted) {
  // The fault is tied to the messages file by its path, so the manifest could still be written. A
  // count of 0 below therefore shows that a failed append does not advance it.
  fsio::ScopedFault fault({.point = fsio::FaultPoint::kShortWrite, .path_contains = "messages.jsonl", .lasting = true});
  auto r = persist_user_message({.session_id = "s1", .content = "secret"});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error->code, "INTERNAL");
  EXPECT_TRUE(r.error->message.starts_with("Failed to write message: ")) << r.error->message;
  EXPECT_TRUE(load_messages(dir_)->empty());
  EXPECT_EQ(manifest().message_count, 0u);
}

TEST_F(SessionCommands, ADamagedSessionLoadsAsDamagedAndRefusesChangesWithoutTouchingTheFile) {
  persist_users(6);
  const fs::path file = messages_path(dir_);
  std::string bytes = read_file(file);
  // Five whole frames follow the damaged one, so this is not a torn tail that the next append may
  // cut off. Treating it as one would throw away the messages behind it.
  bytes[4] = static_cast<char>(bytes[4] ^ 0x01);  // the first frame's length
  quillmere::testing::write_file(file, bytes);

  auto loaded = load_chat_session({.session_id = "s1"});
  ASSERT_FALSE(loaded.ok);
  EXPECT_NE(loaded.error->message.find("is damaged"), std::string::npos) << error_of(loaded);
  EXPECT_FALSE(load_chat_session_page({.session_id = "s1", .offset = 0, .limit = 5}).ok);
  auto persisted = persist_user_message({.session_id = "s1", .content = "one more", .id = "m6"});
  ASSERT_FALSE(persisted.ok);
  EXPECT_TRUE(persisted.error->message.starts_with("Failed to write message: the messages file "))
      << error_of(persisted);
  EXPECT_FALSE(persist_system_message({.session_id = "s1"}).ok);
  EXPECT_FALSE(truncate_chat_session({.session_id = "s1", .before_ts = "1"}).ok);
  EXPECT_FALSE(drop_trailing_error_messages({.session_id = "s1", .agentname = "ava"}).ok);
  // The file must be identical to the damaged bytes: no refused command may shorten, repair or
  // extend it. The count stays at 6, since "m6" was not stored.
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(manifest().message_count, 6u);
}

TEST_F(SessionCommands, SystemMessagesStoreOneStopMarker) {
  // Without content the command stores its default text and gives it back in the answer.
  auto first = persist_system_message({.session_id = "s1"});
  ASSERT_TRUE(first.ok) << error_of(first);
  EXPECT_EQ(data_of(first)["content"], "\u23F9 Stopped by user");
  // The last stored message is already a stop marker, so nothing is added, and the answer carries
  // the stored text instead of "other".
  auto second = persist_system_message({.session_id = "s1", .content = "other"});
  EXPECT_EQ(data_of(second)["deduped"], true);
  EXPECT_EQ(data_of(second)["content"], "\u23F9 Stopped by user");
  // A user message after the marker ends the deduplication, so the next marker is stored again.
  // The file then holds marker, message, marker: 3 entries.
  persist_users(1);
  auto third = persist_system_message({.session_id = "s1", .interrupted = true});
  EXPECT_EQ(data_of(third)["content"], "\u23F9 Interrupted by user");
  EXPECT_EQ(load_messages(dir_)->size(), 3u);
}

TEST_F(SessionCommands, LoadAndPagesFollowTheWindowRules) {
  persist_users(120);
  // A load returns the newest 50 messages: of 120 that is the window from 70 up to but not
  // including 120, so the first one is "u70" and only older ones are left.
  auto loaded = load_chat_session({.session_id = "s1"});
  ASSERT_TRUE(loaded.ok) << error_of(loaded);
  const utils::Json d = data_of(loaded);
  EXPECT_EQ(d["messages"].size(), 50u);
  EXPECT_EQ(d["messages"][0]["content"], "u70");
  EXPECT_EQ(d["window_start"], 70);
  EXPECT_EQ(d["window_end"], 120);
  EXPECT_EQ(d["total_messages"], 120);
  EXPECT_EQ(d["has_older"], true);
  EXPECT_EQ(d["has_newer"], false);
  EXPECT_EQ(d["label"], "Trip");
  struct Case {
    LoadChatSessionPageRequest req;
    std::size_t count, start, end;
    bool older, newer;
  };
  // In order: a plain window; a tail request, which ignores the offset and gives 120 - 30 = 90 to
  // 120; an offset past the end, which is pulled back to 120 and gives an empty page; a limit of
  // 0, raised to 1; and a limit of 500, lowered to 50.
  const Case cases[] = {
      {{.session_id = "s1", .offset = 20, .limit = 30}, 30, 20, 50, true, true},
      {{.session_id = "s1", .offset = 5, .limit = 30, .tail = true}, 30, 90, 120, true, false},
      {{.session_id = "s1", .offset = 200, .limit = 10}, 0, 120, 120, true, false},
      {{.session_id = "s1", .offset = 0, .limit = 0}, 1, 0, 1, false, true},
      {{.session_id = "s1", .offset = 0, .limit = 500}, 50, 0, 50, false, true},
  };
  for (const Case& c : cases) {
    auto page = load_chat_session_page(c.req);
    ASSERT_TRUE(page.ok) << error_of(page);
    const utils::Json p = data_of(page);
    EXPECT_EQ(p["messages"].size(), c.count) << c.req.offset;
    EXPECT_EQ(p["window_start"], c.start) << c.req.offset;
    EXPECT_EQ(p["window_end"], c.end) << c.req.offset;
    EXPECT_EQ(p["has_older"], c.older) << c.req.offset;
    EXPECT_EQ(p["has_newer"], c.newer) << c.req.offset;
    EXPECT_EQ(p["total"], 120);
  }
  // With no messages at all the window is 0 to 0 and neither direction has more, unlike the empty
  // page past the end above, which still reports older messages.
  ASSERT_TRUE(ensure_chat_session({.session_id = "empty", .agentname = "ava"}).ok);
  EXPECT_EQ(data_of(load_chat_session_page({.session_id = "empty", .offset = 0, .limit = 5})),
            (utils::Json{{"has_newer", false}, {"has_older", false}, {"messages", utils::Json::array()},
                         {"total", 0}, {"window_end", 0}, {"window_start", 0}}));
}

// The load logs count this load's frames alone: the counters are the thread's and reset per load.
TEST_F(SessionCommands, LoadLogsItsOwnFrameCountsAndWhereItFailed) {
  persist_users(60);
  FrameCache::instance().purge();  // as after a start: nothing decoded yet
  // Capturing starts after the messages are stored, so the lines counted below come from the loads
  // alone.
  quillmere::testing::LogCapture log;
  auto matching = [&](std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& t : log.texts())
      if (t.starts_with(prefix)) out.push_back(t);
    return out;
  };
  // The page takes messages 0 to 4 and the loads take 10 to 59. As the two do not overlap, the
  // frames decoded for the page cannot turn up as cache hits in the first load.
  ASSERT_TRUE(load_chat_session_page({.session_id = "s1", .offset = 0, .limit = 5}).ok);
  ASSERT_TRUE(load_chat_session({.session_id = "s1"}).ok);
  ASSERT_TRUE(load_chat_session({.session_id = "s1"}).ok);
  const auto dist = matching("[565A] decrypt dist: ");
  // Three loads give two of these lines: the page request writes none.
  ASSERT_EQ(dist.size(), 2u);
  EXPECT_TRUE(dist[0].starts_with("[565A] decrypt dist: frames=50 ")) << dist[0];
  EXPECT_TRUE(dist[0].ends_with(" cacheHit=0 cacheMiss=50")) << dist[0];
  // The second load finds all 50 frames in the cache. Here "frames" counts the frames decrypted,
  // hence 0, with every time at 0 as well; the average must cope with that zero.
  EXPECT_EQ(dist[1], "[565A] decrypt dist: frames=0 sum_us=0 max_us=0 avg_us=0 cacheHit=50 cacheMiss=0");
  const auto marks = matching("[554B] load_chat_session sub-marks: ");
  ASSERT_EQ(marks.size(), 2u);
  // In this line "frames" is the size of the window, not the number decrypted: it says 50 for the
  // load that was served wholly from the cache.
  EXPECT_TRUE(marks[1].ends_with("ms (frames=50)")) << marks[1];
  const auto views = matching("[557B] ");
  ASSERT_EQ(views.size(), 3u);
  EXPECT_TRUE(views[0].starts_with("[557B] page view: read=")) << views[0];
  EXPECT_NE(views[0].find(" frames=5 total="), std::string::npos) << views[0];
  EXPECT_TRUE(views[1].starts_with("[557B] view: read=")) << views[1];
  EXPECT_NE(views[1].find(" frames=50 total="), std::string::npos) << views[1];
  EXPECT_TRUE(log.contains_prefix("[SPEC_275] load_chat_session done: session=s1 messages=50 total=60 window=[10..60] elapsed="));

  EXPECT_FALSE(load_chat_session({.session_id = " nope "}).ok);
  EXPECT_FALSE(load_chat_session({.session_id = "  "}).ok);
  // The entry line shows the id as it was received, with its spaces, while the failure line shows
  // it trimmed. A blank id fails before any look-up and has a failure line of its own.
  EXPECT_TRUE(log.contains_prefix("[SPEC_275] load_chat_session enter: session= nope "));
  EXPECT_TRUE(log.contains_prefix("[SPEC_275] load_chat_session fail (resolve): session=nope elapsed="));
  EXPECT_TRUE(log.contains_prefix("[SPEC_275] load_chat_session fail (empty id): elapsed="));
}

TEST_F(SessionCommands, CardUpdatesReplaceOneFieldAndANullCardIsClearedOnRead) {
  persist_users(3);
  // The agent given here is not the session's own, "ava", and the update still goes through: the
  // session is found by its id.
  auto r = update_message_ask_user({.session_id = "s1", .agentname = "x", .message_id = "m1",
                                    .payload = *codec::parse(R"({"q":"?"})")});
  ASSERT_TRUE(r.ok) << error_of(r);
  EXPECT_EQ(load_messages(dir_)->at(1).ask_user, *codec::parse(R"({"q":"?"})"));
  // A null payload takes the card away: after the next read the field is absent and does not hold
  // a null value.
  ASSERT_TRUE(update_message_ask_user({.session_id = "s1", .agentname = "x", .message_id = "m1", .payload = nullptr}).ok);
  EXPECT_FALSE(load_messages(dir_)->at(1).ask_user.has_value());
  // Empty content is accepted in an update, although a new user message with no text is refused.
  ASSERT_TRUE(update_message_content({.session_id = "s1", .agentname = "x", .message_id = "m2", .payload = ""}).ok);
  EXPECT_EQ(load_messages(dir_)->at(2).content, "");
  // With no payload, the generated files become an empty list, which is a value and differs from
  // an absent field.
  ASSERT_TRUE(update_message_generated_files({.session_id = "s1", .agentname = "x", .message_id = "m0"}).ok);
  EXPECT_EQ(load_messages(dir_)->at(0).generated_files, std::vector<codec::Value>{});
  // Message ids are compared as given, without trimming, so " m1" does not find "m1", and the
  // answer quotes it with its space.
  EXPECT_EQ(error_of(update_message_proposal({.session_id = "s1", .agentname = "x", .message_id = " m1"})),
            "VALIDATION_ERROR: Message ' m1' not found in session. {\"field\":\"message_id\"}");
  // Locked: the frames cannot be read, nothing is written.
  const std::string before = read_file(messages_path(dir_));
  relock();
  EXPECT_FALSE(update_message_content({.session_id = "s1", .agentname = "x", .message_id = "m0", .payload = "x"}).ok);
  unlock();
  EXPECT_EQ(read_file(messages_path(dir_)), before);
}

// Messages stored in the same second share their time stamp: a cut named by message id keeps
// the earlier ones of that second (with their usage) and takes the named one and all after it.
TEST_F(SessionCommands, TruncateAtANamedMessageIsExactWithinOneSecond) {
  // Messages m0 to m3 share this time stamp and m4 comes later, so the time stamp alone could not
  // separate m2 from m3.
  const std::string second = message(0).ts;
  for (int i = 0; i < 5; ++i) {
    ChatMessage m = message(i, i % 2 ? "assistant" : "user");
    m.ts = i < 4 ? second : message(9).ts;
    // The turns are t0, t0, t1, t1, t2. The cut at m3 falls inside t1, and m2 must stay although
    // it shares that turn.
    m.turn_id = "t" + std::to_string(i / 2);
    if (i % 2) m.usage = TokenUsage{.prompt_tokens = 100, .completion_tokens = 10};
    ASSERT_TRUE(append_message(dir_, m));
  }
  // Removed are m3 and the later m4, kept are m0 to m2. A cut by before_ts alone would have taken
  // all five.
  auto r = truncate_chat_session({.session_id = "s1", .before_ts = second, .message_id = "m3"});
  ASSERT_TRUE(r.ok) << error_of(r);
  EXPECT_EQ(data_of(r), (utils::Json{{"kept_message_count", 3}, {"removed_message_count", 2}, {"session_id", "s1"}}));
  std::vector<std::string> ids;
  const auto left = load_messages(dir_);
  ASSERT_TRUE(left);
  for (const ChatMessage& m : *left) ids.push_back(m.id.value_or(""));
  EXPECT_EQ(ids, (std::vector<std::string>{"m0", "m1", "m2"}));
  EXPECT_EQ(manifest().message_count, 3u);
  // Both m1 and m3 carried 100 prompt tokens; only those of m1 are left in the total.
  EXPECT_EQ(manifest().total_prompt_tokens, 100u);

  // An id the session does not hold is refused and nothing is written; so is one that only
  // differs by white space (ids are matched as stored).
  const std::string before = read_file(messages_path(dir_));
  // An empty id counts as a named message that does not exist. It is refused and does not fall
  // back to the cut by time stamp, which would remove the whole session here.
  for (const char* id : {"m9", " m1", ""}) {
    EXPECT_EQ(error_of(truncate_chat_session({.session_id = "s1", .before_ts = second, .message_id = id})),
              fmt::format("VALIDATION_ERROR: Message '{}' not found in session. {{\"field\":\"message_id\"}}", id));
  }
  EXPECT_EQ(read_file(messages_path(dir_)), before);

  // The first message named: everything goes, whatever `before_ts` says.
  r = truncate_chat_session({.session_id = "s1", .before_ts = "0", .message_id = "m0"});
  ASSERT_TRUE(r.ok) << error_of(r);
  EXPECT_TRUE(load_messages(dir_)->empty());
  EXPECT_EQ(manifest().total_prompt_tokens, 0u);
}

// Messages without ids, three of them stored in one second: a cut by time stamp that keeps the
// first of that second leaves it exactly as stored (its time stamp and usage), in one step, and
// a count the session cannot honour changes nothing.
TEST_F(SessionCommands, TruncateByTimeStampKeepsTheFirstMessagesOfTheCutSecond) {
  const std::string second = message(1).ts;
  for (int i = 0; i < 5; ++i) {
    ChatMessage m = message(i, i % 2 ? "assistant" : "user");
    // Without ids, a message can be reached only by its time stamp and its place within that
    // second.
    m.id.reset();
    // Messages 1 to 3 share the second and message 4 is later, so 4 messages lie at or after the
    // cut. That is the number the refusals below quote.
    if (i >= 1 && i <= 3) m.ts = second;
    if (i % 2) m.usage = TokenUsage{.prompt_tokens = 100, .completion_tokens = 10};
    ASSERT_TRUE(append_message(dir_, m));
  }
  const std::string stored = read_file(messages_path(dir_));
  // keep_first 4 and more: every message from the cut on would stay, which no cut means.
  for (std::uint64_t keep : {4u, 9u}) {
    EXPECT_EQ(error_of(truncate_chat_session({.session_id = "s1", .before_ts = second, .keep_first = keep})),
              fmt::format("VALIDATION_ERROR: keep_first ({}) must be below the 4 messages stored at or after before_ts. "
                          "{{\"field\":\"keep_first\"}}",
                          keep));
  }
  EXPECT_EQ(read_file(messages_path(dir_)), stored);

  // Kept are message 0, which is before the cut, and message 1, the first of the second. Messages
  // 2, 3 and 4 go, which gives 2 kept and 3 removed.
  auto r = truncate_chat_session({.session_id = "s1", .before_ts = second, .keep_first = 1});
  ASSERT_TRUE(r.ok) << error_of(r);
  EXPECT_EQ(data_of(r), (utils::Json{{"kept_message_count", 2}, {"removed_message_count", 3}, {"session_id", "s1"}}));
  const auto left = load_messages(dir_);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ(left->at(0).content, "message 0");
  EXPECT_EQ(left->at(1).content, "message 1");
  EXPECT_EQ(left->at(1).ts, second) << "kept with the second it was stored in";
  EXPECT_EQ(manifest().message_count, 2u);
  // Message 1 keeps its usage of 100, and message 3 took its own with it.
  EXPECT_EQ(manifest().total_prompt_tokens, 100u);

  // keep_first 0 is the plain cut by time stamp.
  r = truncate_chat_session({.session_id = "s1", .before_ts = second, .keep_first = 0});
  ASSERT_TRUE(r.ok) << error_of(r);
  // Of the two messages left, message 1 lies exactly on the cut and goes, so only message 0
  // remains.
  EXPECT_EQ(load_messages(dir_)->size(), 1u);
}

TEST_F(SessionCommands, TruncateKeepsEarlierMessagesAndRecountsTotals) {
  for (int i = 0; i < 4; ++i) {
    ChatMessage m = message(i, i % 2 ? "assistant" : "user");
    if (i % 2) m.usage = TokenUsage{.prompt_tokens = 100, .completion_tokens = 10};
    ASSERT_TRUE(append_message(dir_, m));
  }
  // A message stored exactly at before_ts is removed too: messages 2 and 3 go, 0 and 1 stay. The
  // prompt total is then the 100 of message 1 alone.
  auto r = truncate_chat_session({.session_id = "s1", .before_ts = message(2).ts});
  ASSERT_TRUE(r.ok) << error_of(r);
  EXPECT_EQ(data_of(r), (utils::Json{{"kept_message_count", 2}, {"removed_message_count", 2}, {"session_id", "s1"}}));
  EXPECT_EQ(load_messages(dir_)->size(), 2u);
  EXPECT_EQ(manifest().message_count, 2u);
  EXPECT_EQ(manifest().total_prompt_tokens, 100u);
  EXPECT_EQ(error_of(truncate_chat_session({.session_id = "s1", .before_ts = " "})),
            "VALIDATION_ERROR: before_ts cannot be empty. {\"field\":\"before_ts\"}");
  // The failed message is followed by one without an error, so it is not the last in the file, and
  // one message is dropped all the same: 4 become 3. A second call finds nothing more to drop and
  // reports 0 as a success.
  ChatMessage bad = message(5);
  bad.error = true;
  ASSERT_TRUE(append_message(dir_, bad));
  ASSERT_TRUE(append_message(dir_, message(6)));
  EXPECT_EQ(data_of(drop_trailing_error_messages({.session_id = "s1", .agentname = "ava"}))["dropped"], 1);
  EXPECT_EQ(load_messages(dir_)->size(), 3u);
  EXPECT_EQ(data_of(drop_trailing_error_messages({.session_id = "s1", .agentname = "ava"}))["dropped"], 0);
}

// Whether a file is missing or unreadable decides these answers: no settings file reads as the
// defaults, a settings path that does not read is an error; a session whose manifest is gone
// fails in words, as one whose manifest does not read.
TEST_F(SessionCommands, MissingAndUnreadableFilesKeepTheirAnswers) {
  // Options that were never set appear in the answer as null and are not left out, so the
  // comparison covers the full set of keys.
  const utils::Json defaults = {{"agent_settings", utils::Json::object()}, {"auto_approve", nullptr},
                                {"display_mode", nullptr},                {"session_id", "s1"},
                                {"thinking_display", nullptr},            {"todos_visible", nullptr}};
  EXPECT_EQ(data_of(get_session_settings({.session_id = "s1"})), defaults);
  // A folder in the file's place exists but cannot be read as a file, which tells "unreadable"
  // apart from "missing". Falling back to the defaults here would hide the failure; the error has
  // to name the path.
  fs::create_directory(session_settings_path(dir_));
  auto unreadable = get_session_settings({.session_id = "s1"});
  ASSERT_FALSE(unreadable.ok);
  EXPECT_NE(error_of(unreadable).find(session_settings_path(dir_).string()), std::string::npos) << error_of(unreadable);

  fs::remove(manifest_path(dir_));
  auto gone = load_manifest(dir_);
  ASSERT_FALSE(gone);
  // The text is built in two layers: the manifest loader's own words, then the reason from the
  // read below it with the full path.
  EXPECT_TRUE(gone.error().starts_with("Failed to read session manifest: Failed to read " + manifest_path(dir_).string()))
      << gone.error();
}

TEST_F(SessionCommands, RenameArchiveMoveSettingsAccessUsageAndGeneratedFiles) {
  EXPECT_EQ(data_of(rename_chat_session({.session_id = "s1", .new_title = " New "})),
            (utils::Json{{"label", "New"}, {"session_id", "s1"}}));
  EXPECT_EQ(manifest().label_source, "user");
  ASSERT_TRUE(archive_chat_session({.session_id = "s1", .archived = true}).ok);
  EXPECT_TRUE(manifest().archived);
  // Rename and archive have to reach the index entry as well as the session's manifest. The entry
  // is stored encrypted, so it is read through the crypto layer before it is parsed.
  auto index = codec::parse(*crypto::read_encrypted_file(user_side_session_dir(located(), "s1") / "manifest.json"));
  EXPECT_EQ(*index->find("archived"), codec::Value(true));
  EXPECT_EQ(*index->find("label"), codec::Value("New"));
  // Moving to a workspace that does not exist has an error code of its own, and the details repeat
  // the scope that was asked for.
  auto moved = move_chat_session({.session_id = "s1", .new_workspace_scope = "ws-none"});
  EXPECT_EQ(error_of(moved),
            "WORKSPACE_NOT_FOUND: Workspace 'ws-none' does not exist. {\"field\":\"new_workspace_scope\",\"scope\":\"ws-none\"}");

  // The agent settings are stored as given, even when they are a plain number and not an object.
  // Options left out of the request read back as null.
  ASSERT_TRUE(save_session_settings({.session_id = "s1", .agent_settings = codec::Value(1), .auto_approve = true}).ok);
  EXPECT_EQ(data_of(get_session_settings({.session_id = "s1"})),
            (utils::Json{{"agent_settings", 1}, {"auto_approve", true}, {"display_mode", nullptr},
                         {"session_id", "s1"}, {"thinking_display", nullptr}, {"todos_visible", nullptr}}));

  EXPECT_TRUE(set_session_elevated_access({.session_id = "s1", .agentname = "ava", .file_access = "full"}));
  // Access is kept per agent, as an object from the agent's name to its level.
  EXPECT_EQ(codec::write_compact(*manifest().elevated_access), R"({"ava":"full"})");
  EXPECT_EQ(set_session_elevated_access({.session_id = "s1", .agentname = "ava", .file_access = "root"}).error(),
            "Invalid file_access 'root'. Must be 'read_only', 'read_write', or 'full'.");
  // A request without file_access withdraws the agent's level. It was the only entry, so the whole
  // field disappears from the manifest and no empty object stays behind.
  EXPECT_TRUE(set_session_elevated_access({.session_id = "s1", .agentname = "ava"}));
  EXPECT_FALSE(manifest().elevated_access.has_value());
  EXPECT_FALSE(set_session_elevated_access({.session_id = "../s1", .agentname = "ava"}).has_value());

  EXPECT_EQ(data_of(get_session_usage({.session_id = "s1"}))["currency"], "USD");
  // An empty list is a success that saves nothing, reported as saved false with a count of 0.
  EXPECT_EQ(data_of(save_session_generated_files({.session_id = "s1", .files = {}})),
            (utils::Json{{"count", 0}, {"saved", false}}));
  // Each save adds to the stored list and does not replace it, and repeats are kept: ["a",2]
  // followed by ["a"] reads back as three entries.
  ASSERT_TRUE(save_session_generated_files({.session_id = "s1", .files = {codec::Value("a"), codec::Value(2)}}).ok);
  ASSERT_TRUE(save_session_generated_files({.session_id = "s1", .files = {codec::Value("a")}}).ok);
  EXPECT_EQ(codec::write_compact(codec::Value(load_generated_files(dir_))), R"(["a",2,"a"])");
}

}  // namespace
}  // namespace quillmere::chat_store
