// The outside model registries: the addresses of their searches, model cards, file listings and
// downloads, the checks that keep a repository id or a file path from reshaping an address, the
// fetch of a JSON body, and the mappers from each registry's payload to the store's records. It
// keeps no state and writes nothing.
//
// The bases of the addresses are settings (endpoints.h). A search query is percent-encoded whole
// (everything but the unreserved characters), so no character of it can add a parameter or a
// fragment to the address. A fetch is bounded: a connect time-out, an idle read time-out and a
// cap on the body's size.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "layout/data_folders.h"
#include "model_store_core/kinds.h"

namespace quillmere::model_store::sources {

struct BrowseSummary {
  std::string repo_id;
  std::string author;
  std::string license = "unknown";
  std::string description;
  std::optional<ModelType> model_type;
};

struct CardFile {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;
  bool operator==(const CardFile&) const = default;
};

struct ModelCardInfo {
  std::string repo_id;
  std::string author;
  std::string license = "unknown";
  std::vector<CardFile> files;
  std::optional<ModelType> model_type;
};

// The base address of an endpoint kind (endpoints.h), or the error that none is set.
using BaseOf = std::function<Result<std::string>(std::string_view kind)>;
// The bases of one data directory's settings.
BaseOf bases_in(const layout::DataDir& data_dir);

std::optional<ModelType> model_type_from_pipeline_tag(std::string_view tag);

// "model_store: invalid repo id" / "model_store: invalid file path" for a refused text.
Result<std::string> clean_repo(std::string_view repo, bool allow_single);
Result<std::string> clean_file(std::string_view file);

// Everything but A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode(std::string_view text);

// None when there is nothing to search (a blank query, one with '?', a source without search).
Result<std::optional<std::string>> search_url(const BaseOf& base, Source source, std::string_view query);
Result<std::string> card_url(const BaseOf& base, Source source, std::string_view repo);
Result<std::string> hf_tree_url(const BaseOf& base, std::string_view repo);
Result<std::string> file_url(const BaseOf& base, Source source, std::string_view repo, std::string_view file);

struct FetchLimits {
  std::uint64_t max_body_bytes = std::uint64_t{16} << 20;
  std::chrono::milliseconds idle_timeout{30'000};
};
// The whole body as UTF-8 text. Errors: "Model card request failed ({url}): {e}", "Model card
// read failed ({url}): {e}".
Result<std::string> fetch_json(const std::string& url, const FetchLimits& limits = {});

Result<std::vector<BrowseSummary>> map_huggingface_search(std::string_view body);
Result<std::vector<BrowseSummary>> map_github_search(std::string_view body);
Result<ModelCardInfo> map_huggingface_card(std::string_view body);
Result<std::vector<CardFile>> map_huggingface_tree(std::string_view body);
Result<ModelCardInfo> map_github_card(std::string_view body);
Result<ModelCardInfo> map_ollama_card(std::string_view body, std::string_view model);
Result<ModelCardInfo> map_modelscope_card(std::string_view body);

}  // namespace quillmere::model_store::sources
