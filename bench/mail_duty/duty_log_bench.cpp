// The newest 200 entries of a 100 MB duty log, read from its end, beside reading the whole file
// once (the baseline a reader from the start would at least pay), in the same run. The goal: well
// under a second, whatever the log's length.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "fsio/file_io.h"
#include "mail_duty/duty_log.h"
#include "support/temp_dir.h"

namespace {

using quillmere::mail_duty::duty_log_path;

struct BigLog {
  quillmere::testing::TempDataDir dir;
  BigLog() {
    const quillmere::mail_duty::DutyEvent e{.kind = "routed", .mailbox = "work", .from = "someone@example.org",
                                            .subject = std::string(120, 's'), .outcome = "rule", .ts = 1};
    std::string line = quillmere::codec::write_compact(e) + "\n";
    std::filesystem::create_directories(duty_log_path(dir.located()).parent_path());
    std::ofstream out(duty_log_path(dir.located()), std::ios::binary);
    for (std::size_t written = 0; written < 100u * 1000 * 1000; written += line.size()) out << line;
  }
};

BigLog& big_log() {
  static BigLog log;
  return log;
}

void BM_Newest200FromTheEnd(benchmark::State& state) {
  BigLog& log = big_log();
  for (auto _ : state) {
    auto entries = quillmere::mail_duty::read_duty_log(log.dir.located(), std::nullopt, 200);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_Newest200FromTheEnd)->Unit(benchmark::kMillisecond);

void BM_ReadTheWholeLog(benchmark::State& state) {
  BigLog& log = big_log();
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::fsio::read_file(duty_log_path(log.dir.located())));
}
BENCHMARK(BM_ReadTheWholeLog)->Unit(benchmark::kMillisecond);

}  // namespace
