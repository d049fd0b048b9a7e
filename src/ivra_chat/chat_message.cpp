/*
 * Supplies the chat time stamp and the one compiled copy of ChatMessage's codec functions.
 */
#include "ivra_chat/chat_message.h"

#include "utils/api_response.h"

namespace quillmere::ivra_chat {

std::string now_ts() { return utils::now_unix_timestamp_string().value_or("0"); }

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

// These four lines pair with the header's extern declarations; dropping one can leave its callers
// without a definition at link time.
template Result<ivra_chat::ChatMessage> decode_text<ivra_chat::ChatMessage>(std::string_view);
template Result<ivra_chat::ChatMessage> decode<ivra_chat::ChatMessage>(const Value&);
template std::string write_compact<ivra_chat::ChatMessage>(const ivra_chat::ChatMessage&);
template Value to_value<ivra_chat::ChatMessage>(const ivra_chat::ChatMessage&);

}  // namespace quillmere::codec
