// The desktop Secret Service as the OS keyring, through libsecret. An entry is one item of the
// default collection with the attributes service, username (the account), target "default" and
// application "quillmere"; it is found again by service and username. Secrets are text/plain.
//
// The keyring never shows the desktop's prompt: when the default collection is missing or locked,
// every call fails at once with a text that says so (a prompt would wait for an answer that may
// never come). Each call is answered or fails within bounded time.
#pragma once

#include "crypto/keyring.h"

namespace quillmere::crypto {

class SecretServiceKeyring : public Keyring {
 public:
  Result<std::string> get_password(std::string_view service, std::string_view account) override;
  Status set_password(std::string_view service, std::string_view account, std::string_view password) override;
  Status delete_password(std::string_view service, std::string_view account) override;
};

}  // namespace quillmere::crypto
