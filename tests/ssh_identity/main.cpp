// Starts the tests again inside a mount namespace of their own (and a user namespace where the
// program is not root), so each case may bind its home over the passwd home without touching
// the machine's. Without unshare the program runs as it is and the cases that need it skip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (std::getenv("QM_SSH_TEST_NAMESPACE") == nullptr && std::getenv("QM_SSH_TEST_NO_NAMESPACE") == nullptr) {
    std::vector<std::string> args = {"unshare"};
    if (::geteuid() != 0) args.insert(args.end(), {"--user", "--map-root-user"});
    args.insert(args.end(), {"--mount", "--propagation", "private", "--"});
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    // Whether this machine lets the program make the namespace: unshare's options alone, with
    // `true` as the program (never this program, which would start the same test again).
    std::string probe;
    for (const std::string& a : args)
      if (a != "--") probe += a + " ";
      else break;
    const bool can = std::system((probe + "true >/dev/null 2>&1").c_str()) == 0;
    std::vector<char*> argv2;
    for (std::string& a : args) argv2.push_back(a.data());
    argv2.push_back(nullptr);
    ::setenv("QM_SSH_TEST_NAMESPACE", "1", 1);
    if (can) ::execvp("unshare", argv2.data());
    // No unshare: run here, and let the cases that need the namespace skip.
    ::unsetenv("QM_SSH_TEST_NAMESPACE");
    ::setenv("QM_SSH_TEST_NO_NAMESPACE", "1", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
