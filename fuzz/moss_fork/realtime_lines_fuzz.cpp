// The realtime program's answer lines and the turn's text line over arbitrary bytes: a frame is
// read or not without crashing, and the text line is always one JSON object whose text is the
// input (when the input is UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "moss_fork/realtime_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)quillmere::moss_fork::parse_frame_line(bytes);
  const std::string line = quillmere::moss_fork::text_line(bytes);
  if (line.find('\n') != std::string::npos) std::abort();
  try {
    const auto doc = nlohmann::json::parse(line);
    if (doc.at("text").get<std::string>() != bytes) std::abort();
  } catch (const nlohmann::json::parse_error& e) {
    // Only bytes that are not UTF-8 may make the line unreadable as JSON text.
    if (e.id != 101 && e.id != 316) std::abort();
  } catch (const nlohmann::json::type_error&) {
    std::abort();
  }
  return 0;
}
