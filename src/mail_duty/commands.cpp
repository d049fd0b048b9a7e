#include "mail_duty/commands.h"

#include <exception>

#include <fmt/format.h>

#include "app/command_args.h"
#include "layout/data_folders.h"
#include "mail_duty/duty_log.h"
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
  using app::opt;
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
  table.add(
      "read_duty_outcome",
      [](std::string session_id, std::string agent) -> Result<std::optional<DutySessionOutcome>> {
        return worker([&]() -> Result<std::optional<DutySessionOutcome>> {
          Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
          if (!data) return fail(data.error());
          return read_duty_outcome(*data, session_id, agent);
        });
      },
      arg<std::string>("sessionId"), arg<std::string>("agentname"));
  table.add(
      "get_duty_log",
      [](std::optional<std::string> account, std::optional<std::uint64_t> limit) -> Result<nlohmann::json> {
        return worker([&]() -> Result<nlohmann::json> {
          Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
          if (!data) return fail(data.error());
          Result<std::vector<nlohmann::ordered_json>> entries = read_duty_log(*data, account, limit);
          if (!entries) return fail(entries.error());
          nlohmann::json list = nlohmann::json::array();
          for (const nlohmann::ordered_json& entry : *entries) list.push_back(nlohmann::json::parse(entry.dump()));
          return list;
        });
      },
      opt<std::string>("accountId"), opt<std::uint64_t>("limit"));
}

}  // namespace quillmere::mail_duty
