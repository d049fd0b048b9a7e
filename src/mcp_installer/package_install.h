// The administrator step of an install and the checks around it: a verified local package file
// handed to the package manager through the desktop's elevation program, a failed run turned into
// one sentence for the user, an app's version read from its command-line program, and the wait
// until a freshly installed app answers.
//
// The elevated run goes through a PrivilegedRunner, so tests put their own in its place and no
// test ever reaches the real elevation program.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mcp_host/profiles.h"

namespace quillmere::mcp_installer {

inline constexpr std::string_view kElevationProgram = "pkexec";

struct RunOutput {
  bool succeeded = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program as administrator and waits for it, without a time-out (the wait includes the
// user's time in the password dialog). The error is the operating system's text when the
// program cannot be started.
class PrivilegedRunner {
 public:
  virtual ~PrivilegedRunner() = default;
  virtual Result<RunOutput> run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The runner that starts the program as a child: standard input on the null device, both outputs
// captured (each up to 4 MiB; the rest is read and dropped).
std::shared_ptr<PrivilegedRunner> process_runner();

// The process's runner (process_runner() unless a test has set its own).
std::shared_ptr<PrivilegedRunner> privileged_runner();
void set_privileged_runner(std::shared_ptr<PrivilegedRunner> runner);

// pkexec apt|dnf install -y <path>.
Status install_package(PrivilegedRunner& runner, const std::string& path, bool rpm);
std::string classify_install_failure(std::string_view err, std::string_view out);
// The first line of "<program> --version" (found on PATH), trimmed; none when it cannot start or
// that line is empty.
std::optional<std::string> cli_version(const std::string& program);
// Polls every 250 ms until the app resolves as a native package whose program prints a version,
// or `limit` has passed.
Result<std::string> post_install_check(const mcp_host::TesselProfile& profile, const std::string& program,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quillmere::mcp_installer
