// Fuzzes the strict text reader and the record decoders built on it.
//
// Checks: nothing crashes; the reader accepts exactly the texts a plain JSON parser accepts,
// except that it refuses nesting beyond its limit, a leading byte-order mark and NUL bytes (the
// plain parser skips the one and stops at the other); what it accepts writes back (compact and pretty) to text that reads to the same
// tree; the input held as one string (any bytes) writes as text that reads back; a message, usage,
// transcript entry or session manifest that decodes writes back to text that decodes to the same
// record; each request record decodes from the parsed value exactly when it decodes from the text
// (the text reader refusing only repeated keys more), to the same record, and writes back to a
// text that reads to it again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/session_manifest.h"
#include "codec/codec.h"
#include "ivra_chat/card_update_requests.h"
#include "ivra_chat/chat_message.h"
#include "ivra_chat/management_requests.h"
#include "ivra_chat/persist_requests.h"
#include "ivra_chat/reading_requests.h"
#include "ivra_chat/send_requests.h"

namespace {

using namespace quillmere;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "codec fuzz check failed: %s\n", what);
    std::abort();
  }
}

template <class T>
void check_record(std::string_view text) {
  auto first = codec::decode_text<T>(text);
  if (!first) return;
  const std::string written = codec::write_compact(*first);
  auto again = codec::decode_text<T>(written);
  check(again.has_value(), "written record reads back");
  check(*again == *first, "written record reads back equal");
  check(codec::write_compact(*again) == written, "record writes stably");
  auto from_value = codec::decode<T>(codec::to_value(*first));
  check(from_value.has_value() && *from_value == *first, "value form reads back equal");
}

// A request read from the parsed value (its form as a command argument) and from the text agree.
template <class T>
void check_request(std::string_view text, const codec::Value* value) {
  auto from_text = codec::decode_text<T>(text);
  if (value) {
    auto from_value = codec::decode<T>(*value);
    if (from_text) check(from_value.has_value() && *from_value == *from_text, "request reads from value as from text");
    if (from_value) {
      auto again = codec::decode_text<T>(codec::write_compact(*from_value));
      check(again.has_value() && *again == *from_value, "written request reads back equal");
    }
  } else {
    check(!from_text, "request read from text that is no JSON value");
  }
}

template <class... T>
void check_requests(std::string_view text, const codec::Value* value) {
  (check_request<T>(text, value), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = codec::parse(text);
  const bool plain = nlohmann::json::accept(text);
  // The plain parser takes a NUL byte for the end of its input; JSON allows none anywhere.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  if (value) {
    check(plain && !has_nul, "accepted text is JSON");
    auto compact = codec::parse(codec::write_compact(*value));
    check(compact.has_value() && *compact == *value, "compact form reads back equal");
    auto pretty = codec::parse(codec::write_pretty(*value));
    check(pretty.has_value() && *pretty == *value, "pretty form reads back equal");
    (void)codec::decode<ivra_chat::ChatMessage>(*value);
    (void)codec::decode<ivra_chat::TranscriptEntry>(*value);
  } else if (plain) {
    const bool bom = text.starts_with("\xef\xbb\xbf");
    check(bom || has_nul || value.error().starts_with("recursion limit exceeded"),
          "JSON text refused only for depth");
  }
  // Any bytes held as a string write as JSON text that reads back.
  auto held = codec::parse(codec::write_compact(codec::Value(text)));
  check(held.has_value() && held->is_string(), "written bytes read back as a string");
  check_record<ivra_chat::ChatMessage>(text);
  check_record<ivra_chat::TokenUsage>(text);
  check_record<ivra_chat::TranscriptEntry>(text);
  check_record<agents::SessionManifest>(text);
  using namespace ivra_chat;
  const codec::Value* parsed = value ? &*value : nullptr;
  check_requests<SendChatMessageRequest, SendToolUseChatRequest, PersistUserMessageRequest,
                 PersistAssistantMessageRequest, PersistSystemMessageRequest, SaveGeneratedFilesRequest,
                 AttachAgentAudioRequest, UpdateMessageAskUserRequest, UpdateMessageContentRequest,
                 UpdateMessageGeneratedFilesRequest, LoadChatSessionRequest, ReadSessionHandoffRequest,
                 LoadChatSessionPageRequest, EnsureChatSessionRequest, ArchiveSessionRequest,
                 SetSessionElevatedAccessRequest, SaveSessionSettingsRequest, CompactSessionRequest>(text, parsed);
  return 0;
}
