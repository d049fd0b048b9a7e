#include "mail_duty/commands.h"

#include <exception>

#include <fmt/format.h>

#include "app/command_args.h"
#include "layout/data_folders.h"
#include "mail_duty/routing.h"

namespace quillmere::mail_duty {

namespace {

constexpr std::string_view kNoDataDir = "QuillmereData directory not found.";

// The commands' work: an exception escaping it answers as the worker's failure.
template <class F>
auto worker(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(fmt::format("Task panicked: {}", e.what()));
  }
}

}  // namespace

void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("get_duty_routing", []() -> Result<DutyRoutingConfig> {
    return worker([]() -> Result<DutyRoutingConfig> {
      Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
      if (!data) return fail(data.error());
      return load_routing(*data);
    });
  });
  table.add(
      "save_duty_routing",
      [](DutyRoutingConfig config) -> Result<DutyRoutingConfig> {
        return worker([&]() -> Result<DutyRoutingConfig> {
          Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
          if (!data) return fail(data.error());
          if (Status st = save_routing(*data, config); !st) return fail(st.error());
          return load_routing(*data);
        });
      },
      arg<DutyRoutingConfig>("config"));
}

}  // namespace quillmere::mail_duty
