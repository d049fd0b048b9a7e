/*
 * Publishes a release on a forge and uploads its artifacts. A JSON request becomes a
 * ReleaseRequest, and create_release then checks it, opens the artifacts, reads the token, posts
 * the release and sends the files one by one. The artifacts are opened before the token is read or
 * anything is sent, so a refused file stops the work while nothing exists on the forge. Each
 * OpenArtifact owns its descriptor until create_release returns, and the uploads only borrow it.
 * Failures travel as ForgeError, whose message() gives the user's text.
 */
#include "forge_release/release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "forge_release/forge_http.h"
#include "forge_release/tokens.h"
#include "git_credentials_store/credential_file.h"
#include "layout/data_folders.h"

namespace quillmere::forge_release {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = ForgeError::Kind;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Gives an empty string for text made only of whitespace, so the empty() checks in create_release
// also catch blank fields.
std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The first `n` characters (not bytes) of `text`.
std::string first_chars(std::string_view text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. For "né!" and n =
    // 2 the cut comes at byte 3, before "!", so the two-byte "é" stays whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

std::unexpected<ForgeError> other(std::string text) { return std::unexpected(ForgeError::other(std::move(text))); }

// Keeps the artifact's name as the user wrote it, not the resolved path, so the message matches
// the request.
std::unexpected<ForgeError> refused_artifact(std::string_view named, std::string why) {
  ForgeError e = ForgeError::of(Kind::kRefusedArtifact);
  e.subject = std::string(named);
  e.detail = std::move(why);
  return std::unexpected(std::move(e));
}

bool is_gitea_family(std::string_view kind) { return kind == "gitea" || kind == "forgejo" || kind == "codeberg"; }

// GitLab takes an access token as "Bearer", while GitHub and the Gitea family accept "token".
std::string auth_header(std::string_view kind, std::string_view token) {
  return fmt::format("{} {}", kind == "gitlab" ? "Bearer" : "token", token);
}

// `path` equals `root` or lies below it, component by component.
bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A root with a trailing slash ends in an empty component, which must not be compared with a
    // real one.
    if (r->empty()) continue;
    // Comparing whole components keeps /work/app2 out of /work/app, which a plain text prefix
    // would let in. A path shorter than the root ends first and is outside it.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A path that does not exist has no canonical form, so its cleaned-up text is used instead and it
// can still stand in a list of locations.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// The places of secrets no release may carry: the credential stores under HOME and the
// program's own data directory (its vault).
std::vector<fs::path> secret_locations() {
  static constexpr std::string_view kHomeRoots[] = {".ssh", ".gnupg", ".netrc", ".aws", ".kube", ".docker",
                                                   ".local/share/keyrings", ".git-credentials", ".config/gh",
                                                   ".password-store"};
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    for (std::string_view r : kHomeRoots) roots.push_back(canonical_or_same(fs::path(home) / r));
  if (std::optional<fs::path> data = layout::DataDir::find()) roots.push_back(canonical_or_same(*data));
  return roots;
}

std::string http_detail(long status, std::string_view body) {
  // The forge's body is cut to 300 characters so that a long error page does not fill the message.
  return fmt::format("HTTP {}: {}", status, first_chars(body, 300));
}

// "name" in a URL's query: the file name percent-encoded, so a space or "&" cannot break it.
std::string query_name(std::string_view file_name) { return git_credentials_store::percent_encode(file_name); }

// Sends prefix, file and suffix as one body, reading the file from its descriptor instead of
// loading it into memory. The descriptor still belongs to the OpenArtifact, which must outlive the
// call. Without prefix and suffix the body is the bare file, as GitHub wants it.
Status upload_stream(http_client::Request request, const OpenArtifact& file, std::string prefix = {},
                     std::string suffix = {}) {
  request.body = std::move(prefix);
  request.body_suffix = std::move(suffix);
  request.body_file = file.fd;
  request.body_file_size = file.size;
  request.idle_timeout = std::chrono::seconds(60);
  // 60 s per request would fail every large file on an ordinary link; the idle limit still ends a
  // stalled one.
  request.total_timeout = std::chrono::hours(24);
  http_client::Outcome<http_client::Response> answer = http_client::perform(request);
  if (!answer) return fail(answer.error().message);
  if (answer->status >= 400) return fail(http_detail(answer->status, answer->body));
  return {};
}

// Uploads one artifact to an existing release in the way its forge expects: GitLab in two
// requests, GitHub and the Gitea family in one. GitLab finds the release by tag, the others by id.
Status upload_one(std::string_view kind, std::string_view host, std::string_view owner, std::string_view repo,
                  std::uint64_t id, std::string_view tag, const OpenArtifact& file, const std::string& token) {
  const std::vector<std::string> secrets = {token};
  if (kind == "gitlab") {
    const std::string project = urlencode(owner, repo);
    // For ann/app, tag v1 and file "a b.zip" the path is
    // /api/v4/projects/ann%2Fapp/packages/generic/release/v1/a%20b.zip. The tag serves as the
    // package version.
    const std::string package_path = fmt::format("/api/v4/projects/{}/packages/generic/release/{}/{}", project,
                                                 query_name(tag), query_name(file.file_name));
    // The select parameter makes GitLab answer with the record of the stored file, which is needed
    // below for its name.
    http_client::Request put = forge_request("PUT", https_url(host, package_path + "?select=package_file"), secrets);
    put.headers = {{"User-Agent", std::string(kUserAgent)},
                   {"PRIVATE-TOKEN", token},
                   {"Content-Type", "application/octet-stream"}};
    put.body_file = file.fd;
    put.body_file_size = file.size;
    // Replaces the 60 seconds set by forge_request, which a large file could exceed; the idle
    // limit stays in force.
    put.total_timeout = std::chrono::hours(24);
    http_client::Outcome<http_client::Response> answer = http_client::perform(put);
    if (!answer) return fail(fmt::format("the generic package upload failed: {}", answer.error().message));
    if (answer->status >= 400)
      return fail(fmt::format("the generic package upload failed: {}", http_detail(answer->status, answer->body)));
    // The package file's own record names the file as stored; its download address is the
    // package path of that name.
    json stored = json::parse(answer->body, nullptr, false);
    if (!stored.is_object()) return fail("the package response parse failed: not a JSON object");
    // The local name is the fallback when the record holds no file_name string.
    std::string stored_name = file.file_name;
    if (auto it = stored.find("file_name"); it != stored.end() && it->is_string()) stored_name = it->get<std::string>();
    const std::string file_url =
        https_url(host, fmt::format("/api/v4/projects/{}/packages/generic/release/{}/{}", project, query_name(tag),
                                    query_name(stored_name)));
    // The package upload alone does not show on the release; this second request attaches it as a
    // link. If it fails, the stored package file stays, as nothing here removes it.
    http_client::Request link =
        forge_request("POST", https_url(host, fmt::format("/api/v4/projects/{}/releases/{}/assets/links", project,
                                                          query_name(tag))),
                      secrets);
    link.headers = {{"User-Agent", std::string(kUserAgent)}, {"PRIVATE-TOKEN", token},
                    {"Content-Type", "application/json"}};
    link.body = json{{"name", file.file_name}, {"url", file_url}, {"link_type", "package"}}.dump();
    http_client::Outcome<http_client::Response> linked = http_client::perform(link);
    if (!linked) return fail(fmt::format("the release link failed: {}", linked.error().message));
    if (linked->status >= 400)
      return fail(fmt::format("the release link failed: {}", http_detail(linked->status, linked->body)));
    return {};
  }
  // GitHub and the Gitea family share this path below different bases: GitHub has a separate
  // upload host, the Gitea family puts /api/v1 in front on its own host.
  const std::string path = fmt::format("/repos/{}/{}/releases/{}/assets?name={}", owner, repo, id,
                                       query_name(file.file_name));
  if (kind == "github") {
    http_client::Request post = forge_request("POST", https_url(kGithubUploadHost, path), secrets);
    post.headers = {{"User-Agent", std::string(kUserAgent)},
                    {"Authorization", auth_header(kind, token)},
                    {"Content-Type", "application/octet-stream"}};
    if (Status st = upload_stream(std::move(post), file); !st)
      return fail(fmt::format("the artifact upload failed: {}", st.error()));
    return {};
  }
  // The Gitea family takes the file as the "attachment" field of a multipart form.
  const std::string boundary = fmt::format("quillmere-{:016x}", static_cast<std::uint64_t>(file.size) ^ id ^ 0x9e3779b97f4a7c15ull);
  std::string safe_name = file.file_name;
  for (char& c : safe_name)
    if (c == '"' || c == '\r' || c == '\n' || c == '\\') c = '_';
  std::string prefix = fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"{}\"\r\nContent-Type: "
      "application/octet-stream\r\n\r\n",
      boundary, safe_name);
  // The line break before the closing delimiter belongs to the multipart syntax, not to the file's
  // content.
  std::string suffix = fmt::format("\r\n--{}--\r\n", boundary);
  http_client::Request post = forge_request("POST", https_url(host, "/api/v1" + path), secrets);
  post.headers = {{"User-Agent", std::string(kUserAgent)},
                  {"Authorization", auth_header(kind, token)},
                  {"Content-Type", fmt::format("multipart/form-data; boundary={}", boundary)}};
  if (Status st = upload_stream(std::move(post), file, std::move(prefix), std::move(suffix)); !st)
    return fail(fmt::format("the artifact upload failed: {}", st.error()));
  return {};
}

// kNoAnswer is kept apart from kNo so that an unreachable or unclear forge is never reported as
// having releases switched off.
enum class Probe { kYes, kNo, kNoAnswer };

// Asks the Gitea family's repository record for has_releases. No token is sent, so a repository
// that is hidden from anonymous callers ends in kNoAnswer, as does a failed request or a missing
// flag.
Probe probe_repo_has_releases(std::string_view kind, std::string_view host, std::string_view owner,
                              std::string_view repo) {
  if (!is_gitea_family(kind)) return Probe::kNoAnswer;
  http_client::Request get = forge_request("GET", https_url(host, fmt::format("/api/v1/repos/{}/{}", owner, repo)));
  get.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", "application/json"}};
  http_client::Outcome<http_client::Response> answer = http_client::perform(get);
  if (!answer || answer->status >= 400) return Probe::kNoAnswer;
  json body = json::parse(answer->body, nullptr, false);
  if (!body.is_object()) return Probe::kNoAnswer;
  auto it = body.find("has_releases");
  if (it == body.end() || !it->is_boolean()) return Probe::kNoAnswer;
  return it->get<bool>() ? Probe::kYes : Probe::kNo;
}

}  // namespace

// Takes over the descriptor and leaves -1 behind, so the moved-from object closes nothing. Without
// that, moving an artifact into the vector in create_release would close the file before its
// upload.
OpenArtifact::OpenArtifact(OpenArtifact&& other) noexcept
    : named(std::move(other.named)), file_name(std::move(other.file_name)), fd(other.fd), size(other.size) {
  other.fd = -1;
}

OpenArtifact::~OpenArtifact() {
  if (fd >= 0) ::close(fd);
}

// Reads the fields that belong to each kind, so code that creates an error must fill them:
// kPartlyPublished, for example, needs url, subject, detail and published. The switch has no
// default, and the empty text at the end serves only a value outside the enum.
std::string ForgeError::message() const {
  switch (kind) {
    case Kind::kNoToken:
      return fmt::format("No token is stored for {}. The user adds a named PAT in Settings \u2192 Forges "
                         "(or pastes one below \u2014 it goes straight to ~/.git-credentials, "
                         "git's own store). Nothing was published.",
                         subject);
    case Kind::kAlreadyExists:
      if (url)
        return fmt::format("Refused: a release for this tag already exists \u2014 {}. Link the existing release to the "
                           "user; do not retry the creation.",
                           *url);
      return "Refused: a release for this tag already exists (the forge answered 409 without its URL). Link it from "
             "the forge's releases page; do not retry the creation.";
    case Kind::kRefused:
      return fmt::format("The forge refused the release ({}). Check the owner, the repo and the token's scopes. "
                         "Detail: {}",
                         status, detail);
    case Kind::kReleasesDisabled:
      return fmt::format("The repo has releases DISABLED \u2014 the forge's releases endpoint is switched off (it "
                         "answers 404 even anonymously, before looking at any token). Enable the Releases unit in the "
                         "repo's settings: open {} \u2192 the Overview section \u2192 tick \"Enable repository "
                         "releases\" \u2192 Save, then retry the publish. Nothing was published.",
                         url.value_or(""));
    case Kind::kMissingWriteScope:
      return fmt::format("The token lacks the write scope for this action (HTTP 403). {} Nothing was published. "
                         "Detail: {}",
                         scope_renewal_guidance(subject), detail);
    case Kind::kUnreadableArtifact:
      return fmt::format("The artifact '{}' is not a readable file. The release itself was CREATED \u2014 only this "
                         "upload failed. Fix the path and re-run (an existing-tag refusal for the release is expected; "
                         "the artifact can ride a follow-up).",
                         subject);
    case Kind::kOther: return fmt::format("The release failed: {}", detail);
    case Kind::kRefusedArtifact:
      return fmt::format("The artifact '{}' was refused: {}. Nothing was published.", subject, detail);
    case Kind::kPartlyPublished: {
      std::string list;
      // Joins the names with a comma and a space, giving "a.zip, b.zip"; with no earlier upload
      // the message says "none".
      for (const std::string& p : published) list += (list.empty() ? "" : ", ") + p;
      return fmt::format("The release was published at {}, but the upload of '{}' failed: {}. Uploaded before it: "
                         "{}. Do not create the release again; attach the missing artifacts on the forge's release "
                         "page.",
                         url.value_or(""), subject, detail, list.empty() ? "none" : list);
    }
  }
  return {};
}

// Accepts the request as an object by key or as an array by position. Unknown keys and surplus
// elements are ignored. The first bad or missing field ends the parse, and the half-filled request
// is dropped.
Result<ReleaseRequest> release_request_from(const json& value) {
  // The order here is also the order of the array form, of kRequired and of the case numbers in
  // member, so a new field must be added to all of them at the same index.
  static constexpr const char* kKeys[] = {"forge", "host", "owner", "repo", "tag", "title",
                                          "body",  "artifacts", "target_commitish", "workspace"};
  constexpr bool kRequired[] = {true, false, true, true, true, true, false, false, false, false};
  ReleaseRequest req;
  auto text = [](const json& v, std::string& out, const char* key) -> Status {
    if (!v.is_string()) return fail(fmt::format("invalid type for `{}`: expected a string", key));
    out = v.get<std::string>();
    return {};
  };
  auto optional_text = [&](const json& v, std::optional<std::string>& out, const char* key) -> Status {
    // Null means the same as a missing field and leaves the optional unset. An empty string is
    // kept as a given value.
    if (v.is_null()) return {};
    out.emplace();
    return text(v, *out, key);
  };
  auto member = [&](size_t i, const json& v) -> Status {
    switch (i) {
      case 0: return text(v, req.forge, kKeys[i]);
      case 1: return optional_text(v, req.host, kKeys[i]);
      case 2: return text(v, req.owner, kKeys[i]);
      case 3: return text(v, req.repo, kKeys[i]);
      case 4: return text(v, req.tag, kKeys[i]);
      case 5: return text(v, req.title, kKeys[i]);
      case 6: return optional_text(v, req.body, kKeys[i]);
      case 7:
        if (v.is_null()) return {};
        if (!v.is_array()) return fail("invalid type for `artifacts`: expected a list of strings");
        for (const json& a : v) {
          if (!a.is_string()) return fail("invalid type for `artifacts`: expected a list of strings");
          req.artifacts.push_back(a.get<std::string>());
        }
        return {};
      case 8: return optional_text(v, req.target_commitish, kKeys[i]);
      default: return optional_text(v, req.workspace, kKeys[i]);
    }
  };
  // ["github", null, "ann", "app", "v1", "First"] is complete: host is null and the four optional
  // fields after title are simply left out.
  if (value.is_array()) {
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      if (i >= value.size()) {
        if (kRequired[i]) return fail(fmt::format("missing field `{}`", kKeys[i]));
        continue;
      }
      if (Status st = member(i, value[i]); !st) return fail(st.error());
    }
    return req;
  }
  if (!value.is_object()) return fail("invalid type: expected an object");
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    auto it = value.find(kKeys[i]);
    if (it == value.end()) {
      if (kRequired[i]) return fail(fmt::format("missing field `{}`", kKeys[i]));
      continue;
    }
    if (Status st = member(i, *it); !st) return fail(st.error());
  }
  return req;
}

// GitLab takes the project as a single path segment, so the slash between owner and repo must be
// encoded: ann and app give ann%2Fapp.
std::string urlencode(std::string_view owner, std::string_view repo) { return fmt::format("{}%2F{}", owner, repo); }

std::string release_url(std::string_view kind, std::string_view host, std::string_view owner, std::string_view repo) {
  // GitHub requests go to its public API host whatever host was passed in; the other kinds use the
  // given host.
  if (kind == "github") return https_url(*default_host("github"), fmt::format("/repos/{}/{}/releases", owner, repo));
  if (kind == "gitlab") return https_url(host, fmt::format("/api/v4/projects/{}/releases", urlencode(owner, repo)));
  return https_url(host, fmt::format("/api/v1/repos/{}/{}/releases", owner, repo));
}

nlohmann::ordered_json release_payload(std::string_view kind, std::string_view tag, std::string_view title, std::string_view body,
                     const std::optional<std::string>& target_commitish) {
  nlohmann::ordered_json out;
  out["tag_name"] = tag;
  out["name"] = title;
  if (kind == "gitlab") {
    // GitLab calls the release text "description". The early return also means that
    // target_commitish is not sent to GitLab.
    out["description"] = body;
    return out;
  }
  out["body"] = body;
  if (kind == "github") {
    out["draft"] = false;
    out["prerelease"] = false;
  }
  // Left out when unset, so that the forge picks its own default for the commit to tag.
  if (target_commitish) out["target_commitish"] = *target_commitish;
  return out;
}

// Sorts a failed creation by status: 401, 403 and 404 are refusals, 409 is an existing release,
// and 422 is one only when the body says so. Otherwise the result is nullopt and create_release
// reports the plain HTTP detail.
std::optional<ForgeError> map_release_status(long status, std::string_view body) {
  const std::string detail = first_chars(body, 300);
  if (status == 401 || status == 403 || status == 404) {
    ForgeError refused = ForgeError::of(Kind::kRefused);
    refused.status = static_cast<std::uint16_t>(status);
    refused.detail = detail;
    return refused;
  }
  // Parsing without exceptions gives a discarded value for text that is not JSON; is_object() is
  // then false and the text search below still works.
  json doc = json::parse(body, nullptr, false);
  if (status == 422) {
    // The validation answer of an existing tag: {"errors": [{"code": "already_exists", "field": "tag_name"}]}.
    if (doc.is_object()) {
      if (auto errors = doc.find("errors"); errors != doc.end() && errors->is_array()) {
        for (const json& e : *errors) {
          // Both values must stand in the same entry. A missing key yields null, which equals
          // neither string, so other validation failures fall through to nullopt.
          if (e.is_object() && e.value("code", json()) == "already_exists" && e.value("field", json()) == "tag_name")
            return ForgeError::of(Kind::kAlreadyExists);
        }
      }
    }
    return std::nullopt;
  }
  if (status != 409) return std::nullopt;
  ForgeError exists = ForgeError::of(Kind::kAlreadyExists);
  if (doc.is_object()) {
    if (auto it = doc.find("url"); it != doc.end() && it->is_string()) {
      exists.url = it->get<std::string>();
      return exists;
    }
  }
  std::string_view rest = body;
  while (!rest.empty()) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    if (rest.substr(0, end).starts_with("https://")) {
      exists.url = std::string(rest.substr(0, end));
      break;
    }
    // Drops the word just examined. It has at least one character unless rest is already empty, so
    // the loop always ends.
    rest.remove_prefix(end);
  }
  return exists;
}

// Resolves the name, checks where it really lies and only then opens it. Absolute names are
// allowed if they end up inside the workspace. The result holds an open descriptor, so later steps
// work on this file and not on whatever the path names by then.
std::expected<OpenArtifact, ForgeError> open_artifact(const fs::path& workspace, std::string_view named) {
  std::error_code ec;
  const fs::path root = fs::canonical(workspace, ec);
  if (ec || !fs::is_directory(root)) return refused_artifact(named, "the repository's folder cannot be opened");
  fs::path given(named);
  const fs::path joined = given.is_absolute() ? given : root / given;
  // Symlinks and ".." are resolved before the checks. In workspace /w/app the name "../x" becomes
  // /w/x and is refused, and so is a link inside the folder that leads out of it.
  const fs::path real = fs::canonical(joined, ec);
  if (ec) return refused_artifact(named, "it does not exist");
  if (!within(real, root) || real == root) return refused_artifact(named, "it lies outside the repository's folder");
  if (within(real, root / ".git")) return refused_artifact(named, "it lies inside the repository's .git folder");
  // Being inside the workspace is not enough, because the workspace can itself lie in, or contain,
  // one of these places.
  for (const fs::path& secret : secret_locations())
    if (within(real, secret)) return refused_artifact(named, "it lies in a location of secrets");
  OpenArtifact out;
  out.named = std::string(named);
  // The path is already resolved, so its last component should be no link; O_NOFOLLOW makes the
  // open fail if one has been put there since. O_CLOEXEC keeps the descriptor out of programs
  // started later.
  out.fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (out.fd < 0) return refused_artifact(named, fmt::format("it cannot be opened: {}", std::strerror(errno)));
  struct stat st {};
  // Type and size are read from the descriptor, so they describe the opened file. A directory can
  // be opened for reading and is refused here; returning destroys out, which closes the
  // descriptor.
  if (::fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) return refused_artifact(named, "it is not a regular file");
  out.size = static_cast<std::uint64_t>(st.st_size);
  // The upload name comes from the name as given, so a link latest.zip to build-7.zip is published
  // as latest.zip.
  out.file_name = given.filename().empty() ? "artifact.bin" : given.filename().string();
  return out;
}

// Returns the address of the release page once the release and all its artifacts are up. Up to the
// POST a failure leaves the forge unchanged; after it, a failed upload is reported as
// kPartlyPublished because the release exists by then.
std::expected<std::string, ForgeError> create_release(const ReleaseRequest& req) {
  const std::string& kind = req.forge;
  if (!is_supported_forge(kind)) return other(fmt::format("unsupported forge: {}", kind));
  const std::string owner = trim(req.owner), repo = trim(req.repo), tag = trim(req.tag), title = trim(req.title);
  // The title is not required and may be empty.
  if (owner.empty() || repo.empty() || tag.empty()) return other("the owner, the repo and the tag are all required");
  std::string host = req.host ? trim(*req.host) : std::string();
  // A blank host counts as none. Gitea and Forgejo have no default host, so for them it is an
  // error.
  if (host.empty()) {
    std::optional<std::string> d = default_host(kind);
    if (!d) return other(fmt::format("{} requires an explicit host (self-hosted instance)", kind));
    host = *d;
  }
  std::vector<OpenArtifact> files;
  if (!req.artifacts.empty()) {
    const std::string workspace = req.workspace ? trim(*req.workspace) : std::string();
    if (workspace.empty())
      return refused_artifact(req.artifacts.front(), "artifacts come only from the repository's folder, and none was named");
    for (const std::string& named : req.artifacts) {
      auto opened = open_artifact(workspace, named);
      if (!opened) return std::unexpected(opened.error());
      files.push_back(std::move(*opened));
    }
  }
  // The token is looked up by kind and host, so the host must be settled first.
  auto token = read_forge_token(kind, host);
  if (!token) return std::unexpected(token.error());
  const std::vector<std::string> secrets = {*token};

  http_client::Request post = forge_request("POST", release_url(kind, host, owner, repo), secrets);
  post.headers = {{"User-Agent", std::string(kUserAgent)},
                  {"Authorization", auth_header(kind, *token)},
                  {"Accept", "application/json"},
                  {"Content-Type", "application/json"}};
  post.body = release_payload(kind, tag, title, req.body.value_or(""), req.target_commitish).dump();
  http_client::Outcome<http_client::Response> answer = http_client::perform(post);
  if (!answer) return other(fmt::format("the release request failed: {}", answer.error().message));
  if (answer->status >= 400) {
    std::optional<ForgeError> mapped = map_release_status(answer->status, answer->body);
    if (!mapped) return other(http_detail(answer->status, answer->body));
    if (mapped->kind == Kind::kRefused) {
      // A 403 gets its own kind so that the message can explain how to renew the token's scope;
      // the subject must be the forge kind for that text.
      if (mapped->status == 403) {
        ForgeError scope = ForgeError::of(Kind::kMissingWriteScope);
        scope.subject = kind;
        scope.detail = mapped->detail;
        return std::unexpected(std::move(scope));
      }
      // A 404 can mean a wrong name, a hidden repository or releases that are switched off. Only a
      // clear kNo from the probe selects the last; kYes and kNoAnswer keep the plain refusal.
      if (mapped->status == 404 && probe_repo_has_releases(kind, host, owner, repo) == Probe::kNo) {
        ForgeError disabled = ForgeError::of(Kind::kReleasesDisabled);
        disabled.url = fmt::format("https://{}/{}/{}/settings/units", host, owner, repo);
        return std::unexpected(std::move(disabled));
      }
    }
    return std::unexpected(*mapped);
  }
  json created = json::parse(answer->body, nullptr, false);
  if (created.is_discarded()) return other("the release response parse failed: the answer is not JSON");
  // The id stays 0 when the answer has none. GitLab uploads do not use it, as they go by tag.
  std::uint64_t id = 0;
  std::optional<std::string> page;
  if (created.is_object()) {
    if (auto it = created.find("id"); it != created.end() && it->is_number_unsigned()) id = it->get<std::uint64_t>();
    // GitLab gives the page under _links.self, the other forges under html_url.
    if (kind == "gitlab") {
      if (auto links = created.find("_links"); links != created.end() && links->is_object())
        if (auto self = links->find("self"); self != links->end() && self->is_string()) page = self->get<std::string>();
    } else if (auto it = created.find("html_url"); it != created.end() && it->is_string()) {
      page = it->get<std::string>();
    }
  }
  if (!page) {
    if (kind == "github") page = fmt::format("https://{}/{}/{}/releases/tag/{}", kGithubWebHost, owner, repo, tag);
    else if (kind == "gitlab") page = fmt::format("https://{}/{}/{}/-/releases/{}", host, owner, repo, tag);
    else page = fmt::format("https://{}/{}/{}/releases/tag/{}", host, owner, repo, tag);
  }
  std::vector<std::string> published;
  // Uploads run in the order of the request and stop at the first failure. If the second of three
  // fails, published holds the first, subject is the second, and the third is not tried.
  for (const OpenArtifact& file : files) {
    if (Status st = upload_one(kind, host, owner, repo, id, tag, file, *token); !st) {
      ForgeError partly = ForgeError::of(Kind::kPartlyPublished);
      partly.subject = file.named;
      partly.url = page;
      partly.detail = st.error();
      partly.published = published;
      return std::unexpected(std::move(partly));
    }
    published.push_back(file.named);
  }
  return *page;
}

}  // namespace quillmere::forge_release
