// The OS keyring as the vault's key cache needs it: entries found by service and account, each
// holding one password text that comes back unchanged, also in a later process. Implementations:
// the desktop Secret Service (secret_service_keyring.h) and an in-memory keyring for tests and
// the headless command runner. The process uses default_keyring(), the Secret Service unless
// set otherwise.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "utils/result.h"

namespace quillmere::crypto {

class Keyring {
 public:
  virtual ~Keyring() = default;
  // Whether an entry for service and account can be addressed at all.
  virtual Status open_entry(std::string_view service, std::string_view account);
  // The stored text; an error when there is none or the keyring cannot be reached.
  virtual Result<std::string> get_password(std::string_view service, std::string_view account) = 0;
  // Stores the text, replacing an earlier one.
  virtual Status set_password(std::string_view service, std::string_view account, std::string_view password) = 0;
  // Deletes the entry; an error when there is none.
  virtual Status delete_password(std::string_view service, std::string_view account) = 0;
};

// A keyring in memory, shared by everything that holds it. `set_available(false)` makes every
// call fail as an unreachable keyring does.
class InMemoryKeyring : public Keyring {
 public:
  Result<std::string> get_password(std::string_view service, std::string_view account) override;
  Status set_password(std::string_view service, std::string_view account, std::string_view password) override;
  Status delete_password(std::string_view service, std::string_view account) override;

  void set_available(bool available);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

std::shared_ptr<Keyring> default_keyring();
void set_default_keyring(std::shared_ptr<Keyring> keyring);

}  // namespace quillmere::crypto
