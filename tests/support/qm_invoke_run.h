// Runs the headless command runner (qm-invoke, at QM_INVOKE_PATH, which the including test target
// defines) over a list of calls: one program start, the calls as JSON lines on standard input,
// the answers and the events and log lines read back as JSON lines.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace quillmere::testing {

// The lines of a file, each parsed as JSON (a line that does not parse is a discarded value).
inline std::vector<nlohmann::json> json_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

// Writes the calls, one JSON line each, to `path`.
inline void write_calls(const std::filesystem::path& path, const std::vector<nlohmann::json>& calls) {
  std::ofstream out(path);
  for (const auto& c : calls) out << c.dump() << '\n';
}

// True when the runner's table holds every one of `names`. The listing is read through a pipe:
// tests run side by side in separate processes, so no shared scratch file may carry it.
inline bool qm_invoke_lists(std::initializer_list<std::string_view> names) {
  FILE* pipe = ::popen((std::string(QM_INVOKE_PATH) + " --list").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string listed;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) listed.append(buf, n);
  if (::pclose(pipe) != 0) return false;
  for (std::string_view name : names)
    if (listed.find(std::string(name) + "\n") == std::string::npos) return false;
  return true;
}

struct QmInvokeRun {
  int status = -1;                     // what std::system gave
  std::vector<nlohmann::json> answers;  // standard output: one line per call
  std::vector<nlohmann::json> stderr_lines;  // events, channel messages and log records
};

// One program start over the calls, with its files in `scratch` (in.jsonl, out.jsonl, err.jsonl).
inline QmInvokeRun run_qm_invoke(const std::filesystem::path& scratch, const std::vector<nlohmann::json>& calls) {
  const std::filesystem::path in = scratch / "in.jsonl", out = scratch / "out.jsonl", err = scratch / "err.jsonl";
  write_calls(in, calls);
  QmInvokeRun run;
  run.status = std::system((std::string(QM_INVOKE_PATH) + " < '" + in.string() + "' > '" + out.string() + "' 2> '" +
                            err.string() + "'")
                               .c_str());
  run.answers = json_lines(out);
  run.stderr_lines = json_lines(err);
  return run;
}

}  // namespace quillmere::testing
