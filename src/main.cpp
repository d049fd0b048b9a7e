// quillmere-engine: the desktop application, or one of the two confined child modes chosen by
// the first argument. main sets up the allocator for every mode and does nothing else: each mode
// sets itself up.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/process_memory.h"
#include "program/desktop/run.h"
#include "executor/entry.h"
#include "executor/sandboxer.h"

int main(int argc, char** argv) {
  quillmere::app::tune_allocator();
  // Before anything is created: every folder and file this process makes (the account file, the
  // sealed files, the secrets, the logs) is its user's alone.
  ::umask(077);
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1) {
    std::vector<std::string> rest(args.begin() + 2, args.end());
    if (args[1] == "executor") return quillmere::executor::run(rest);
    if (args[1] == "shell-exec") return quillmere::executor::shell_exec::run(rest);
  }
  quillmere::executor::seal_process_environment();
  return quillmere::program::desktop::run(std::move(args));
}
