/*
 * Turns registry searches and model cards into JSON for the caller. Both paths run alike: parse
 * the source name, build a URL, fetch the body, let the mapper of that source read it, then copy
 * the fields into JSON, with the first error returned at once. The "_with" functions take the base
 * addresses as an argument; browse_models and browse_card take them from the data directory's
 * settings and then delegate. One failure is tolerated, that of the extra file listing for a
 * Hugging Face card.
 */
#include "model_store/browse.h"

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::model_store {

namespace {

using nlohmann::json;

Result<Source> parse_source(std::string_view text) {
  if (auto s = source_from_str(text)) return *s;
  return fail(fmt::format("model_store: unknown source '{}'", text));
}

// An unknown type becomes JSON null, so the model_type key is present in every row.
json type_json(const std::optional<ModelType>& t) { return t ? json(std::string(as_str(*t))) : json(nullptr); }

}  // namespace

Result<json> browse_models_with(const sources::BaseOf& base, std::string_view source_text, std::string_view query) {
  auto source = parse_source(source_text);
  if (!source) return fail(source.error());
  auto url = sources::search_url(base, *source, query);
  if (!url) return fail(url.error());
  json rows = json::array();
  // Success without a URL means there is nothing to fetch, and the answer is an empty list rather
  // than an error.
  if (!*url) return rows;
  auto body = sources::fetch_json(**url);
  if (!body) return fail(body.error());
  // Starts as a successful empty list, so a source with no mapper below gives no rows instead of
  // an error.
  Result<std::vector<sources::BrowseSummary>> hits = std::vector<sources::BrowseSummary>{};
  if (*source == Source::HuggingFace) hits = sources::map_huggingface_search(*body);
  else if (*source == Source::GitHub) hits = sources::map_github_search(*body);
  if (!hits) return fail(hits.error());
  for (const auto& h : *hits) {
    json row = json::object();
    row["source"] = std::string(as_str(*source));
    row["repo_id"] = h.repo_id;
    row["author"] = h.author;
    row["license"] = h.license;
    row["model_type"] = type_json(h.model_type);
    row["description"] = h.description;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<json> browse_card_with(const sources::BaseOf& base, std::string_view source_text, std::string_view repo) {
  auto source = parse_source(source_text);
  if (!source) return fail(source.error());
  auto url = sources::card_url(base, *source, repo);
  if (!url) return fail(url.error());
  auto body = sources::fetch_json(*url);
  if (!body) return fail(body.error());
  // Starts as a failure, so no card can be taken for valid until a case below has stored its
  // mapper's result.
  Result<sources::ModelCardInfo> card = fail("");
  const std::string asked(repo);
  switch (*source) {
    case Source::GitHub:
      card = sources::map_github_card(*body);
      if (card) {
        // The id is reported as the caller asked for it, and the author is the part before the
        // slash: "owner/model" gives "owner". Without a slash, find returns npos and the whole id
        // becomes the author.
        card->repo_id = asked;
        card->author = asked.substr(0, asked.find('/'));
      }
      break;
    case Source::OllamaLibrary:
      card = sources::map_ollama_card(*body, asked);
      if (card) {
        card->repo_id = asked;
        card->author.clear();
      }
      break;
    case Source::ModelScope:
      card = sources::map_modelscope_card(*body);
      if (card) {
        card->repo_id = asked;
        // An author named by the card itself is kept; the first part of the id only fills the gap.
        if (card->author.empty()) card->author = asked.substr(0, asked.find('/'));
      }
      break;
    case Source::HuggingFace:
      // Unlike the other cases, this one keeps the repo_id and author that the mapper gave.
      card = sources::map_huggingface_card(*body);
      if (card) {
        // The recursive listing is better than the card's siblings (nested files, digests); when
        // it cannot be had the card keeps its own list.
        if (auto tree_url = sources::hf_tree_url(base, repo))
          if (auto tree_body = sources::fetch_json(*tree_url))
            if (auto files = sources::map_huggingface_tree(*tree_body)) card->files = std::move(*files);
      }
      break;
  }
  if (!card) return fail(card.error());
  json row = json::object();
  row["source"] = std::string(as_str(*source));
  row["repo_id"] = card->repo_id;
  row["author"] = card->author;
  row["license"] = card->license;
  row["model_type"] = type_json(card->model_type);
  row["files"] = json::array();
  for (const auto& f : card->files)
    row["files"].push_back(json{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256 ? json(*f.sha256) : json(nullptr)}});
  return row;
}

Result<json> browse_models(std::string_view source, std::string_view query) {
  // Tested before the data directory is located, so an unknown source is reported as such even
  // when there is no directory.
  if (!source_from_str(source)) return fail(fmt::format("model_store: unknown source '{}'", source));
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return browse_models_with(sources::bases_in(*data), source, query);
}

Result<json> browse_card(std::string_view source, std::string_view repo) {
  if (!source_from_str(source)) return fail(fmt::format("model_store: unknown source '{}'", source));
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return browse_card_with(sources::bases_in(*data), source, repo);
}

}  // namespace quillmere::model_store
