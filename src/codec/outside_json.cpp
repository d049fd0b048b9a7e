#include "codec/outside_json.h"

#include "codec/text_reader.h"

namespace quillmere::codec {

namespace {

template <class J>
Result<J> parse_bounded(std::string_view text) {
  if (auto nesting = TextReader::check_nesting(text); !nesting) return std::unexpected(nesting.error());
  try {
    return J::parse(text);
  } catch (const typename J::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<nlohmann::json> parse_outside_json(std::string_view text) { return parse_bounded<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parse_outside_ordered_json(std::string_view text) {
  return parse_bounded<nlohmann::ordered_json>(text);
}

}  // namespace quillmere::codec
