// The one reader of media sources: a text that names media an agent, a page or a provider hands
// us, in one of three forms tested in this order (prefixes compared case-sensitively):
//   "data:..."              a data URL: its decoded size capped before anything is decoded (from
//                           the Base64 length), its declared media type checked against the bytes;
//   "http://" / "https://"  one GET per hop, https only, to public addresses only (checked where
//                           each connection is opened), every redirect hop checked again before
//                           it is followed, at most kMaxRedirects;
//   anything else           a local regular file; for an agent's call only one its session's
//                           whitelist lets it read, judged with the links of the path resolved.
// Every form is held to the caller's size limit, and the bytes must be media the caller takes:
// a name or a declared media type proves nothing.
//
// Failures come back as a kind with their details, so that each caller words them as its users
// and tests know them; describe() gives a plain wording.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "http_client/http_client.h"
#include "media_source/media_access.h"
#include "media_source/media_bytes.h"
#include "security/whitelist.h"

namespace quillmere::media_source {

struct SourceFailure {
  enum class Kind {
    // data URLs
    kNoComma,       // no ',' after the header
    kBadBase64,     // detail: the decoder's text
    kTypeMismatch,  // declared and actual: the declared type is not what the bytes are
    // local files
    kNotReadable,  // outside what the caller's whitelist lets it read
    kNotFound,     // nothing at the path (detail: the system's text)
    kUnreadable,   // open or read failed, not a regular file, a sealed file not opened (detail)
    // web addresses
    kNotHttps,          // the address is not https (detail: its scheme)
    kRedirectNotHttps,  // a redirect led to another scheme (detail: that scheme)
    kCredentials,       // user name or password in the address
    kBadAddress,        // malformed host or port, or an unusable redirect (detail)
    kNoLocation,        // a 3xx without a Location (status)
    kTooManyRedirects,
    kStatus,     // an answer of 400 and above, or below 200 (status)
    kTransport,  // the HTTP client's failure, a refused non-public address included (detail)
    // any form
    kTooLarge,  // more than the limit (limit; detail: the HTTP client's text for a web body)
    kNotMedia,  // not media the caller takes
  };
  Kind kind = Kind::kTransport;
  std::string detail{};
  long status = 0;
  std::size_t limit = 0;
  std::uint64_t size = 0;  // a local file's size when it is known to be too large
  std::string declared{};
  std::string actual{};
  Accept accept = Accept::kPicture;  // kNotMedia: what the caller takes
};

template <class T>
using SourceResult = std::expected<T, SourceFailure>;

struct SourceOptions {
  Accept accept = Accept::kPicture;
  std::size_t max_bytes = kMaxSourceBytes;
  // An agent's call: local paths only where this whitelist grants reading. None for the page's
  // own calls (the user picked the file).
  const security::Whitelist* readable = nullptr;
  // Open a file sealed under the vault (the user's own media, such as voice samples).
  bool open_sealed = false;
  Remote remote;
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct SourceMedia {
  std::string bytes;
  std::string media_type;  // from the bytes
};

// The bytes behind a source in any of the three forms, checked as above.
SourceResult<SourceMedia> read_source(std::string_view source, const SourceOptions& options);

// A data URL ("data:<type>[;...],<payload>"): the payload is strict standard Base64 (the
// ";base64" marker is not required), measured before it is decoded; the bytes must be media the
// caller takes (kNotMedia, an empty payload included) and the declared type must agree with
// them (kTypeMismatch; no declared type claims nothing).
SourceResult<SourceMedia> decode_data_url(std::string_view url, Accept accept, std::size_t max_bytes);

// A data URL picture for a provider's request: decode_data_url with kPicture and
// kMaxSourceBytes. Failures: "Invalid data URL: no comma", "Base64 decode failed: {e}", and
// describe()'s texts for "The data URL" ("... is larger than 20 MiB", "... is not a picture:
// ...", "... declares {type} but holds {type}").
Result<SourceMedia> picture_from_data_url(std::string_view url);

// A local file's bytes, at most options.max_bytes, judged against options.readable and opened
// when sealed if options.open_sealed; not checked for media.
SourceResult<std::string> read_local_file(std::string_view path, const SourceOptions& options);

// Under the desktop end-to-end driver only: the CA file that fetch_public_https trusts for a call
// that names none (the road's loopback file host). Never set otherwise.
void trust_ca_file_for_tests(std::optional<std::string> ca_file);

// One GET of an https address through the guarded fetch (public addresses only), following up
// to kMaxRedirects redirects by hand so each hop's scheme is checked before it is connected to;
// the whole exchange within `timeout`, the body at most `max_bytes`.
SourceResult<http_client::Response> fetch_public_https(const std::string& url, std::chrono::milliseconds timeout,
                                                       std::size_t max_bytes, const Remote& remote);

// A plain wording of a failure; `what` names the source ("The data URL", a path, an address).
std::string describe(const SourceFailure& failure, std::string_view what);

// "20 MiB" for whole mebibytes, else "{n} bytes".
std::string size_text(std::size_t bytes);

}  // namespace quillmere::media_source
