// The confined child modes of the program's executable, chosen by the first argument: the
// executor ("executor"), the confined shell ("shell-exec") and the PDF engine ("pdf-engine").
// Children are started from the running executable (/proc/self/exe), so every executable that
// starts them begins with this dispatch: the program's entry and the headless command runner.
// It is a library of its own, apart from the program's modules, so a child maps only what the
// child modes use.
#pragma once

#include <optional>

namespace quillmere::program {

// Runs the child mode argv[1] names and gives its exit status; none when argv[1] names no child
// mode (or there is none), and the caller goes on as itself. A child keeps the file-mode mask its
// parent started it with.
std::optional<int> run_child_mode(int argc, char** argv);

}  // namespace quillmere::program
