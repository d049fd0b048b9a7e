/*
 * Keeps the first citation of a url across successive merges, because the caller passes the same
 * `seen` set along.
 */
#include "prompt_contributors/citations.h"

namespace quillmere::prompt_contributors {

void merge_citations(const std::vector<Citation>& from, std::vector<Citation>& into, std::set<std::string>& seen) {
  for (const auto& c : from) {
    if (seen.insert(c.url).second) into.push_back(c);
  }
}

}  // namespace quillmere::prompt_contributors
