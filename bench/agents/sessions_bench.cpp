// The recent-session list over 500 sessions: a listing served from the session index cache
// beside one that reads and parses every manifest (cache emptied before each run), in the same
// process and over the same folder.
#include <benchmark/benchmark.h>

#include <string>

#include "agents/recent_sessions.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;

struct SessionsFixture {
  SessionsFixture() {
    for (int i = 0; i < 500; ++i) {
      const std::string id = "s" + std::to_string(i);
      testing::write_file(dd.data() / "user/SESSIONS" / id / "manifest.json",
                          R"({"session_id":")" + id + R"(","agentname":"nova","label":"Session )" + id +
                              R"(","created_at":"1","updated_at":")" + std::to_string(1000 + i) +
                              R"(","agent_members":["nova","ivra"]})");
    }
  }
  testing::TempDataDir dd;
};

SessionsFixture& fixture() {
  static SessionsFixture* f = new SessionsFixture();
  return *f;
}

void BM_ListUncached(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    agents::clear_session_index_cache();
    benchmark::DoNotOptimize(agents::list_recent_sessions_sync({}));
  }
}
BENCHMARK(BM_ListUncached)->Unit(benchmark::kMillisecond);

void BM_ListCached(benchmark::State& state) {
  fixture();
  (void)agents::list_recent_sessions_sync({});
  for (auto _ : state) benchmark::DoNotOptimize(agents::list_recent_sessions_sync({}));
}
BENCHMARK(BM_ListCached)->Unit(benchmark::kMillisecond);

}  // namespace
