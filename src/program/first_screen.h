// The screen the main window opens on, when the account's state on disk says already which one it
// is: the page is then served with it as markup, painted before any of the page's scripts run
// (the script takes it over and still asks, see the page's flow.js). The same questions the page
// asks through its commands, answered from the same records.
#pragma once

#include <optional>
#include <string>

namespace quillmere::program {

struct StartScreen {
  std::string screen;    // "first-run" | "lock"
  std::string language;  // the account's interface language as the page reads it
  std::string name;      // whom the lock screen greets: the first name, else the user name
};

// First run: a data directory without an account. The lock screen: an account whose vault is
// locked and stays locked until the password is given (no "stay logged in" key to try, no
// resumed onboarding the boot unlocks). Nothing otherwise (the page decides by itself then).
// Reads only what the boot's steps up to the data directory's claim have set up.
std::optional<StartScreen> screen_known_at_start();

}  // namespace quillmere::program
