// Paths compared component by component: the text-based splitting gives what the library's own
// split of the same path gives, on the strange forms too, and the prefix test follows from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "utils/path_parts.h"

namespace quillmere::utils {
namespace {

std::vector<std::string> views_of(std::string_view text) {
  std::vector<std::string_view> views;
  path_component_views(text, views);
  return {views.begin(), views.end()};
}

TEST(PathParts, TextComponentsOfStrangeForms) {
  struct Case {
    std::string path;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {}},
      {"/", {"/"}},
      {"//", {"//"}},  // separators alone stay one component, as the library splits them
      {"//a", {"/", "a"}},
      {"/a//b/./c/", {"/", "a", "b", "c"}},
      {"a/", {"a"}},
      {".", {}},
      {"./a/.", {"a"}},
      {"/a/../b", {"/", "a", "..", "b"}},
      {"/.../..a/.b", {"/", "...", "..a", ".b"}},
      {"/caf\xc3\xa9/\xff\xfe", {"/", "caf\xc3\xa9", "\xff\xfe"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(views_of(c.path), c.parts) << c.path;
    EXPECT_EQ(path_components(std::filesystem::path(c.path)), c.parts) << c.path;
  }
}

// Every text of up to six bytes over '/', '.', a letter and a byte that is not UTF-8.
std::vector<std::string> short_texts() {
  const char alphabet[] = {'/', '.', 'a', '\xff'};
  std::vector<std::string> out{""};
  for (std::size_t from = 0, len = 0; len < 6; ++len) {
    const std::size_t to = out.size();
    for (std::size_t i = from; i < to; ++i)
      for (char ch : alphabet) out.push_back(out[i] + ch);
    from = to;
  }
  return out;
}

TEST(PathParts, TextComponentsMatchTheLibrarySplit) {
  for (const std::string& text : short_texts())
    ASSERT_EQ(views_of(text), path_components(std::filesystem::path(text))) << text;
}

TEST(PathParts, PrefixByComponents) {
  struct Case {
    std::string path, base;
    bool inside;
  };
  const Case cases[] = {
      {"/data/a", "/data/a", true},       {"/data/a/b", "/data/a/", true}, {"/data//a/./b/", "/data/a", true},
      {"/data/ab", "/data/a", false},     {"/data", "/data/a", false},     {"data/a", "/data", false},
      {"/data/a", "", true},              {"//", "/", false},              {"/x/\xff/y", "/x/\xff", true},
      {"/x/\xfe", "/x/\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_text_starts_with(c.path, c.base), c.inside) << c.path << " in " << c.base;
    EXPECT_EQ(path_starts_with(c.path, c.base), c.inside) << c.path << " in " << c.base;
  }
  // The text test and the component lists agree on every pair of short texts with a root.
  std::vector<std::string> rooted;
  for (const std::string& t : short_texts())
    if (t.starts_with('/') && t.size() <= 4) rooted.push_back(t);
  for (const std::string& p : rooted)
    for (const std::string& b : rooted) {
      const auto pc = path_components(std::filesystem::path(p));
      const auto bc = path_components(std::filesystem::path(b));
      const bool expected = bc.size() <= pc.size() && std::equal(bc.begin(), bc.end(), pc.begin());
      ASSERT_EQ(path_text_starts_with(p, b), expected) << p << " in " << b;
    }
}

}  // namespace
}  // namespace quillmere::utils
