#include "agents/session_manifest.h"

#include "codec/codec.h"

namespace quillmere::codec {

template Result<agents::SessionManifest> decode_text<agents::SessionManifest>(std::string_view);
template std::string write_pretty<agents::SessionManifest>(const agents::SessionManifest&);

}  // namespace quillmere::codec
