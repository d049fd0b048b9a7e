// The outside texts the desktop assistant reads: desktop entry files with their Exec lines, the
// file index's output rows, gio's MIME listing, the kernel's report files and the geocoder's
// features. The first byte chooses the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop_assistant/desktop_apps.h"
#include "desktop_assistant/open_with.h"
#include "desktop_assistant/place_search.h"
#include "desktop_assistant/search.h"
#include "desktop_assistant/sysinfo.h"

namespace da = quillmere::desktop_assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      if (auto app = da::parse_desktop_entry(text)) {
        (void)da::exec_argv(*app, {"/tmp/a b", "/tmp/c"});
        (void)da::exec_basename(app->exec);
      }
      break;
    case 1:
      (void)da::parse_rows(text);
      (void)da::uri_to_path(text);
      (void)da::sparql_escape(text);
      break;
    case 2:
      (void)da::parse_gio_mime_output(text);
      (void)da::validate_external_url(text);
      break;
    case 3:
      (void)da::mem_pair_from_meminfo(text);
      (void)da::cpu_load_from_stat_pair(text, text.substr(text.size() / 2));
      (void)da::cpu_model_from_cpuinfo(text);
      (void)da::pretty_name_from_os_release(text);
      break;
    default: {
      const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
      if (!doc.is_discarded()) (void)da::feature_label(doc);
      break;
    }
  }
  return 0;
}
