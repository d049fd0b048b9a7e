// The agent files anyone with access to the data directory can edit: config.json and
// plugin_bindings.json, and the session manifests' preview snippets. A decoded record must
// survive its own write and read unchanged (unknown binding keys included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agents/binding_records.h"
#include "agents/config_records.h"
#include "agents/recent_sessions.h"
#include "agents/session_manifest.h"
#include "codec/codec.h"
#include "codec/text_reader.h"
#include "utils/session_label.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto cfg = codec::decode_text<agents::AgentConfig>(text)) {
    auto again = codec::decode_text<agents::AgentConfig>(codec::write_pretty(*cfg));
    if (!again || !(*again == *cfg)) std::abort();
  }
  if (auto b = agents::decode_bindings_text(text)) {
    auto again = agents::decode_bindings_text(codec::write_pretty(*b));
    if (!again || !(*again == *b)) std::abort();
  }
  if (auto v = codec::parse(text)) (void)agents::extract_json_snippet(*v);
  (void)utils::clean_session_label(text);
  return 0;
}
