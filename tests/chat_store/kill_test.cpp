// A writer killed at any moment of an append, an update or a truncation loses nothing it had
// committed, and the next append succeeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "chat_store/messages_file.h"
#include "fsio/fault.h"
#include "store_fixture.h"

namespace quillmere::chat_store {
namespace {

class KilledWriter : public testing::StoreTest {};

// The child appends numbered messages, reporting each committed number through the pipe;
// between appends it rewrites the file (an edit of the first message, or a truncation that
// keeps every message).
// With a fault plan, the writer dies (SIGKILL to itself) at the step where the plan fires: a
// short write leaves half a frame, a failed fsync or rename stops a rewrite half-way.
[[noreturn]] void run_writer(const std::filesystem::path& session, int fd, int first,
                             std::optional<fsio::FaultPlan> plan) {
  std::optional<fsio::ScopedFault> fault;
  if (plan) fault.emplace(*plan);
  auto die_if_fired = [&] {
    if (fault && fault->fired()) ::raise(SIGKILL);
  };
  for (int i = first;; ++i) {
    const bool appended = append_message(session, testing::StoreTest::message(i)).has_value();
    die_if_fired();
    if (!appended) _exit(2);
    if (::write(fd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(3);
    if (i % 3 == 0) {
      auto frames = load_frames(session);
      if (!frames) _exit(4);
      if (!frames->empty() && (*frames)[0].message) {
        (*frames)[0].message->content = "edited " + std::to_string(i);
        (*frames)[0].changed = true;
      }
      const bool rewritten = write_frames(session, *frames).has_value();
      die_if_fired();
      if (!rewritten) _exit(5);
    }
  }
}

TEST_F(KilledWriter, EveryCommittedMessageSurvivesAKillAtAnyPoint) {
  std::set<int> committed;
  int next = 0;
  int torn = 0;  // rounds whose kill left a torn tail (depends on timing; reported, not required)
  for (int round = 0; round < 24; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      // Odd rounds die by an injected fault at a chosen step; even rounds are killed by timing.
      std::optional<fsio::FaultPlan> plan;
      if (round % 2 == 1) {
        constexpr fsio::FaultPoint kPoints[] = {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync,
                                                fsio::FaultPoint::kBeforeRename, fsio::FaultPoint::kAfterRename};
        plan = fsio::FaultPlan{.point = kPoints[(round / 2) % 4], .skip = round % 5,
                               .path_contains = "messages.jsonl", .crash = true};
      }
      run_writer(session_, pipe_fds[1], next, plan);
    }
    ::close(pipe_fds[1]);
    // Kill after a few committed appends plus a varying delay, so the kill lands at many
    // different points of the write steps.
    int got = 0;
    int value = 0;
    while (got < (round % 2 ? 1000 : 3 + round % 4) && ::read(pipe_fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
      committed.insert(value);
      ++got;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(137 * (round % 9)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);
    while (::read(pipe_fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) committed.insert(value);
    ::close(pipe_fds[0]);

    {
      const std::string bytes = quillmere::testing::read_file(messages_path(session_));
      if (scan_frames(bytes).complete_end < bytes.size()) ++torn;
    }
    auto all = load_messages(session_);
    ASSERT_TRUE(all.has_value()) << "round " << round << ": " << all.error();
    std::set<int> present;
    for (const auto& m : *all) present.insert(std::stoi(m.id->substr(1)));
    for (int id : committed) ASSERT_TRUE(present.count(id)) << "round " << round << ": message " << id << " lost";
    next = *present.rbegin() + 1;
    // The next append (in this process) succeeds and reads back.
    ASSERT_TRUE(append_message(session_, message(next))) << "round " << round;
    committed.insert(next++);
    ASSERT_EQ(load_messages(session_)->size(), all->size() + 1) << "round " << round;
  }
  RecordProperty("torn_tails", torn);
  EXPECT_GT(torn, 0) << "no kill left a torn tail: the cut before appending went untested";
}

}  // namespace
}  // namespace quillmere::chat_store
