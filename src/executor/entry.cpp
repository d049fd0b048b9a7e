/*
 * Turns the command line of either child mode into a descriptor number and passes it to
 * `run_with_stream`, whose result becomes the exit status; a bad command line gives 1 before any
 * stream is used.
 */
#include "executor/entry.h"

#include <charconv>
#include <cstdio>

#include <fmt/core.h>

#include "executor/child.h"
#include "executor/shell_exec.h"
#include "utils/log.h"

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
  std::string_view text = args[1];
  // `from_chars` takes a minus sign but no plus, so one leading plus is dropped: "+7" gives 7,
  // while "+-7" keeps its plus and is refused instead of being read as -7.
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The end check refuses trailing text such as "7x"; a number too large for int sets `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) {
    fmt::print(stderr, "{}: --fd expects an integer\n", mode);
    return std::nullopt;
  }
  return fd;
}

int run(const std::vector<std::string>& args) {
  utils::discard_log_records();
  auto fd = parse_child_fd("executor", args);
  if (!fd) return 1;
  return run_with_stream(*fd);
}

namespace shell_exec {
int run(const std::vector<std::string>& args) {
  utils::discard_log_records();
  auto fd = parse_child_fd("shell-exec", args);
  if (!fd) return 1;
  return run_with_stream(*fd);
}
}  // namespace shell_exec

}  // namespace quillmere::executor
