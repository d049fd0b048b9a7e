// The failure of a forge operation, each kind with the one text the user is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::forge_release {

struct ForgeError {
  enum class Kind {
    kNoToken,            // subject: the forge kind
    kAlreadyExists,      // url: the existing release, when the forge said it
    kRefused,            // status, detail
    kReleasesDisabled,   // url: the repository's settings page
    kMissingWriteScope,  // subject: the forge kind; detail
    kUnreadableArtifact, // subject: the artefact as named
    kOther,              // detail: the inner text
    // Found before anything was sent: the artefact (subject) is refused for the reason in detail.
    kRefusedArtifact,
    // The release (url) exists but an upload failed: `published` lists the artefacts that went up,
    // subject the one that failed, detail why.
    kPartlyPublished,
  };
  Kind kind = Kind::kOther;
  std::string subject;
  std::optional<std::string> url;
  std::uint16_t status = 0;
  std::string detail;
  std::vector<std::string> published;

  static ForgeError of(Kind kind) {
    ForgeError e;
    e.kind = kind;
    return e;
  }
  static ForgeError other(std::string text) {
    ForgeError e = of(Kind::kOther);
    e.detail = std::move(text);
    return e;
  }
  static ForgeError no_token(std::string kind) {
    ForgeError e = of(Kind::kNoToken);
    e.subject = std::move(kind);
    return e;
  }

  std::string message() const;
};

}  // namespace quillmere::forge_release
