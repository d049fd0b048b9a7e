// IPC request URLs from pages. Any input: no crash, and an accepted request names a command
// (possibly empty, which no command has) free of NUL bytes. Built URLs: the command name and channel ids that were encoded into
// "ipc://localhost/<command>?channels=..&raw=1" are exactly what the parser returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_shell/ipc_request.h"

namespace {

using namespace quillmere::desktop_shell;

std::string encode_all(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  if (auto target = parse_ipc_uri(raw)) {
    if (target->command.find('\0') != std::string::npos) std::abort();
    if (!raw.starts_with("ipc://localhost")) std::abort();
  }

  // The input read as: <command bytes> '\n' <channel id bytes, 4 each>; the first byte of the
  // remainder (if any) chooses raw=1.
  const std::size_t newline = raw.find('\n');
  const std::string_view command = raw.substr(0, newline);
  std::string_view rest = newline == std::string_view::npos ? std::string_view{} : raw.substr(newline + 1);
  const bool want_raw = !rest.empty() && (rest.front() & 1);
  if (!rest.empty()) rest.remove_prefix(1);
  std::vector<quillmere::app::ChannelId> ids;
  for (; rest.size() >= 4; rest.remove_prefix(4)) {
    quillmere::app::ChannelId id = 0;
    for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<unsigned char>(rest[i]);
    ids.push_back(id);
  }
  std::string uri = "ipc://localhost/" + encode_all(command);
  std::string query;
  if (!ids.empty()) {
    query = "channels=";
    for (std::size_t i = 0; i < ids.size(); ++i) query += (i ? "," : "") + std::to_string(ids[i]);
  }
  if (want_raw) query += query.empty() ? "raw=1" : "&raw=1";
  if (!query.empty()) uri += "?" + query;

  auto built = parse_ipc_uri(uri);
  const bool valid_name = command.find('\0') == std::string_view::npos;
  if (built.has_value() != valid_name) std::abort();
  if (built) {
    if (built->command != command) std::abort();
    if (built->channels != ids) std::abort();
    if (built->raw_bytes != want_raw) std::abort();
  }
  return 0;
}
