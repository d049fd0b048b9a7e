// A message's raw headers as the mail add-on hands them over (any JSON), and the same bytes as one
// header's value: the authenticity analysis never fails and always answers one of its verdicts.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "mail_tools/tools.h"

namespace mt = quillmere::mail_tools;

namespace {

void check(const nlohmann::json& analysis) {
  const auto& v = analysis.at("verdict");
  if (v != "clean" && v != "suspicious" && v != "dangerous") __builtin_trap();
  for (const auto& c : analysis.at("checks")) {
    const auto& s = c.at("status");
    if (s != "pass" && s != "fail" && s != "warn" && s != "info") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) check(mt::analyze_headers(parsed));
  const nlohmann::json one = {{"authentication-results", text}, {"received", nlohmann::json::array({text, text})},
                              {"from", text}, {"reply-to", text}, {"return-path", text}};
  check(mt::analyze_headers(one, {text}));
  return 0;
}
