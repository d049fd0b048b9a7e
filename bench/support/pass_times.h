// Times the steps of each benchmark pass on their own (the measured code and the baseline it is
// set beside, run one after the other in the same pass), so every figure comes with a baseline
// measured in the same run and their ratio holds on a noisy machine. Reports each step's median
// over the passes and its spread (the interquartile range), in the unit the counter names.
//
//   PassTimes times(state, 1e3, {"reader_ms", "memchr_ms"});
//   for (auto _ : state) {
//     times.time(0, [&] { read(); });
//     times.time(1, [&] { scan(); });
//   }
//   times.report();                          // reader_ms, reader_ms_spread, memchr_ms, ...
//   times.report_ratio("ratio", 1, 0);       // median memchr / median reader
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace quillmere::bench {

// The median of `samples` and its interquartile range; both 0 for no samples.
struct Summary {
  double median = 0;
  double spread = 0;
};

inline Summary summarize(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  const std::size_t n = samples.size();
  const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  return {median, at(0.75) - at(0.25)};
}

class PassTimes {
 public:
  // One series a counter name; `scale` turns seconds into the counters' unit (1e3: ms, 1e6: us).
  PassTimes(benchmark::State& state, double scale, std::initializer_list<std::string> names)
      : state_(state), scale_(scale), names_(names), samples_(names_.size()) {
    for (auto& s : samples_) s.reserve(static_cast<std::size_t>(std::min<benchmark::IterationCount>(state.max_iterations, 1 << 20)));
  }

  // Runs `fn` as step `step` of the current pass and keeps its time.
  template <class Fn>
  void time(std::size_t step, Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    samples_[step].push_back(std::chrono::duration<double>(t1 - t0).count() * scale_);
  }

  // Keeps a figure measured by other means (another process's own clock, a time stamp taken
  // inside the measured code) as step `step` of the current pass, already in the counters' unit.
  void add(std::size_t step, double value) { samples_[step].push_back(value); }

  Summary summary(std::size_t step) const { return summarize(samples_[step]); }

  // Sets `name` and `name`_spread for every step.
  void report() const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const Summary s = summary(i);
      state_.counters[names_[i]] = s.median;
      state_.counters[names_[i] + "_spread"] = s.spread;
    }
  }

  // Sets `name` to the median of step `over` divided by that of step `under` (0 when that is 0).
  void report_ratio(const std::string& name, std::size_t over, std::size_t under) const {
    const double below = summary(under).median;
    state_.counters[name] = below > 0 ? summary(over).median / below : 0;
  }

 private:
  benchmark::State& state_;
  double scale_;
  std::vector<std::string> names_;
  std::vector<std::vector<double>> samples_;
};

}  // namespace quillmere::bench
