// Dispatch through the command table: exact-name lookup, table order, the two modes and
// exactly-once answers.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

#include "app/worker_pool.h"
#include "app/call_probe.h"

namespace quillmere::app {
namespace {

using quillmere::testing::CallProbe;
using quillmere::testing::every_owner;

// Tests dispatch by registering small commands in a CommandTable, building calls with a CallProbe,
// and reading back through the probe what was answered, how often and on which thread. The fixture
// fills a table of four commands in SetUp, and its tests dispatch to it with a context that
// carries the state and the pool. The async, responder and death tests set up their own objects
// instead. Commands can be added only while a ModuleRegistration for the table is open.
struct TableFixture : ::testing::Test {
  WorkerPool runtime{"test-rt", 4};
  ManagedState state;
  CommandTable table;
  // Atomic because a command may run on a pool worker while the test thread reads the count.
  std::atomic<int> login_runs{0};

  CommandContext context() { return CommandContext{nullptr, &state, &runtime}; }

  void SetUp() override {
    // Keeps registration open until SetUp returns, since add stops the program outside such a
    // scope. every_owner() lets this one module register commands of different subsystems, such as
    // login and qm_trace.
    ModuleRegistration as_test(table, "test", every_owner());
    // Registered out of table order on purpose.
    table.add("tessel_open_app", [] { return std::string("last"); });
    table.add("login", [this](std::string password) {
      ++login_runs;
      return password.size();
    }, arg<std::string>("password"));
    table.add("initialize_instance", [] { return std::string("first"); });
    table.add("qm_trace", [](std::string) { return 7; }, arg<std::string>("kind"));
  }
};

TEST_F(TableFixture, ListsRegisteredNamesInTableOrder) {
  EXPECT_EQ(table.names(), (std::vector<std::string_view>{"initialize_instance", "login", "qm_trace", "tessel_open_app"}));
  EXPECT_TRUE(table.contains("login"));
  EXPECT_FALSE(table.contains("logout"));  // in the catalogue, but its owner registered nothing
}

TEST_F(TableFixture, FindsFirstAndLastPositions) {
  for (auto [name, value] : {std::pair{"initialize_instance", "first"}, std::pair{"tessel_open_app", "last"}}) {
    CallProbe probe;
    ASSERT_TRUE(table.dispatch(probe.call(name), context()));
    auto answer = probe.wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, value);
  }
}

TEST_F(TableFixture, UnknownNamesAreRefusedAndLeftUnanswered) {
  // The near misses of login cover letter case, surrounding spaces, a cut-off name and a trailing
  // newline, so lookup must not fold case, trim or match by prefix.
  for (std::string name : {"Login", "LOGIN", " login", "login ", "logi", "", "login\n", "logout", "plugin:x|y"}) {
    CallProbe probe;
    CommandCall call = probe.call(name);
    // std::move is only a cast, so a dispatch that refuses can leave the call intact for the
    // checks that follow.
    EXPECT_FALSE(table.dispatch(std::move(call), context())) << name;
    // The call stays with the caller, responder included, so the shell can answer it.
    EXPECT_EQ(call.name, name);
    ASSERT_TRUE(call.respond);
    call.respond({false, "Command " + name + " not found"});
    EXPECT_EQ(probe.count(), 1u);
  }
  EXPECT_EQ(login_runs, 0);
}

TEST_F(TableFixture, MissingKeyIsAnsweredAndTheCommandDoesNotRun) {
  CallProbe probe;
  // True means that dispatch took the call and saw to its answer, not that the command succeeded.
  EXPECT_TRUE(table.dispatch(probe.call("login", R"({"user":"x"})"), context()));
  auto answer = probe.wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value,
            "invalid args `password` for command `login`: command login missing required key password");
  EXPECT_EQ(login_runs, 0);
}

TEST_F(TableFixture, SyncCommandAnswersOnTheCallingThreadBeforeDispatchReturns) {
  CallProbe probe;
  EXPECT_TRUE(table.dispatch(probe.call("qm_trace", R"({"kind":"k"})"), context()));
  // Read before any wait, so a count of 1 shows the answer was given inside dispatch.
  ASSERT_EQ(probe.count(), 1u);
  EXPECT_EQ(probe.thread(), std::this_thread::get_id());
  EXPECT_EQ(probe.wait()->value, 7);
}

TEST(CommandTableAsync, AnswersLaterOnTheRuntimeAndOutOfCallOrder) {
  WorkerPool runtime("test-rt", 2);
  CommandTable table;
  ModuleRegistration as_test(table, "test", every_owner());
  // Holds the first command open until the test lets go, so the order of answers does not depend
  // on timing.
  std::latch release(1);
  table.add("initialize_instance", [&] {
    release.wait();
    return std::string("slow");
  });
  table.add("qm_trace", [] { return std::string("quick"); });
  CommandContext ctx{nullptr, nullptr, &runtime};

  CallProbe slow, quick;
  ASSERT_TRUE(table.dispatch(slow.call("initialize_instance"), ctx));
  EXPECT_EQ(slow.count(), 0u);  // dispatch returned before the command finished
  ASSERT_TRUE(table.dispatch(quick.call("qm_trace"), ctx));
  EXPECT_EQ(quick.count(), 1u);  // the later sync call has its answer first
  // Must come before slow.wait(), as the worker is blocked on the latch until then.
  release.count_down();
  auto answer = slow.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, "slow");
  EXPECT_NE(slow.thread(), std::this_thread::get_id());
}

TEST(CommandTableAsync, EveryCallIsAnsweredExactlyOnce) {
  CommandTable table;
  ModuleRegistration as_test(table, "test", every_owner());
  table.add("initialize_instance", []() -> int { throw std::runtime_error("boom"); });
  table.add("login", [](std::string) -> Status { return fail("wrong password"); }, arg<std::string>("password"));

  // Declared outside the pool's block so that the probes outlive the workers that answer into
  // them.
  std::vector<CallProbe> probes(50);
  {
    WorkerPool runtime("test-rt", 4);
    CommandContext ctx{nullptr, nullptr, &runtime};
    for (std::size_t i = 0; i < probes.size(); ++i) {
      // Even indexes call login, which returns an error, and odd ones call initialize_instance,
      // which throws: call 0 ends in "wrong password", call 1 in "command initialize_instance
      // failed: boom".
      table.dispatch(probes[i].call(i % 2 ? "initialize_instance" : "login", R"({"password":"p"})"), ctx);
    }
    for (auto& p : probes) ASSERT_TRUE(p.wait());
  }
  // The pool has joined its workers: any second answer would have been given by now.
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probes[i].count(), 1u);
    EXPECT_FALSE(probes[i].wait()->ok);
    EXPECT_EQ(probes[i].wait()->value, i % 2 ? "command initialize_instance failed: boom" : "wrong password");
  }
}

TEST(OnceResponder, AnswersOnceAndNeverLeavesACallPending) {
  CallProbe answered, forgotten;
  {
    OnceResponder r(answered.call("login").respond, "login");
    EXPECT_TRUE(r.answer({true, 1}));
    // The second answer is refused and dropped, so the probe keeps the value 1.
    EXPECT_FALSE(r.answer({true, 2}));
  }
  { OnceResponder r(forgotten.call("login").respond, "login"); }
  EXPECT_EQ(answered.count(), 1u);
  EXPECT_EQ(answered.wait()->value, 1);
  // Destroying a responder that has not answered sends a failure in its place.
  ASSERT_EQ(forgotten.count(), 1u);
  EXPECT_FALSE(forgotten.wait()->ok);
  EXPECT_EQ(forgotten.wait()->value, "command login ended without an answer");
}

TEST(CommandTableDeath, RegistrationFaultsStopTheProgram) {
  CommandTable table;
  // EXPECT_DEATH runs its statement in a child process, so the fatal add leaves this process's
  // table unchanged.
  EXPECT_DEATH(table.add("login", [] {}), "command `login` is registered outside a module's registration");
  {
    // Module user holds subsystem 4, which covers login but not the commands of 2 and 49 tried
    // below.
    ModuleRegistration user(table, "user", {4});
    table.add("login", [] {});
    EXPECT_DEATH(table.add("login", [] {}), "command `login` is registered twice");
    EXPECT_DEATH(table.add("no_such_command", [] {}), "command `no_such_command` is not in the command catalogue");
    // set_secret is the vault's (subsystem 2), qm_trace the desktop integration's (49).
    EXPECT_DEATH(table.add("set_secret", [] {}), "command `set_secret` belongs to subsystem 2, not to module user");
    EXPECT_DEATH(table.add("qm_trace", [] {}), "command `qm_trace` belongs to subsystem 49, not to module user");
    EXPECT_DEATH(ModuleRegistration nested(table, "crypto", {2}), "module `crypto` registers inside module `user`");
  }
  // The scope is closed again: nothing more is accepted, and the refused commands were not added.
  EXPECT_DEATH(table.add("logout", [] {}), "command `logout` is registered outside a module's registration");
  EXPECT_EQ(table.names(), (std::vector<std::string_view>{"login"}));
}

}  // namespace
}  // namespace quillmere::app
