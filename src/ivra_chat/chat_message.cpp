#include "ivra_chat/chat_message.h"

namespace quillmere::codec {

template Result<ivra_chat::ChatMessage> decode_text<ivra_chat::ChatMessage>(std::string_view);
template Result<ivra_chat::ChatMessage> decode<ivra_chat::ChatMessage>(const Value&);
template std::string write_compact<ivra_chat::ChatMessage>(const ivra_chat::ChatMessage&);
template Value to_value<ivra_chat::ChatMessage>(const ivra_chat::ChatMessage&);

}  // namespace quillmere::codec
