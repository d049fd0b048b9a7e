/*
 * Rewrites a policy text so that its script-src directive admits extra sources. The policy is cut
 * at semicolons, each piece is trimmed and copied, the first script-src copy gets the new sources,
 * and the copies are joined again with "; ". The caller's text is left unchanged.
 */
#include "desktop_shell/csp.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quillmere::desktop_shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept: "a;" gives "a" and "", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Only the directive's side is lower-cased, so `name` must be given in lower case. The length
// check keeps "script-src-elem" from passing as "script-src".
bool is_directive(std::string_view directive, std::string_view name) {
  std::string_view head = directive.substr(0, directive.find_first_of(" \t"));
  if (head.size() != name.size()) return false;
  return std::equal(head.begin(), head.end(), name.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

void append_sources(std::string& directive, std::span<const std::string_view> sources) {
  for (std::string_view source : sources) {
    // Split anew each round, because appending may move the text the views point into.
    auto tokens = split(directive, ' ');
    if (std::find(tokens.begin(), tokens.end(), source) != tokens.end()) continue;
    directive += ' ';
    directive += source;
  }
}

}  // namespace

std::string policy_with_script_sources(std::string_view policy, std::span<const std::string_view> first,
                                       std::span<const std::string_view> second) {
  std::vector<std::string> directives;
  std::string default_sources;
  bool found = false;
  for (std::string_view raw : split(policy, ';')) {
    std::string_view d = trim(raw);
    if (d.empty()) continue;
    std::string directive(d);
    if (is_directive(d, "default-src")) default_sources = std::string(trim(d.substr(11)));
    if (!found && is_directive(d, "script-src")) {
      found = true;
      append_sources(directive, first);
      append_sources(directive, second);
    }
    directives.push_back(std::move(directive));
  }
  // With "default-src 'self'" and one new source x, this adds "script-src 'self' x".
  if (!found && (!first.empty() || !second.empty())) {
    std::string directive = "script-src";
    if (!default_sources.empty()) directive += " " + default_sources;
    append_sources(directive, first);
    append_sources(directive, second);
    directives.push_back(std::move(directive));
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

}  // namespace quillmere::desktop_shell
