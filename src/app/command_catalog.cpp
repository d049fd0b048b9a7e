#include "app/command_catalog.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

namespace quillmere::app {

namespace {

constexpr CommandInfo kCatalog[] = {
#include "app/command_catalog.inc"
};

static_assert(std::size(kCatalog) == 540);

constexpr bool positions_are_dense() {
  for (std::size_t i = 0; i < std::size(kCatalog); ++i) {
    if (kCatalog[i].position != i + 1) return false;
  }
  return true;
}
static_assert(positions_are_dense());

}  // namespace

std::span<const CommandInfo> command_catalog() { return kCatalog; }

const CommandInfo* find_command_info(std::string_view name) {
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string_view, const CommandInfo*>();
    for (const auto& info : kCatalog) map->emplace(info.name, &info);
    return map;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

}  // namespace quillmere::app
