/*
 * Compares the first argument exactly and hands the matching mode only the arguments that follow
 * it.
 */
#include "program/child_modes.h"

#include <string>
#include <vector>

#include "executor/entry.h"
#include "typst_pdf/engine_child.h"

namespace quillmere::program {

std::optional<int> run_child_mode(int argc, char** argv) {
  // Must precede the copy below: with argc 1, argv + 2 would already lie beyond argv + argc.
  if (argc < 2) return std::nullopt;
  const std::string mode = argv[1];
  const std::vector<std::string> rest(argv + 2, argv + argc);
  if (mode == "executor") return executor::run(rest);
  if (mode == "shell-exec") return executor::shell_exec::run(rest);
  if (mode == typst_pdf::kEngineChildMode) return typst_pdf::run_engine_child(rest);
  return std::nullopt;
}

}  // namespace quillmere::program
