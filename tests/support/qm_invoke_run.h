// Runs the headless command runner (qm-invoke, at QM_INVOKE_PATH, which the including test target
// defines) over a list of calls: one program start, the calls as JSON lines on standard input,
// the answers and the events and log lines read back as JSON lines (or as text).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace quillmere::testing {

// The lines of a text, each parsed as JSON (a line that does not parse is a discarded value).
inline std::vector<nlohmann::json> json_lines_of(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

// The whole file; empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a file, each parsed as JSON (a line that does not parse is a discarded value).
inline std::vector<nlohmann::json> json_lines(const std::filesystem::path& path) {
  return json_lines_of(file_text(path));
}

// The calls, one JSON line each.
inline std::string calls_text(const std::vector<nlohmann::json>& calls) {
  std::string text;
  for (const auto& c : calls) text += c.dump() + '\n';
  return text;
}

// Writes the calls, one JSON line each, to `path`.
inline void write_calls(const std::filesystem::path& path, const std::vector<nlohmann::json>& calls) {
  std::ofstream(path) << calls_text(calls);
}

// One call of a list for the runner: the command `cmd` with its keyed arguments `args`.
inline nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
  return {{"cmd", cmd}, {"args", std::move(args)}};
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

struct QmInvokeOutput {
  int status = -1;  // what std::system gave
  std::string out;  // standard output
  std::string err;  // standard error
};

// One program start with `args` and `input` on standard input, run in `scratch`, which also holds
// its files (in.jsonl, out.jsonl, err.jsonl).
inline QmInvokeOutput run_qm_invoke_text(const std::filesystem::path& scratch, const std::string& args,
                                         const std::string& input) {
  const std::filesystem::path in = scratch / "in.jsonl", out = scratch / "out.jsonl", err = scratch / "err.jsonl";
  std::ofstream(in, std::ios::binary) << input;
  QmInvokeOutput run;
  run.status = std::system(("cd '" + scratch.string() + "' && '" + QM_INVOKE_PATH + "' " + args + " < '" +
                            in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'")
                               .c_str());
  run.out = file_text(out);
  run.err = file_text(err);
  return run;
}

struct QmInvokeRun {
  int status = -1;                     // what std::system gave
  std::vector<nlohmann::json> answers;  // standard output: one line per call
  std::vector<nlohmann::json> stderr_lines;  // events, channel messages and log records
};

// One program start over the calls, with its files in `scratch` (in.jsonl, out.jsonl, err.jsonl).
inline QmInvokeRun run_qm_invoke(const std::filesystem::path& scratch, const std::vector<nlohmann::json>& calls) {
  QmInvokeOutput text = run_qm_invoke_text(scratch, "", calls_text(calls));
  return {text.status, json_lines_of(text.out), json_lines_of(text.err)};
}

}  // namespace quillmere::testing
