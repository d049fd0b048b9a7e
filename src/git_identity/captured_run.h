// Running one outside program (git, ssh, ssh-keygen) to its end, without a shell, with standard
// input empty and both output streams captured, for the callers that wait for the whole answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillmere::git_identity {

struct CapturedRun {
  std::string out;  // decoded leniently (invalid UTF-8 replaced)
  std::string err;
  std::optional<int> code;  // none when a signal ended the child
};

// Starts `program` (looked up on PATH) with `args` and the allow-listed environment, plus the
// user's key agent socket (SSH_AUTH_SOCK) when the program has one and `extra_environment`
// ("NAME=value") on top, and waits for it. Fails only when the child cannot be started, with the
// spawn's error text.
Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& extra_environment = {});

}  // namespace quillmere::git_identity
