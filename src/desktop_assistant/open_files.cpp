/*
 * Turns the "paths" parameter into a checked list of files and opens them one after another with
 * the desktop's default applications. open_files runs read_paths_param, then validate_open_files
 * over the whole list, and only then open_one for each file, so a bad entry stops the batch before
 * anything has opened. After that point a failure no longer stops the batch: it is recorded for
 * its file and the next one is tried.
 */
#include "desktop_assistant/open_files.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "desktop_assistant/desktop_apps.h"
#include "desktop_assistant/detached.h"
#include "desktop_assistant/protected_roots.h"
#include "layout/data_folders.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::desktop_assistant {

namespace {

// The limit for one file. Files are opened in turn, so a full batch of 20 openers that all hang
// holds the call for about 20 x 20 = 400 s.
constexpr std::chrono::seconds kOpenerBudget{20};

// Opens one file with the desktop's opener. "gio open" hands the file to its application and
// exits, saying why when the file has none; it is waited for (the application is not), and its
// error output is read only until it exits, since the application it starts inherits the pipe.
// Without gio, xdg-open (which may stay until the application ends) is started and not waited for.
Status open_one(const fs::path& file) {
  if (!binary_on_path("gio")) {
    if (auto started = start_detached("xdg-open", {file.string()}, std::nullopt); !started)
      return fail(fmt::format("xdg-open failed: {}", started.error()));
    return {};
  }
  child_process::SpawnSpec plan;
  plan.program = "gio";
  plan.args = {"open", path_to_file_uri(file.string())};
  plan.environment = child_process::EnvironmentBase::Inherited;
  plan.file_mode_mask = child_process::user_file_mode_mask();
  plan.in = child_process::Stdio::Null;
  plan.out = child_process::Stdio::Null;
  plan.err = child_process::Stdio::Pipe;
  plan.grouping = child_process::Grouping::OwnSession;
  auto child = child_process::spawn(plan);
  if (!child) return fail(fmt::format("gio failed: {}", child.error()));
  std::string err;
  std::optional<int> status;
  const auto deadline = std::chrono::steady_clock::now() + kOpenerBudget;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{.fd = child->err.get(), .events = POLLIN, .revents = 0};
    // Each round waits at most 50 ms for error output and then asks for the exit status without
    // blocking, so a silent opener's exit is still noticed quickly.
    if (::poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = ::read(child->err.get(), buf, sizeof buf);
      // The size is tested before the append, so err can reach 4095 + 4096 = 8191 bytes at most.
      // Output beyond that is still read and dropped; left in the pipe, it could fill it and block
      // the opener.
      if (n > 0 && err.size() < 4096) err.append(buf, static_cast<std::size_t>(n));
    }
    int raw = 0;
    if (::waitpid(child->pid, &raw, WNOHANG) == child->pid) status = raw;
  }
  if (!status) {
    // A hung opener is ended (itself only: what it started keeps running) and collected.
    ::kill(child->pid, SIGKILL);
    child_process::reap(child->pid);
    return fail(fmt::format("gio did not finish within {} s", kOpenerBudget.count()));
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  std::string why(utils::trim_whitespace(utils::utf8_lossy(err)));
  if (why.empty()) why = WIFEXITED(*status) ? fmt::format("exit code {}", WEXITSTATUS(*status)) : "ended by a signal";
  return fail(fmt::format("gio failed: {}", why));
}

}  // namespace

std::vector<std::string> read_paths_param(const nlohmann::json& params) {
  std::vector<std::string> out;
  auto it = params.find("paths");
  if (it == params.end()) return out;
  if (it->is_string()) {
    // A lone string is kept even when it is blank after trimming, whereas blank elements of an
    // array are dropped: [" a.txt ", 7, ""] yields just "a.txt".
    out.emplace_back(utils::trim_whitespace(it->get_ref<const std::string&>()));
  } else if (it->is_array()) {
    for (const auto& v : *it) {
      if (!v.is_string()) continue;
      std::string t(utils::trim_whitespace(v.get_ref<const std::string&>()));
      if (!t.empty()) out.push_back(std::move(t));
    }
  }
  return out;
}

Result<std::vector<fs::path>> validate_open_files(const std::vector<std::string>& entries) {
  if (entries.empty()) return fail("Missing required parameter: paths (a non-empty list).");
  // Counts the entries left after read_paths_param, duplicates included: 20 pass, 21 are refused.
  if (entries.size() > kOpenFilesCap)
    return fail(fmt::format("Too many paths ({}): the batch cap is {}.", entries.size(), kOpenFilesCap));
  std::vector<fs::path> out;
  const auto data = layout::DataDir::find();
  for (const std::string& entry : entries) {
    fs::path p = expand_tilde(fs::path(entry));
    // Resolved before the checks below, so they judge the same path that is later opened. When no
    // data directory is found, the entry stays relative to the process's working directory.
    if (!p.is_absolute() && data) p = *data / p;
    if (path_is_denied(p))
      return fail(fmt::format("Path '{}' is a protected location — the Desktop Assistant never routes credential stores "
                              "or the Quillmere vault.",
                              entry));
    std::error_code ec;
    // With the error_code overload a lookup that fails does not throw; it is reported as a file
    // not found.
    if (!fs::exists(p, ec)) return fail(fmt::format("File not found: {}", entry));
    if (fs::is_directory(p, ec))
      return fail(fmt::format("'{}' is a folder — folders open in Quillmere's own file-manager windows, which are not "
                              "available in this build; open the files inside it instead.",
                              entry));
    out.push_back(std::move(p));
  }
  return out;
}

Result<nlohmann::json> open_files(const nlohmann::json& params) {
  auto files = validate_open_files(read_paths_param(params));
  if (!files) return fail(files.error());
  nlohmann::json paths = nlohmann::json::array();
  nlohmann::json failed = nlohmann::json::array();
  std::size_t opened = 0;
  for (const fs::path& f : *files) {
    const std::string shown = utils::utf8_lossy(f.string());
    paths.push_back(shown);
    // Under gio, success means that the opener exited with 0; under xdg-open, only that it
    // started. With three files and one failure the answer holds opened false, count 2, three
    // paths and one failed row.
    if (auto ok = open_one(f); ok) ++opened;
    else failed.push_back({{"path", shown}, {"error", ok.error()}});
  }
  const bool all = failed.empty();
  return nlohmann::json{{"opened", all}, {"count", opened}, {"paths", std::move(paths)}, {"failed", std::move(failed)}};
}

}  // namespace quillmere::desktop_assistant
