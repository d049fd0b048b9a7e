// Starts the program as if the kernel's Landlock were of a lower ABI level, so that the escape
// suites can try every level on one machine. The level is the number after the last '-' of the
// name this wrapper is started under (tests start it through links named "abi-<N>"); the
// program's children get it through their own environment, which no parent passes on. Under a
// name that begins with "nouserns-" the program also runs as on a system that forbids
// unprivileged user namespaces.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  (void)argc;
  const char* dash = std::strrchr(argv[0], '-');
  if (dash == nullptr || dash[1] == '\0') {
    std::fprintf(stderr, "landlock_level_wrapper: start me as <name>-<level>, not %s\n", argv[0]);
    return 2;
  }
  setenv("QUILLMERE_TEST_LANDLOCK_ABI", dash + 1, 1);
  const char* slash = std::strrchr(argv[0], '/');
  if (std::strncmp(slash ? slash + 1 : argv[0], "nouserns-", 9) == 0) setenv("QUILLMERE_TEST_NO_USER_NAMESPACES", "1", 1);
  argv[0] = const_cast<char*>(QM_ENGINE_PATH);
  execv(QM_ENGINE_PATH, argv);
  std::perror("landlock_level_wrapper: exec");
  return 127;
}
