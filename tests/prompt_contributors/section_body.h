// The body of a framed prompt section, checking the frame on the way.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "prompt_contributors/contributors.h"

namespace quillmere::prompt_contributors {

// The text between "\n[TAG]\n" and "\n[/TAG]\n"; "" when there is no section.
inline std::string body_of(const Contribution& c, std::string_view tag) {
  if (!c) return "";
  const std::string open = "\n[" + std::string(tag) + "]\n";
  const std::string close = "\n[/" + std::string(tag) + "]\n";
  EXPECT_TRUE(c->starts_with(open) && c->ends_with(close)) << *c;
  return c->substr(open.size(), c->size() - open.size() - close.size());
}

}  // namespace quillmere::prompt_contributors
