// The environment children start with. A child gets the allow-listed variables of the program's
// own environment and nothing else, so provider keys, tokens and other secrets given to the program
// in its environment never reach a child (and through it a log, a model or a remote host).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::child_process {

// PATH, HOME, USER, LOGNAME, SHELL, LANG, LC_*, TZ, TERM, COLORTERM, TMPDIR.
bool allowed_variable(std::string_view name);

// "NAME=value" entries of the program's environment whose names are allowed, in its order.
std::vector<std::string> allow_listed_environment();

// `base` with each "NAME=value" of `extra` set (replacing an entry of the same name, else added).
std::vector<std::string> with_variables(std::vector<std::string> base, const std::vector<std::string>& extra);

}  // namespace quillmere::child_process
