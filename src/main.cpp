// quillmere-engine: the desktop application, or one of the confined child modes chosen by
// the first argument. The child modes are part of this executable; the desktop application is
// a library beside it that only the desktop mode loads (bin/desktop_library.h), so a child maps
// neither GTK nor WebKit. main sets up the allocator for every mode and does nothing else: each
// mode sets itself up. The child modes keep the file-mode mask their parent started them with;
// the desktop mode makes its own files private and hands the mask it started with to the library.
#include <dlfcn.h>
#include <sys/stat.h>

#include <ctime>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/process_memory.h"
#include "bin/desktop_library.h"
#include "executor/sandboxer.h"
#include "program/child_modes.h"

namespace {

namespace fs = std::filesystem;

// Loads the desktop library from beside this executable, or from where the install puts it.
int run_desktop(int argc, char** argv, mode_t user_file_mode_mask) {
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
    return entry(argc, argv, static_cast<unsigned>(user_file_mode_mask));
  }
  std::fprintf(stderr, "quillmere-engine: cannot load the desktop application (%s beside the program or in %s):%s\n",
               kDesktopLibraryName, kDesktopLibraryInstalledDir, errors.empty() ? " not found" : errors.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  quillmere::app::tune_allocator();
  if (auto status = quillmere::program::run_child_mode(argc, argv)) return *status;
  // Before anything is created: every folder and file this process makes (the account file, the
  // sealed files, the secrets, the logs) is its user's alone. The mask it started with is what the
  // children that write into the user's own folders get.
  const mode_t user_file_mode_mask = ::umask(077);
  // The C library's time-zone state is read once here, before any thread starts: the first
  // local-time conversion of a thread (the log's stamps) then allocates nothing, and the later
  // zone look-ups of the scheduler only re-read it under the library's own lock.
  ::tzset();
  // Before the library loads: its libraries start threads as they load.
  quillmere::executor::seal_process_environment();
  return run_desktop(argc, argv, user_file_mode_mask);
}
