/*
 * Turns a media source text, whether a data URL, a web address or a local path, into its bytes by
 * way of the shared reader. read_media_source maps the requested kind and the policy onto the
 * reader's options, then either moves the bytes out or passes the failure to error_text, which
 * words it by source form and failure kind. No state is kept between calls.
 */
#include "agent_media/media_source.h"

#include <chrono>

#include <fmt/format.h>

#include "media_source/source_reader.h"

namespace quillmere::agent_media {

namespace ms = media_source;
using Kind = ms::SourceFailure::Kind;

namespace {

// The name of a source in messages: a data URL by its first characters only.
std::string source_label(std::string_view source) {
  // Lengths are in bytes: a 40-byte data URL is shown as its first 32 bytes and an ellipsis, one
  // of 32 bytes or fewer in full. This keeps a payload of megabytes out of messages.
  if (source.starts_with("data:")) return std::string(source.substr(0, 32)) + (source.size() > 32 ? "…" : "");
  return std::string(source);
}

ms::Accept accept_of(MediaKind kind) {
  switch (kind) {
    case MediaKind::kReferenceImage: return ms::Accept::kPicture;
    case MediaKind::kPoolImage: return ms::Accept::kPictureOrBitmap;
    case MediaKind::kAudio: return ms::Accept::kAudio;
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets the compiler
  // warn when a new kind is not mapped.
  return ms::Accept::kPicture;
}

// The shared reader's failures in the words this module's callers and the page know.
std::string error_text(const ms::SourceFailure& f, std::string_view source, MediaKind kind, std::size_t limit) {
  // The form of the source matters because one failure kind is worded differently for each: too
  // many bytes reads as a decode, read or copy failure.
  const bool data_url = source.starts_with("data:");
  const bool web = !data_url && (source.starts_with("http://") || source.starts_with("https://"));
  switch (f.kind) {
    case Kind::kNoComma: return "Invalid data URL: no comma separator";
    case Kind::kBadBase64: return fmt::format("Base64 decode failed: {}", f.detail);
    case Kind::kTypeMismatch: return ms::describe(f, "The data URL");
    case Kind::kNotMedia:
      return fmt::format("{}: {}", kind == MediaKind::kAudio ? "Not an audio file" : "Not an image", source_label(source));
    case Kind::kTooLarge:
      if (data_url) return fmt::format("Base64 decode failed: the payload is larger than {} bytes", limit);
      if (web) return fmt::format("Read failed: the body is larger than {} bytes", limit);
      return fmt::format("Copy failed: File too large: {} ({} bytes, at most {})", source, f.size, limit);
    case Kind::kNotReadable: return fmt::format("Not readable by the agent: {}", source);
    case Kind::kNotFound: return fmt::format("Source file not found: {}", source);
    case Kind::kUnreadable: return fmt::format("Copy failed: Failed to read {}: {}", source, f.detail);
    case Kind::kNotHttps:
    // Names the address from the failure instead of the source, since a redirect can lead to
    // another address than the one given.
    case Kind::kRedirectNotHttps: return fmt::format("Download failed: only https addresses are fetched, not {}", f.detail);
    case Kind::kNoLocation: return fmt::format("Download failed: HTTP status {} without a Location", f.status);
    case Kind::kCredentials:
    case Kind::kBadAddress:
    case Kind::kTooManyRedirects:
    case Kind::kStatus:
    case Kind::kTransport: return fmt::format("Download failed: {}", ms::describe(f, source));
  }
  return ms::describe(f, source);
}

}  // namespace

Result<std::string> read_media_source(std::string_view source, MediaKind kind, const SourcePolicy& policy) {
  ms::SourceOptions options;
  options.accept = accept_of(kind);
  options.max_bytes = policy.max_bytes;
  options.readable = policy.readable;
  // Voice samples and candidates are sealed at rest; copying one between slots opens it.
  options.open_sealed = true;
  options.remote.ca_file = policy.ca_file;
  // Fixed here and not part of SourcePolicy, so callers cannot change it.
  options.timeout = std::chrono::seconds(60);
  auto media = ms::read_source(source, options);
  // The limit passed on is the one given to the reader, so the number in the message is the one
  // that was enforced.
  if (!media) return std::unexpected(error_text(media.error(), source, kind, policy.max_bytes));
  // Moves the buffer out; returning the member without the move would copy the whole payload.
  return std::move(media->bytes);
}

}  // namespace quillmere::agent_media
