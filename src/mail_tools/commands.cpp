/*
 * Registers the page's mail commands under their names, most of them thin calls into the mail
 * bridge or the mail client that pass the answer on as JSON. The sharing answer is put together
 * here: the computed map of accounts to agents is joined with the bridge's last account snapshot,
 * so the page can look agents up by address as well as by account id.
 */
#include "mail_tools/commands.h"

#include <exception>

#include <fmt/format.h>

#include "codec/nlohmann_bridge.h"
#include "layout/data_folders.h"
#include "mail_bridge/bridge.h"
#include "mail_client/detect.h"
#include "mail_client/provision.h"
#include "mail_tools/grants.h"

namespace quillmere::mail_tools {

using nlohmann::json;

namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

json sharing_answer() {
  auto data = layout::DataDir::find();
  if (!data) return json::object();
  const auto map = compute_sharing(*data);
  json by_account = json::object();
  for (const auto& [id, agents] : map) by_account[id] = agents;
  json by_email = json::object();
  const json snapshot = mail_bridge::last_known_accounts();
  if (snapshot.is_array())
    for (const auto& acc : snapshot) {
      if (!acc.is_object() || !acc.contains("id") || !acc["id"].is_string()) continue;
      // An account in the snapshot that no agent holds still lists its addresses, with an empty
      // array, while by_account has only the ids in the computed map.
      auto it = map.find(acc["id"].get<std::string>());
      const json agents = it == map.end() ? json::array() : json(it->second);
      if (acc.contains("identities") && acc["identities"].is_array())
        for (const auto& i : acc["identities"])
          if (i.is_object() && i.contains("email") && i["email"].is_string()) by_email[lower(i["email"])] = agents;
    }
  return json{{"by_account", by_account}, {"by_email", by_email}};
}

void register_commands(app::CommandTable& table) {
  using app::app_handle;
  using app::arg;
  using app::opt;
  table.add("thunderbird_status", [] { return mail_bridge::hello_snapshot(); });
  table.add(
      "thunderbird_send_command",
      [](std::string cmd, std::optional<codec::Value> params) -> Result<json> {
        // An exception from the conversion or the bridge becomes an ordinary error answer instead
        // of leaving the handler; left-out params are passed on as JSON null.
        try {
          return mail_bridge::command(cmd, params ? codec::to_plain_json(*params) : json());
        } catch (const std::exception& e) {
          return fail(fmt::format("Task panicked: {}", e.what()));
        }
      },
      arg<std::string>("cmd"), opt<codec::Value>("params"));
  table.add("thunderbird_recent_events", [] { return mail_bridge::recent_events(); });
  table.add("thunderbird_accounts_state", [] { return mail_bridge::last_known_accounts(); });
  table.add("thunderbird_sharing", [] { return sharing_answer(); });
  table.add("thunderbird_detect", [] {
    // Without a known home directory, detection runs from the root, so the command still answers.
    const auto home = mail_client::home_dir().value_or("/");
    return json(mail_client::to_json(mail_client::detect(home)));
  });
  table.add("thunderbird_launch", []() -> Status { return mail_client::launch(); });
  table.add(
      "thunderbird_provision",
      [](app::AppHandlePtr app) -> Result<json> {
        auto outcome = mail_client::provision_now(app);
        if (!outcome) return fail(outcome.error());
        return mail_client::to_json(*outcome);
      },
      app_handle());
}

}  // namespace quillmere::mail_tools
