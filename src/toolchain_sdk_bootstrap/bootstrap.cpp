/*
 * Brings the SDK folder to a requested set of packages by running external tools as child
 * processes. A plan made from the inventory decides whether there is work; if so, the command-line
 * tools are put in place, the licences answered and the missing packages installed, in that order,
 * since the later steps run the sdkmanager that the first one provides. The child runner feeds
 * sdkmanager's output to the progress parsers and watches the job's stop token. The last part runs
 * this on a background thread and settles both the job and the caller's reply.
 */
#include "toolchain_sdk_bootstrap/bootstrap.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "child_process/spawn.h"
#include "download/download.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "toolchain_sdk_bootstrap/inventory.h"
#include "utils/utf8.h"

namespace quillmere::toolchain_sdk_bootstrap {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProvisioning = "provisioning_emulator";
constexpr std::string_view kDownloadingTools = "downloading the Android cmdline-tools";
// 1 GiB (1,073,741,824 bytes), the most the archive download may bring.
constexpr std::uint64_t kArchiveLimit = 1ULL << 30;

std::string text_of(const fs::path& p) { return utils::utf8_lossy(p.native()); }

// Checks the form alone, in either letter case; the comparison with the archive's digest belongs
// to the download.
bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string debug_list(const std::vector<std::string>& args) {
  std::vector<std::string> quoted;
  for (const std::string& a : args) quoted.push_back("\"" + a + "\"");
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// Gives "Some(1)" for an exit with code 1, and "None" when the child was ended by a signal or no
// status could be had.
std::string debug_code(const std::optional<int>& status) {
  if (status && WIFEXITED(*status)) return fmt::format("Some({})", WEXITSTATUS(*status));
  return "None";
}

// When cancelled is set, the status describes the killed child and says nothing about the work, so
// callers test cancelled first.
struct Ran {
  std::optional<int> status;  // the raw wait status
  std::string err;
  bool cancelled = false;
};

// Runs a child with piped outputs to its end: standard output in chunks to `on_out`, standard
// error collected, both drained together so neither pipe stalls the child. A stop kills its group.
Result<Ran> run_child(child_process::SpawnSpec spawn_request, const std::function<void(std::string_view)>& on_out,
                      std::stop_token stop) {
  spawn_request.in = child_process::Stdio::Null;
  auto child = child_process::spawn(spawn_request);
  if (!child) return fail(child.error());
  Ran ran;
  char buf[8192];
  // An output that is not piped starts as closed; with neither piped the loop is skipped and the
  // child is simply waited for.
  bool out_open = static_cast<bool>(child->out), err_open = static_cast<bool>(child->err);
  while (out_open || err_open) {
    if (stop.stop_requested()) {
      ::kill(-child->pid, SIGKILL);
      // Leaves the loop without draining the rest; the reap below still collects the killed child,
      // so no zombie stays behind.
      ran.cancelled = true;
      break;
    }
    // poll ignores negative descriptors, so a pipe that has closed drops out while the other is
    // still served.
    pollfd fds[2] = {{out_open ? child->out.get() : -1, POLLIN, 0}, {err_open ? child->err.get() : -1, POLLIN, 0}};
    // The 200 ms limit makes a silent child no obstacle to a stop: the token is looked at again
    // after each timeout.
    int ready = ::poll(fds, 2, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, because data may still be in the pipe; the read that returns 0
      // is what closes this side. Skipping it would leave poll returning at once, over and over.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      if (i == 0) {
        if (on_out) on_out(utils::utf8_lossy(std::string_view(buf, static_cast<std::size_t>(n))));
      } else {
        ran.err.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ran.status = child_process::reap(child->pid);
  return ran;
}

// Needs a normal exit with code 0; a missing status or a death by signal is a failure.
bool succeeded(const Ran& r) { return r.status && WIFEXITED(*r.status) && WEXITSTATUS(*r.status) == 0; }

constexpr std::string_view kCancelled = "the SDK bootstrap was cancelled";

}  // namespace

// Gathers the digits and ignores all else, so "1,024 KB" gives 1024. No digits, or a number beyond
// 64 bits, gives none.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Exactly one slash is required: "5 MB/20 MB" gives (5, 20), while "1/2/3" gives none. A total of
// zero or one below the done figure is turned down, so a caller can divide by the total.
std::optional<std::pair<std::uint64_t, std::uint64_t>> regex_lite_scan_bytes(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  auto done = parse_count(text.substr(0, slash));
  auto total = parse_count(text.substr(slash + 1));
  if (!done || !total || *total == 0 || *total < *done) return std::nullopt;
  return std::pair{*done, *total};
}

// Walks back from each percent sign over the digits before it and keeps the last valid figure:
// "10% 45%" gives (45, 100), and in "45% 150%" the 150 is passed over, which leaves 45.
std::optional<std::pair<std::uint64_t, std::uint64_t>> regex_lite_scan_percent(std::string_view text) {
  std::optional<std::uint64_t> last;
  // Starts at 1 because a percent sign in first place has no digit before it.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    std::size_t start = i;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == i) continue;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data() + start, text.data() + i, v);
    if (ec == std::errc() && v <= 100) last = v;
  }
  if (!last) return std::nullopt;
  return std::pair{*last, std::uint64_t{100}};
}

// sdkmanager redraws its progress line with carriage returns, so one chunk can hold several states
// and the newest is wanted. "10%\r25%\r" splits into "10%", "25%" and an empty piece; searching
// from the back skips the empty one and returns (25, 100).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_sdkmanager_progress(std::string_view chunk) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t cr = chunk.find('\r', start);
    pieces.push_back(chunk.substr(start, cr == std::string_view::npos ? std::string_view::npos : cr - start));
    if (cr == std::string_view::npos) break;
    start = cr + 1;
  }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    // Within a piece, a done/total pair wins over a percentage.
    if (auto b = regex_lite_scan_bytes(*it)) return b;
    if (auto p = regex_lite_scan_percent(*it)) return p;
  }
  return std::nullopt;
}

// The limit applies after the conversion to UTF-8. With 2500 bytes the cut starts at 500 and moves
// forward past continuation bytes (10xxxxxx), so the result may be slightly shorter than 2000
// bytes but never begins inside a character.
std::string stderr_tail(std::string_view bytes) {
  std::string text = utils::utf8_lossy(bytes);
  if (text.size() <= 2000) return text;
  std::size_t start = text.size() - 2000;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

// Keeps the tools' user data in android-user beside the SDK instead of the user's own home. The
// AVD creation uses the same pairs.
EnvPairs sdkmanager_env(const fs::path& cache_root, const fs::path& sdk) {
  return {{"ANDROID_USER_HOME", text_of(cache_root / "android-user")}, {"ANDROID_SDK_ROOT", text_of(sdk)}};
}

Result<std::string> run_sdkmanager_reported(const fs::path& sdkmanager, const EnvPairs& env,
                                            const std::vector<std::string>& args,
                                            const std::function<void(std::string_view)>& on_chunk,
                                            std::stop_token stop) {
  child_process::SpawnSpec spawn_request;
  spawn_request.program = "sh";
  // The word after the script becomes $0, so "$@" begins with the first real argument. Quoting
  // keeps ids with semicolons whole, and the tool's path comes in through SDKM so the shell does
  // not parse it. The exit status is sdkmanager's, the last command of the pipe.
  spawn_request.args = {"-c", "yes | \"$SDKM\" \"$@\"", "sdkmanager"};
  spawn_request.args.insert(spawn_request.args.end(), args.begin(), args.end());
  spawn_request.extra_environment.push_back("SDKM=" + sdkmanager.string());
  for (const auto& [k, v] : env) spawn_request.extra_environment.push_back(k + "=" + v);
  std::string out;
  auto ran = run_child(std::move(spawn_request), [&](std::string_view chunk) {
    out += chunk;
    if (on_chunk) on_chunk(chunk);
  }, stop);
  if (!ran) return fail(fmt::format("sdkmanager spawn failed: {}", ran.error()));
  // Tested before the exit status, because a killed child would otherwise be reported as an
  // sdkmanager failure.
  if (ran->cancelled) return fail(std::string(kCancelled));
  if (!succeeded(*ran))
    return fail(fmt::format("sdkmanager {} failed (exit {}):\n{}", debug_list(args), debug_code(ran->status),
                            stderr_tail(ran->err)));
  return out;
}

// The presence of latest/bin/sdkmanager is the sign that the tools are complete. To keep that
// true, the archive is unpacked in a staging folder and reaches "latest" by a rename, so a run
// that stops during the unpacking does not leave half a tool set that the next run accepts.
Result<bool> ensure_cmdline_tools(const fs::path& root, jobs::Job& job) {
  std::error_code ec;
  if (fs::exists(root / "cmdline-tools" / "latest" / "bin" / "sdkmanager", ec)) return false;
  {
    child_process::SpawnSpec probe;
    probe.program = "unzip";
    probe.args = {"-v"};
    probe.out = probe.err = child_process::Stdio::Null;
    // A failure to start is what counts as unzip being absent; the exit status is not looked at.
    // This comes before the download, so a large transfer is not spent on an archive that cannot
    // be opened.
    auto ran = run_child(std::move(probe), nullptr, {});
    if (!ran)
      return fail("`unzip` is required to provision the Android SDK (the cmdline-tools archive is a .zip) — install it "
                  "(e.g. `sudo apt install unzip`) and retry the bootstrap.");
  }
  // Reached when the tools are absent, so an SDK that already has them needs no archive settings.
  const ArchiveSource source = archive_source();
  if (source.url.empty() || !is_sha256_hex(source.sha256))
    return fail("the Android cmdline-tools archive is not configured: set cmdline_tools_url and its pinned "
                "cmdline_tools_sha256 (64 hexadecimal digits) in user/settings/android_sdk.json of the data directory "
                "— nothing is downloaded or run without them");
  // Leftovers of an earlier attempt are cleared first: unzip asks before it overwrites a file, and
  // its standard input here is null.
  const fs::path staging = root / ".cmdline-tools-staging";
  (void)fsio::remove_tree(staging);
  const fs::path archive = root / fmt::format("cmdline-tools-{}.zip", kCmdlineToolsBuild);

  download::DownloadRequest request;
  request.url = source.url;
  request.headers = {{"User-Agent", "Quillmere"}};
  request.target = archive;
  request.max_bytes = kArchiveLimit;
  // A digest mismatch has to come back as a download error, since the unzip below does no check of
  // its own.
  request.sha256 = source.sha256;
  request.total_timeout = std::chrono::seconds(600);
  auto got = download::download_file(request, job);
  // Sorts the failures so the message tells a cancelled job, a broken transfer, a rejected
  // archive, a disk problem and a failed request apart.
  if (!got) {
    using K = download::DownloadError::Kind;
    switch (got.error().kind) {
      case K::kCancelled: return fail(std::string(kCancelled));
      case K::kInterrupted: return fail(fmt::format("download interrupted: {}", got.error().message));
      case K::kIntegrity:
      case K::kSizeMismatch:
        return fail(fmt::format("the cmdline-tools archive from {} failed its check, so nothing in it was run: {}",
                                source.url, got.error().message));
      case K::kDisk: return fail(got.error().message);
      default:
        return fail(fmt::format("the cmdline-tools download failed ({} — the pinned cmdline_tools_url of the "
                                "android_sdk settings): {}",
                                source.url, got.error().message));
    }
  }
  child_process::SpawnSpec unzip;
  unzip.program = "unzip";
  unzip.args = {"-q", archive.string(), "-d", staging.string()};
  auto ran = run_child(std::move(unzip), nullptr, job.stop_token());
  if (!ran) return fail(fmt::format("unzip spawn failed: {}", ran.error()));
  if (ran->cancelled) return fail(std::string(kCancelled));
  if (!succeeded(*ran)) return fail("unzipping the cmdline-tools archive failed:\n" + stderr_tail(ran->err));
  (void)fsio::remove_tree(root / "cmdline-tools" / "latest");
  // A rename does not create missing parents, so this folder must exist before the move.
  if (std::error_code mk = fsio::create_private_dirs(root / "cmdline-tools"))
    return fail(fmt::format("failed to create cmdline-tools/: {}", mk.message()));
  // The old "latest" was removed above because a directory cannot be renamed onto one that has
  // contents. The source is the archive's top folder, so an archive laid out differently fails
  // here.
  if (Status moved = fsio::rename_dir(staging / "cmdline-tools", root / "cmdline-tools" / "latest"); !moved)
    return fail(fmt::format("failed to place the cmdline-tools (staging → latest): {} — the archive layout was not the "
                            "expected `cmdline-tools/` root",
                            moved.error()));
  (void)fsio::remove_file(archive);
  (void)fsio::remove_tree(staging);
  return true;
}

Result<nlohmann::json> sdk_bootstrap_reported(const std::vector<std::string>& packages, const Progress& progress,
                                              jobs::Job& job) {
  // The whole list is checked before anything is planned or run, so one bad id stops the request
  // with no change made.
  for (const std::string& id : packages)
    if (id.starts_with('-'))
      return fail(fmt::format("refusing the package id `{}`: an id never begins with \"-\" (sdkmanager would read it as "
                              "an option)",
                              id));
  auto root = sdk_root();
  if (!root) return fail(root.error());
  if (!root->has_parent_path()) return fail("the toolchain cache root has no parent directory: impossible layout");
  const fs::path cache = root->parent_path();
  // The plan is made once, before any change; its missing list later serves as the install
  // arguments and as the "installed" result.
  const BootstrapPlan plan = bootstrap_plan(*root, packages);
  // With nothing to do, the function returns without a download, a child process or a progress
  // report.
  if (plan.done()) {
    return nlohmann::json{{"sdk_root", text_of(*root)},
                          {"downloaded_cmdline_tools", false},
                          {"licenses_accepted", inventory_in(*root).licenses_accepted},
                          {"installed", nlohmann::json::array()},
                          {"already_installed", packages}};
  }
  progress(kProvisioning, kDownloadingTools, std::nullopt, std::nullopt);
  auto downloaded = ensure_cmdline_tools(*root, job);
  if (!downloaded) return fail(downloaded.error());
  const fs::path sdkmanager = *root / "cmdline-tools" / "latest" / "bin" / "sdkmanager";
  std::error_code ec;
  if (!fs::exists(sdkmanager, ec))
    return fail(fmt::format("the sdkmanager binary is missing at {} after provisioning — the archive layout was "
                            "unexpected",
                            text_of(sdkmanager)));
  const EnvPairs env = sdkmanager_env(cache, *root);
  bool licenses = inventory_in(*root).licenses_accepted;
  // Freshly fetched tools run the licence step even if the inventory already shows acceptance. The
  // "yes" in the pipe answers the prompts.
  if (!licenses || *downloaded) {
    auto ran = run_sdkmanager_reported(sdkmanager, env, {"--licenses"}, nullptr, job.stop_token());
    if (!ran) return fail(ran.error());
    // Read again from the SDK folder, so the result reports what is recorded there and not merely
    // that the command succeeded.
    licenses = inventory_in(*root).licenses_accepted;
  }
  std::vector<std::string> installed;
  // Avoids calling --install with no package, as when just the tools or licences were lacking.
  if (!plan.missing.empty()) {
    std::string detail;
    // A system image is named alone in the message, even when smaller packages are installed in
    // the same run.
    auto image = std::find_if(plan.missing.begin(), plan.missing.end(),
                              [](const std::string& id) { return id.starts_with("system-images;"); });
    detail = image != plan.missing.end() ? fmt::format("installing {} (a large download)", *image)
                                         : fmt::format("installing {}", fmt::join(plan.missing, ", "));
    progress("downloading_system_image", detail, 0, 100);
    std::vector<std::string> args = {"--install"};
    args.insert(args.end(), plan.missing.begin(), plan.missing.end());
    auto ran = run_sdkmanager_reported(sdkmanager, env, args, [&](std::string_view chunk) {
      // Chunks without a figure are skipped, so the last reported progress stands.
      if (auto figure = parse_sdkmanager_progress(chunk)) progress("downloading_system_image", detail, figure->first, figure->second);
    }, job.stop_token());
    if (!ran) return fail(ran.error());
    installed = plan.missing;
  }
  // A fresh inventory, because the install may have changed it. Packages installed by this run are
  // left out of the "already" list, so no id is reported in both.
  const Inventory fresh = inventory_in(*root);
  std::vector<std::string> already;
  for (const std::string& id : packages)
    if (package_installed(parse_package(id), fresh) && std::find(installed.begin(), installed.end(), id) == installed.end())
      already.push_back(id);
  return nlohmann::json{{"sdk_root", text_of(*root)},
                        {"downloaded_cmdline_tools", *downloaded},
                        {"licenses_accepted", licenses},
                        {"installed", installed},
                        {"already_installed", already}};
}

}  // namespace quillmere::toolchain_sdk_bootstrap

#include "app/lanes.h"
#include "toolchain_sdk_bootstrap/commands.h"

namespace quillmere::toolchain_sdk_bootstrap {

namespace {

app::ThreadGroup& bootstrap_threads() {
  // Created on first use and deliberately not destroyed, so no static destructor has to join its
  // threads at exit; stop_bootstraps() is the way to end them.
  static app::ThreadGroup* group = new app::ThreadGroup("sdk-bootstrap");
  return *group;
}

}  // namespace

void start_bootstrap(app::Reply reply, std::vector<std::string> packages) {
  // Shared between the thread, which may outlive this call, and the branch below for a thread that
  // did not start. Passing the reply's stop ties the job to the caller's request.
  auto job = std::make_shared<jobs::Job>(
      jobs::job_registry().start("android_sdk_bootstrap", reply.context().handle, reply.stop()));
  const bool started = bootstrap_threads().spawn([reply, packages = std::move(packages), job](std::stop_token) {
    // The install's percentage goes to the job as well; the download reports its bytes itself.
    auto result = sdk_bootstrap_reported(
        packages,
        [&](std::string_view, std::string_view, std::optional<std::uint64_t> done, std::optional<std::uint64_t> total) {
          // Phase reports without a figure are dropped here; the install's reports, from 0 of 100
          // on, pass through.
          if (done) job->progress(*done, total);
        },
        *job);
    if (result) job->succeed();
    else job->fail(result.error());
    // Comes last because it moves the result away, and the job's failure text is taken from that
    // result.
    reply.finish(std::move(result));
  });
  // No thread will run the lambda in this case, so the job and the reply are both settled here;
  // otherwise the caller would wait for an answer that never comes.
  if (!started) {
    job->fail("the program is exiting");
    reply.finish(Result<nlohmann::json>(fail("the SDK bootstrap task failed to join: the program is exiting")));
  }
}

void stop_bootstraps() { bootstrap_threads().stop(); }

}  // namespace quillmere::toolchain_sdk_bootstrap
