// Entries of the two confined child modes of quillmere-engine. The parent starts them as
// `<own executable> executor --fd N` and `<own executable> shell-exec --fd N`, with one end of a
// connected stream socket inherited as descriptor N. Each returns the process exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::executor {

// Parses the arguments after the mode word: exactly "--fd" and an integer. On a bad command line
// it prints the mode's usage error on standard error and gives nothing.
std::optional<int> parse_child_fd(std::string_view mode, const std::vector<std::string>& args);

// The sandboxed executor child.
int run(const std::vector<std::string>& args);

namespace shell_exec {
// The confined shell child.
int run(const std::vector<std::string>& args);
}  // namespace shell_exec

}  // namespace quillmere::executor
