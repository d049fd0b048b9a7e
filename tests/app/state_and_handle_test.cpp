// Managed state registration, the headless application handle and the resource root.
#include <gtest/gtest.h>

#include "app/call_probe.h"
#include "app/command_table.h"
#include "app/headless_app_handle.h"
#include "app/managed_state.h"
#include "app/resources.h"
#include "support/temp_dir.h"

namespace quillmere::app {
namespace {

// Checks the parts that commands stand on: a store that holds one shared value per type, a handle
// that keeps events and channel messages as records, and the lookup of the resource folder. The
// two small structs just give the store two distinct types. In the dispatch test the command table
// turns a text payload into a Channel for the handler, and what the handler sends ends up in the
// records of the handle passed in the CommandContext.
struct A {
  int v;
};
struct B {};

TEST(ManagedState, FirstValuePerTypeStaysAndOrderIsKept) {
  ManagedState state;
  EXPECT_TRUE(state.manage("a", std::make_shared<A>(A{1})));
  EXPECT_TRUE(state.manage("b", std::make_shared<B>()));
  // The type is the key, not the name: a second A under a new name is refused, the value stays 1
  // and the refused name does not enter the order.
  EXPECT_FALSE(state.manage("a again", std::make_shared<A>(A{2})));
  EXPECT_EQ(state.get<A>()->v, 1);
  EXPECT_EQ(state.get<int>(), nullptr);
  EXPECT_EQ(state.registration_order(), (std::vector<std::string>{"a", "b"}));
}

TEST(HeadlessAppHandle, RecordsEventsAndChannelMessagesInOrderUntilMuted) {
  std::vector<std::string> seen;
  // A channel message has an empty event name, which is how the observer tells the two kinds
  // apart.
  HeadlessAppHandle handle([&](const HeadlessAppHandle::Record& r) { seen.push_back(r.event.empty() ? "channel" : r.event); });
  handle.emit("task-fire", {{"id", 1}});
  handle.send_channel({0, 7}, {{"kind", "text"}});
  // Muting goes by channel: four messages are handed over, "late" on 7 is dropped for records and
  // observer alike, and 8 still gets through.
  handle.mute_channel({0, 7});
  handle.send_channel({0, 7}, {{"kind", "late"}});
  handle.send_channel({0, 8}, "other");
  auto records = handle.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].event, "task-fire");
  EXPECT_EQ(records[1].channel, 7u);
  EXPECT_EQ(records[2].channel, 8u);
  EXPECT_EQ(seen, (std::vector<std::string>{"task-fire", "channel", "channel"}));
  EXPECT_FALSE(handle.show_and_focus("main"));

  // Asked to keep nothing (the command runner), it still hands everything to the observer.
  std::size_t observed = 0;
  HeadlessAppHandle printing([&](const HeadlessAppHandle::Record&) { ++observed; }, HeadlessAppHandle::Keep::kNothing);
  for (int i = 0; i < 100; ++i) printing.send_channel({0, 1}, {{"kind", "text"}, {"content", std::string(1000, 'x')}});
  EXPECT_EQ(observed, 100u);
  EXPECT_TRUE(printing.records().empty());
}

TEST(HeadlessAppHandle, ChannelArgumentsWriteToTheCallingHandle) {
  auto handle = std::make_shared<HeadlessAppHandle>();
  CommandTable table;
  ModuleRegistration as_test(table, "test", quillmere::testing::every_owner());
  table.add("dev_chat_stream_mock", [](Channel ch) {
    for (int i = 0; i < 3; ++i) ch.send({{"kind", "text"}, {"content", std::to_string(i)}});
    ch.mute();
    ch.send({{"kind", "turn_done"}});  // after the mute: dropped
  }, channel("onStream"));
  bool answered = false;
  CommandCall call;
  call.name = "dev_chat_stream_mock";
  // The number after the prefix becomes the channel id, so 12 is what the records must show.
  call.payload = R"({"onStream":"__CHANNEL__:12"})";
  call.respond = [&](CommandAnswer a) { answered = a.ok; };
  ASSERT_TRUE(table.dispatch(std::move(call), CommandContext{handle, nullptr, nullptr}));
  // Nothing waits here, so the handler has to run and answer before dispatch returns.
  EXPECT_TRUE(answered);
  auto records = handle->records();
  ASSERT_EQ(records.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].channel, 12u);
    EXPECT_EQ(records[i].payload["content"], std::to_string(i));
  }
}

}  // namespace
}  // namespace quillmere::app

namespace quillmere::app {
namespace {

TEST(ResourceRoot, InstalledBesideOrSourceTreeInThatOrder) {
  namespace fs = std::filesystem;
  quillmere::testing::TempDir t;
  const fs::path exe = t.path() / "prefix/bin/quillmere-engine";
  const fs::path source = t.path() / "src-tree";
  fs::create_directories(source / "resources/agents");
  // The candidates are created from the weakest to the strongest, because a stronger one made
  // earlier would hide those after it.
  EXPECT_EQ(resource_root_for(exe, source), fs::weakly_canonical(source));
  fs::create_directories(t.path() / "prefix/bin/resources/agents");
  EXPECT_EQ(resource_root_for(exe, source), fs::weakly_canonical(t.path() / "prefix/bin"));
  fs::create_directories(t.path() / "prefix/share/quillmere/resources/agents");
  EXPECT_EQ(resource_root_for(exe, source), fs::weakly_canonical(t.path() / "prefix/share/quillmere"));
  EXPECT_EQ(resource_root_for(t.path() / "elsewhere/bin/x", t.path() / "none"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::app
