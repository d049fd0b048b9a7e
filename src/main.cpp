// quillmere-engine: the desktop application, or one of the confined child modes chosen by
// the first argument. The child modes are part of this executable; the desktop application is
// a library beside it that only the desktop mode loads (bin/desktop_library.h), so a child maps
// neither GTK nor WebKit. main sets up the allocator for every mode and does nothing else: each
// mode sets itself up.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/process_memory.h"
#include "bin/desktop_library.h"
#include "executor/entry.h"
#include "executor/sandboxer.h"
#include "typst_pdf/engine_child.h"

namespace {

namespace fs = std::filesystem;

// Loads the desktop library from beside this executable, or from where the install puts it.
int run_desktop(int argc, char** argv) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "quillmere-engine: cannot find its own executable: %s\n", ec.message().c_str());
    return 1;
  }
  std::string errors;
  for (const fs::path& candidate :
       {exe.parent_path() / kDesktopLibraryName, exe.parent_path() / kDesktopLibraryInstalledDir / kDesktopLibraryName}) {
    if (!fs::exists(candidate, ec)) continue;
    void* library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      errors += std::string(" ") + ::dlerror();
      continue;
    }
    auto entry = reinterpret_cast<QuillmereDesktopRun>(::dlsym(library, kDesktopEntryName));
    if (entry == nullptr) {
      std::fprintf(stderr, "quillmere-engine: %s has no entry %s\n", candidate.c_str(), kDesktopEntryName);
      return 1;
    }
    // The library stays loaded until the process ends: its threads and handlers may run until then.
    return entry(argc, argv);
  }
  std::fprintf(stderr, "quillmere-engine: cannot load the desktop application (%s beside the program or in %s):%s\n",
               kDesktopLibraryName, kDesktopLibraryInstalledDir, errors.empty() ? " not found" : errors.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  quillmere::app::tune_allocator();
  // Before anything is created: every folder and file this process makes (the account file, the
  // sealed files, the secrets, the logs) is its user's alone.
  ::umask(077);
  if (argc > 1) {
    std::vector<std::string> rest(argv + 2, argv + argc);
    const std::string mode = argv[1];
    if (mode == "executor") return quillmere::executor::run(rest);
    if (mode == "shell-exec") return quillmere::executor::shell_exec::run(rest);
    if (mode == quillmere::typst_pdf::kEngineChildMode) return quillmere::typst_pdf::run_engine_child(rest);
  }
  // Before the library loads: its libraries start threads as they load.
  quillmere::executor::seal_process_environment();
  return run_desktop(argc, argv);
}
