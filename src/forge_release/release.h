// Publishing a release for a tag on a forge (GitHub, GitLab, or the Gitea family: gitea, forgejo,
// codeberg), with artefacts attached, giving the release page's address.
//
// Artefacts come only from the repository's folder: each is named inside it (links resolved),
// must be a regular file there, never inside .git or a location of secrets, and all are checked
// and opened before anything is sent, so a bad one publishes nothing. Each file is streamed from
// its open descriptor, never read whole into memory. When an upload fails after the release was
// created, the error says where the release is and which artefacts went up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forge_release/forge_error.h"
#include "nlohmann/json.hpp"

namespace quillmere::forge_release {

struct ReleaseRequest {
  std::string forge;
  std::optional<std::string> host;
  std::string owner, repo, tag, title;
  std::optional<std::string> body;
  std::vector<std::string> artifacts;
  std::optional<std::string> target_commitish;
  // The repository's folder; artefacts are named inside it.
  std::optional<std::string> workspace;
};
// From the keyed object (or the same values in an array): "missing field `owner`".
Result<ReleaseRequest> release_request_from(const nlohmann::json& value);

std::expected<std::string, ForgeError> create_release(const ReleaseRequest& req);

std::string release_url(std::string_view kind, std::string_view host, std::string_view owner, std::string_view repo);
nlohmann::ordered_json release_payload(std::string_view kind, std::string_view tag, std::string_view title,
                               std::string_view body, const std::optional<std::string>& target_commitish);
// The error of a refused creation (401, 403, 404, 409, and 422 naming an existing tag), or none.
std::optional<ForgeError> map_release_status(long status, std::string_view body);
// owner "%2F" repo: GitLab's project path.
std::string urlencode(std::string_view owner, std::string_view repo);

// An artefact checked and opened for upload: the file name sent, the descriptor, its size.
struct OpenArtifact {
  std::string named;  // as the request named it
  std::string file_name;
  int fd = -1;
  std::uint64_t size = 0;
  OpenArtifact() = default;
  OpenArtifact(OpenArtifact&& other) noexcept;
  OpenArtifact& operator=(OpenArtifact&&) = delete;
  ~OpenArtifact();
};
// Resolves `named` inside `workspace` and opens it: RefusedArtifact with the reason otherwise.
std::expected<OpenArtifact, ForgeError> open_artifact(const std::filesystem::path& workspace, std::string_view named);

}  // namespace quillmere::forge_release
