// Login and logout: the road from the password to an unlocked vault and back, and the queries
// about the account and the session. Error texts are English sentences.
#pragma once

#include <optional>
#include <string>


#include "utils/result.h"

namespace quillmere::user {

inline constexpr std::string_view kSavedPasswordSecret = "auth:saved_password";

struct LoginInfo {
  std::string username;
  std::string first_name;
};

struct LogoutPrefill {
  std::string username;
  std::optional<std::string> saved_password;
};

// True when the password was right and the vault now holds the derived key; false (nothing
// changed) for a wrong password. The caller emits catalog://updated after true.
Result<bool> login(const std::string& password);

// Locks the vault; returns the user name and, while stay-logged-in is on, the saved password.
Result<LogoutPrefill> logout();

Result<LoginInfo> get_login_info();
Result<bool> is_account_created();
bool is_session_unlocked();

}  // namespace quillmere::user
