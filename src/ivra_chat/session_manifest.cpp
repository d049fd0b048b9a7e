/*
 * Instantiates the text decoder and the pretty writer for SessionManifest, so other translation
 * units can link to them.
 */
#include "ivra_chat/session_manifest.h"

#include "codec/codec.h"

namespace quillmere::codec {

template Result<ivra_chat::SessionManifest> decode_text<ivra_chat::SessionManifest>(std::string_view);
template std::string write_pretty<ivra_chat::SessionManifest>(const ivra_chat::SessionManifest&);

}  // namespace quillmere::codec
