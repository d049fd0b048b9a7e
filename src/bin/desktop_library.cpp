#include "bin/desktop_library.h"

#include <string>
#include <vector>

#include "program/desktop/run.h"

extern "C" __attribute__((visibility("default"))) int quillmere_desktop_run(int argc, char** argv) {
  return quillmere::program::desktop::run(std::vector<std::string>(argv, argv + argc));
}
