// The account's readers of outside bytes: the stored user configuration (a file anyone with
// access to the data directory can edit), the interface's records, and data URLs from the page.
// A decoded configuration must survive its own write and read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/codec.h"
#include "user/data_url.h"
#include "user/records.h"
#include "user/user_config.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = user::parse_user_config(text)) {
    auto again = user::parse_user_config(user::serialize_user_config(*config));
    if (!again || !(*again == *config)) std::abort();
  }
  (void)codec::decode_text<user::ListEntityChildrenRequest>(text);
  (void)codec::decode_text<user::CompleteOnboardingInput>(text);
  (void)codec::decode_text<std::vector<user::FileAssociation>>(text);
  if (auto decoded = user::decode_data_url_to_bytes(text)) {
    if (decoded->bytes.size() > user::kMaxDataUrlBytes) std::abort();
  }
  return 0;
}
