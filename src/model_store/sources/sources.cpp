/*
 * Turns repo ids, file paths and search words into registry addresses, fetches the answers, and
 * maps each registry's JSON to shared card, file and summary types. Ids and paths are checked
 * before a base address is looked up, so bad input is reported first. The mappers do no network
 * work: they take a body such as fetch_json returns, fail when its outer shape is wrong, and skip
 * single entries that lack a name. No state is kept between calls; the base addresses come through
 * the caller's BaseOf.
 */
#include "model_store/sources/sources.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "model_store_core/sources/endpoints.h"
#include "utils/utf8.h"

namespace quillmere::model_store::sources {

namespace {

using nlohmann::json;

// The result is a view into the argument, so it must not outlive the text it was cut from.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Finds text that would change the address it is put into: ".." climbs a folder, "://" brings a
// scheme and host, and '?' starts a query. The test is on the bare characters, so a name such as
// "v1..2" is refused too.
bool reshapes_address(std::string_view s) {
  return s.find("..") != std::string_view::npos || s.find("://") != std::string_view::npos ||
         s.find('?') != std::string_view::npos;
}

// Gives none for a value that is not an object, a missing key or a value that is not a string, so
// the mappers can pass array elements and nested values without checking them first.
std::optional<std::string> text_at(const json& j, std::string_view key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Zero stands for an unknown size as well as a real 0: a missing key, a negative number, a
// fraction and a quoted number all give it.
std::uint64_t size_at(const json& j, std::string_view key) {
  if (!j.is_object()) return 0;
  auto it = j.find(key);
  if (it == j.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// Without a slash, find gives npos and substr takes the whole text: "org/model" gives "org", and
// "model" gives "model".
std::string author_of(std::string_view id) { return std::string(id.substr(0, id.find('/'))); }

std::optional<std::string> license_tag(const json& j) {
  if (!j.is_object() || !j.contains("tags") || !j["tags"].is_array()) return std::nullopt;
  // The prefix is 8 characters long, so "license:mit" gives "mit". The first matching tag decides.
  for (const auto& tag : j["tags"])
    if (tag.is_string() && tag.get<std::string>().starts_with("license:")) return tag.get<std::string>().substr(8);
  return std::nullopt;
}

Result<json> parse(std::string_view body, std::string_view what) {
  // The parser throws on malformed text. Catching it here lets the mappers report bad JSON as a
  // failed Result, with the payload's name in front.
  try {
    return json::parse(body);
  } catch (const std::exception& e) {
    return fail(fmt::format("{} parse failed: {}", what, e.what()));
  }
}

std::optional<ModelType> type_of(const json& j, std::string_view key) {
  auto tag = text_at(j, key);
  return tag ? model_type_from_pipeline_tag(*tag) : std::nullopt;
}

}  // namespace

BaseOf bases_in(const layout::DataDir& data_dir) {
  // The data folder is captured by value, so the function can be kept after the caller's reference
  // has gone. The address is looked up at each call, not once when the function is made.
  return [data_dir](std::string_view kind) { return endpoint_base_in(data_dir, kind); };
}

std::optional<ModelType> model_type_from_pipeline_tag(std::string_view tag) {
  if (tag == "text-generation") return ModelType::Chat;
  if (tag == "text-to-speech") return ModelType::Tts;
  if (tag == "automatic-speech-recognition") return ModelType::Asr;
  if (tag == "feature-extraction" || tag == "sentence-similarity") return ModelType::Embedding;
  // A tag outside this table gives none, so the type stays open instead of being guessed.
  return std::nullopt;
}

// Trims the text, then takes "owner/name", or a bare name when allow_single is set; that flag
// permits a bare name but does not demand one. " org/model " becomes "org/model", while "org/",
// "/model" and "a/b/c" are refused.
Result<std::string> clean_repo(std::string_view repo, bool allow_single) {
  const std::string_view t = trim(repo);
  const auto refused = [] { return fail("model_store: invalid repo id"); };
  if (t.empty() || reshapes_address(t)) return refused();
  const auto slash = t.find('/');
  if (slash == std::string_view::npos) {
    if (!allow_single) return refused();
  } else {
    std::string_view owner = t.substr(0, slash), name = t.substr(slash + 1);
    if (owner.empty() || name.empty() || name.find('/') != std::string_view::npos) return refused();
  }
  // Characters that would end the path or start a query or fragment never belong in an id.
  for (char c : t)
    if (c == '#' || c == '%' || c == '\\' || std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20)
      return refused();
  return std::string(t);
}

// Slashes inside the path are allowed, unlike in a repo name, because files lie in subfolders and
// GitHub paths have the form tag/asset. Only a leading slash is refused.
Result<std::string> clean_file(std::string_view file) {
  const std::string_view t = trim(file);
  if (t.empty() || t.front() == '/' || reshapes_address(t) || t.find('#') != std::string_view::npos)
    return fail("model_store: invalid file path");
  return std::string(t);
}

// Works byte by byte, so a character of several UTF-8 bytes gives several escapes: a space becomes
// %20 and é becomes %C3%A9. '/' and '&' are escaped too, which suits a query value but not a whole
// path.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// There are three outcomes: an address; success without an address, when the query is blank, holds
// a '?' or the source has no search here; and a failure, when the base address cannot be had.
Result<std::optional<std::string>> search_url(const BaseOf& base, Source source, std::string_view query) {
  const std::string_view q = trim(query);
  if (q.empty() || q.find('?') != std::string_view::npos) return std::optional<std::string>{};
  const std::string encoded = percent_encode(q);
  if (source == Source::HuggingFace) {
    auto b = base(kHubKind);
    if (!b) return fail(b.error());
    return std::optional<std::string>(fmt::format("{}/api/models?search={}&limit=24", *b, encoded));
  }
  if (source == Source::GitHub) {
    auto b = base(kGithubApiKind);
    if (!b) return fail(b.error());
    return std::optional<std::string>(fmt::format("{}/search/repositories?q={}&per_page=24", *b, encoded));
  }
  return std::optional<std::string>{};
}

Result<std::string> card_url(const BaseOf& base, Source source, std::string_view repo) {
  auto id = clean_repo(repo, source == Source::OllamaLibrary);
  if (!id) return fail(id.error());
  switch (source) {
    case Source::HuggingFace: {
      auto b = base(kHubKind);
      if (!b) return fail(b.error());
      return fmt::format("{}/api/models/{}", *b, *id);
    }
    case Source::GitHub: {
      auto b = base(kGithubApiKind);
      if (!b) return fail(b.error());
      return fmt::format("{}/repos/{}/releases/latest", *b, *id);
    }
    case Source::OllamaLibrary: {
      auto b = base(kOllamaLibraryKind);
      if (!b) return fail(b.error());
      return fmt::format("{}/library/{}/tags/api", *b, *id);
    }
    case Source::ModelScope: {
      auto b = base(kModelScopeKind);
      if (!b) return fail(b.error());
      return fmt::format("{}/api/v1/models/{}", *b, *id);
    }
  }
  // Each case above returns, so only a value outside the listed sources gets here.
  return fail("model_store: invalid repo id");
}

Result<std::string> hf_tree_url(const BaseOf& base, std::string_view repo) {
  auto id = clean_repo(repo, false);
  if (!id) return fail(id.error());
  auto b = base(kHubKind);
  if (!b) return fail(b.error());
  // The recursive flag brings in files from subfolders; map_huggingface_tree reads the answer and
  // leaves out the folder entries.
  return fmt::format("{}/api/models/{}/tree/main?recursive=true", *b, *id);
}

// What the file text means depends on the source: tag/asset for GitHub, model:tag for Ollama, a
// path inside the repo for the others. The card mappers write their files in these same forms, so
// a card's file can be passed back here.
Result<std::string> file_url(const BaseOf& base, Source source, std::string_view repo, std::string_view file) {
  auto id = clean_repo(repo, source == Source::OllamaLibrary);
  if (!id) return fail(id.error());
  auto path = clean_file(file);
  if (!path) return fail(path.error());
  switch (source) {
    case Source::GitHub: {
      const auto slash = path->find('/');
      // Exactly one slash with text on both sides is needed: "v1.0/app.gguf" passes, while "v1.0/"
      // and "v1.0/a/b" do not.
      if (slash == std::string::npos || slash == 0 || slash + 1 == path->size() ||
          path->find('/', slash + 1) != std::string::npos)
        return fail("model_store: a GitHub file path is '<tag>/<asset>'");
      auto b = base(kGithubWebKind);
      if (!b) return fail(b.error());
      return fmt::format("{}/{}/releases/download/{}/{}", *b, *id, path->substr(0, slash), path->substr(slash + 1));
    }
    case Source::OllamaLibrary: {
      const auto colon = path->find(':');
      if (colon == std::string::npos) return fail("model_store: an Ollama file path is '<model>:<tag>'");
      auto b = base(kOllamaRegistryKind);
      if (!b) return fail(b.error());
      // Only the tag after the first colon is used, as the model comes from the repo: repo
      // "llama3" with file "llama3:8b" ends in "llama3/manifests/8b".
      return fmt::format("{}/v2/library/{}/manifests/{}", *b, *id, path->substr(colon + 1));
    }
    case Source::ModelScope: {
      auto b = base(kModelScopeKind);
      if (!b) return fail(b.error());
      return fmt::format("{}/models/{}/resolve/master/{}", *b, *id, *path);
    }
    case Source::HuggingFace: {
      auto b = base(kHubKind);
      if (!b) return fail(b.error());
      return fmt::format("{}/{}/resolve/main/{}", *b, *id, *path);
    }
  }
  return fail("model_store: invalid repo id");
}

Result<std::string> fetch_json(const std::string& url, const FetchLimits& limits) {
  http_client::Request request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(30);
  request.idle_timeout = limits.idle_timeout;
  // A server that keeps sending a little at a time would not run into the idle limit, so the total
  // limit ends the request after ten minutes.
  request.total_timeout = std::chrono::minutes(10);
  request.max_body_bytes = static_cast<std::size_t>(limits.max_body_bytes);
  request.max_redirects = 10;
  auto stream = http_client::open_stream(request);
  if (!stream) return fail(fmt::format("Model card request failed ({}): {}", url, stream.error().message));
  // A stream can open with an error status. Without this test an error page would reach the
  // mappers and show up as a parse failure.
  if ((*stream)->status() >= 400)
    return fail(fmt::format("Model card request failed ({}): HTTP status {}", url, (*stream)->status()));
  auto body = (*stream)->read_all();
  if (!body) return fail(fmt::format("Model card read failed ({}): {}", url, body.error().message));
  if (!utils::is_valid_utf8(*body)) return fail(fmt::format("Model card read failed ({}): the body is not UTF-8", url));
  return std::move(*body);
}

Result<std::vector<BrowseSummary>> map_huggingface_search(std::string_view body) {
  auto j = parse(body, "HF search");
  if (!j) return fail(j.error());
  if (!j->is_array()) return fail("HF search: not an array");
  std::vector<BrowseSummary> out;
  for (const auto& e : *j) {
    auto id = text_at(e, "modelId");
    // An entry with neither key is skipped, so one odd entry does not cost the other results.
    if (!id) id = text_at(e, "id");
    if (!id) continue;
    BrowseSummary s;
    s.repo_id = *id;
    s.author = author_of(*id);
    s.license = license_tag(e).value_or("unknown");
    s.model_type = type_of(e, "pipeline_tag");
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<BrowseSummary>> map_github_search(std::string_view body) {
  auto j = parse(body, "GitHub search");
  if (!j) return fail(j.error());
  if (!j->is_object() || !j->contains("items") || !(*j)["items"].is_array()) return fail("GitHub search: no items array");
  std::vector<BrowseSummary> out;
  for (const auto& item : (*j)["items"]) {
    auto name = text_at(item, "full_name");
    if (!name) continue;
    BrowseSummary s;
    s.repo_id = *name;
    s.author = author_of(*name);
    auto spdx = item.is_object() && item.contains("license") ? text_at(item["license"], "spdx_id") : std::nullopt;
    // GitHub gives NOASSERTION for a license it cannot identify; it is shown as unknown, like a
    // missing one.
    s.license = spdx && *spdx != "NOASSERTION" ? *spdx : "unknown";
    s.description = text_at(item, "description").value_or("");
    out.push_back(std::move(s));
  }
  return out;
}

Result<ModelCardInfo> map_huggingface_card(std::string_view body) {
  auto j = parse(body, "HF card");
  if (!j) return fail(j.error());
  auto id = text_at(*j, "modelId");
  if (!id) id = text_at(*j, "id");
  if (!id) return fail("HF card: no model id");
  ModelCardInfo card;
  card.repo_id = *id;
  card.author = author_of(*id);
  // Reading keys with [] needs an object, which holds here because text_at has already found an id
  // in it. The license in the card data wins over the one in the tags.
  std::optional<std::string> license = j->contains("cardData") ? text_at((*j)["cardData"], "license") : std::nullopt;
  card.license = license ? *license : license_tag(*j).value_or("unknown");
  card.model_type = type_of(*j, "pipeline_tag");
  if (j->contains("siblings") && (*j)["siblings"].is_array()) {
    for (const auto& s : (*j)["siblings"]) {
      auto name = text_at(s, "rfilename");
      if (!name) continue;
      card.files.push_back(CardFile{*name, size_at(s, "size"), std::nullopt});
    }
  }
  return card;
}

Result<std::vector<CardFile>> map_huggingface_tree(std::string_view body) {
  auto j = parse(body, "HF tree");
  if (!j) return fail(j.error());
  if (!j->is_array()) return fail("HF tree: not an array");
  std::vector<CardFile> out;
  for (const auto& e : *j) {
    auto path = text_at(e, "path");
    // Folders are listed with another type and are skipped. An absent type also compares unequal
    // to "file", so such an entry is left out as well.
    if (!path || text_at(e, "type") != "file") continue;
    // A file without an "lfs" object gets no digest, only its path and size.
    std::optional<std::string> oid = e.contains("lfs") ? text_at(e["lfs"], "oid") : std::nullopt;
    out.push_back(CardFile{*path, size_at(e, "size"), oid});
  }
  return out;
}

Result<ModelCardInfo> map_github_card(std::string_view body) {
  auto j = parse(body, "GitHub card");
  if (!j) return fail(j.error());
  auto tag = text_at(*j, "tag_name");
  if (!tag) return fail("GitHub card: no release tag");
  // The repo id, author and license keep their defaults, because only the release tag and the
  // assets are read from this payload.
  ModelCardInfo card;
  if (j->contains("assets") && (*j)["assets"].is_array()) {
    for (const auto& a : (*j)["assets"]) {
      auto name = text_at(a, "name");
      if (!name) continue;
      // The tag is put in front because file_url splits it off again: tag "v1.0" and asset
      // "app.gguf" are stored as "v1.0/app.gguf".
      card.files.push_back(CardFile{*tag + "/" + *name, size_at(a, "size"), std::nullopt});
    }
  }
  return card;
}

Result<ModelCardInfo> map_ollama_card(std::string_view body, std::string_view model) {
  auto j = parse(body, "Ollama card");
  if (!j) return fail(j.error());
  if (!j->is_object() || !j->contains("tags") || !(*j)["tags"].is_array()) return fail("Ollama card: no tags array");
  ModelCardInfo card;
  card.repo_id = std::string(model);
  // The type is set here and not read from the payload, so every Ollama card counts as a chat
  // model.
  card.model_type = ModelType::Chat;
  for (const auto& t : (*j)["tags"]) {
    auto name = text_at(t, "name");
    if (!name) continue;
    const auto colon = name->rfind(':');
    // The name may carry the model or be the bare tag: for model "llama3" both "llama3:8b" and
    // "8b" become "llama3:8b". No size is read, so each file gets 0.
    std::string tag = colon == std::string::npos ? *name : name->substr(colon + 1);
    card.files.push_back(CardFile{fmt::format("{}:{}", model, tag), 0, std::nullopt});
  }
  return card;
}

Result<ModelCardInfo> map_modelscope_card(std::string_view body) {
  auto j = parse(body, "ModelScope card");
  if (!j) return fail(j.error());
  // A missing "Data" becomes null. text_at gives none for null, so the id check below returns
  // before the later lines use it as an object.
  const json data = j->is_object() && j->contains("Data") ? (*j)["Data"] : json(nullptr);
  auto id = text_at(data, "Name");
  if (!id) id = text_at(data, "Path");
  if (!id) return fail("ModelScope card: no model id");
  ModelCardInfo card;
  card.repo_id = *id;
  auto org = text_at(data, "Organization");
  if (!org) org = text_at(data, "Namespace");
  // The author is read from the payload and not cut from the id, so it is empty when neither key
  // is there.
  card.author = org.value_or("");
  // Only the first pipeline decides the type. The emptiness test has to come before [0], since
  // reading past the end of a const array is undefined.
  if (data.contains("Pipelines") && data["Pipelines"].is_array() && !data["Pipelines"].empty() &&
      data["Pipelines"][0].is_string())
    card.model_type = model_type_from_pipeline_tag(data["Pipelines"][0].get<std::string>());
  if (data.contains("Files") && data["Files"].is_array()) {
    for (const auto& f : data["Files"]) {
      auto path = text_at(f, "Path");
      if (!path) continue;
      card.files.push_back(CardFile{*path, size_at(f, "Size"), std::nullopt});
    }
  }
  return card;
}

}  // namespace quillmere::model_store::sources
