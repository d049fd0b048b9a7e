// Access-control records over outside bytes: the binary whitelist and audit record, the token
// text and the checkpoint manifest must decode or be refused without fault, and a decoded binary
// record must encode back to the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "security/audit.h"
#include "security/checkpoint.h"
#include "security/token.h"
#include "security/whitelist.h"

using namespace quillmere::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      WireReader r(in);
      auto list = decode_whitelist(r);
      if (!list) break;
      WireWriter w;
      if (!encode_whitelist(w, *list) || w.data() != in.substr(0, r.position())) std::abort();
      break;
    }
    case 1: {
      WireReader r(in);
      auto rec = decode_audit_record(r);
      if (!rec) break;
      WireWriter w;
      if (!encode_audit_record(w, *rec) || w.data() != in.substr(0, r.position())) std::abort();
      (void)FsAuditChain::hash_of(Hash32{}, *rec);
      break;
    }
    case 2: (void)CapabilityToken::decode_cleartext(in); break;
    default: (void)parse_manifest(in); break;
  }
  return 0;
}
