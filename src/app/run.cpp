/*
 * Prints a notice to stderr and returns without starting anything.
 */
#include "app/run.h"

#include <cstdio>

namespace quillmere::app {

void run() {
  std::fputs("quillmere-engine: the desktop application is not part of this build yet\n", stderr);
}

}  // namespace quillmere::app
