// Source images for fal: a reference read into bytes and a media type, and the upload of such
// bytes to fal's file storage, whose public address a fal model can then read.
#pragma once

#include <string>
#include <string_view>

#include "media_source/media_access.h"
#include "media_source/media_hosts.h"
#include "utils/result.h"

namespace quillmere::fal_api {

struct ImageBytes {
  std::string bytes;
  std::string media_type;
};

// By the first matching prefix (case-sensitive): "data:" (a picture of at most 20 MiB, measured
// before decoding, the payload strict standard Base64, the declared type agreeing with the
// bytes; see picture_from_data_url), "https://" (fetched once, at most 20 MiB, a picture by its
// bytes), anything else a local path the caller may read (a picture by its bytes). "http://" is
// refused. Failures: those of media_source::picture_from_data_url, "Failed to download image:
// {e}", "Failed to read {path}: {e}" and the refusals of read_local_picture.
Result<ImageBytes> resolve_image_bytes(std::string_view source, const media_source::MediaCall& call);

// Initiates an upload at the storage host (authorised by the key) and PUTs the bytes, without the
// key, to the https upload address the storage answered with. Returns the file's address.
// Failures: "Fal.ai upload initiate failed: {e}", "Failed to parse Fal.ai upload initiate
// response: {e}", "Fal.ai CDN upload PUT failed: {e}".
Result<std::string> fal_upload_to_cdn(const std::string& api_key, std::string_view bytes,
                                      const std::string& content_type, const std::string& file_name,
                                      const media_source::MediaHosts& hosts, const media_source::Remote& remote);

}  // namespace quillmere::fal_api
