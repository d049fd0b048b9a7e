#include "executor/entry.h"

#include <charconv>
#include <cstdio>

#include <fmt/core.h>

namespace quillmere::executor {

std::optional<int> parse_child_fd(std::string_view mode, const std::vector<std::string>& args) {
  if (args.empty()) {
    fmt::print(stderr, "{}: usage: quillmere-engine {} --fd <N>\n", mode, mode);
    return std::nullopt;
  }
  if (args[0] != "--fd") {
    fmt::print(stderr, "{}: unknown argument: {}\n", mode, args[0]);
    return std::nullopt;
  }
  int fd = -1;
  if (args.size() < 2) {
    fmt::print(stderr, "{}: --fd expects an integer\n", mode);
    return std::nullopt;
  }
  const std::string& text = args[1];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (ec != std::errc() || end != text.data() + text.size()) {
    fmt::print(stderr, "{}: --fd expects an integer\n", mode);
    return std::nullopt;
  }
  return fd;
}

namespace {
// The serve loops of the children belong to the sandboxed executor; until it is part of the
// program a well-formed command line is refused with a clear message rather than served.
int serve_unavailable(std::string_view mode) {
  fmt::print(stderr, "{}: the sandboxed session is not available in this build\n", mode);
  return 1;
}
}  // namespace

int run(const std::vector<std::string>& args) {
  if (!parse_child_fd("executor", args)) return 1;
  return serve_unavailable("executor");
}

namespace shell_exec {
int run(const std::vector<std::string>& args) {
  if (!parse_child_fd("shell-exec", args)) return 1;
  return serve_unavailable("shell-exec");
}
}  // namespace shell_exec

}  // namespace quillmere::executor
