// The model list that several providers answer in the same form: {"data": [{"id", "created",
// "owned_by"}, ...]}, where only the id is required and a null "created" or "owned_by" is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/record.h"

namespace quillmere::catalog_sync {

struct IdListedModel {
  std::string id;
  std::optional<std::uint64_t> created;  // seconds since 1970
  std::optional<std::string> owned_by;   // read, never used
};

struct IdListResponse {
  std::vector<IdListedModel> data;
};

}  // namespace quillmere::catalog_sync

namespace quillmere::codec {

template <>
struct RecordTraits<catalog_sync::IdListedModel> {
  using M = catalog_sync::IdListedModel;
  static constexpr std::string_view name = "IdListedModel";
  static constexpr auto fields = std::tuple{
      field("id", &M::id),
      field("created", &M::created).optional(),
      field("owned_by", &M::owned_by).optional(),
  };
};

template <>
struct RecordTraits<catalog_sync::IdListResponse> {
  using M = catalog_sync::IdListResponse;
  static constexpr std::string_view name = "IdListResponse";
  static constexpr auto fields = std::tuple{field("data", &M::data)};
};

}  // namespace quillmere::codec
