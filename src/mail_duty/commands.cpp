/*
 * Fills the command table with small adapters: a lambda takes the decoded arguments, finds the
 * data folder where it needs one, and hands over to the duty or signature functions that do the
 * work. Failures travel back as Result or Status values, so a handler stops at its first failing
 * step and returns that error text. The instruction, routing and log handlers run inside worker,
 * which turns exceptions into the same kind of error; the signature handlers do not. No handler
 * keeps state of its own: the folder is located again on each call that needs it.
 */
#include "mail_duty/commands.h"

#include <exception>

#include <fmt/format.h>

#include "app/command_args.h"
#include "layout/data_folders.h"
#include "agents/agent_folders.h"
#include "mail_duty/dispatch.h"
#include "mail_duty/duty_log.h"
#include "mail_duty/remote_instructions.h"
#include "mail_duty/routing.h"
#include "mail_duty/signatures.h"

namespace quillmere::mail_duty {

namespace {

constexpr std::string_view kNoDataDir = "QuillmereData directory not found.";

// The commands' work: an exception escaping it answers as the worker's failure.
template <class F>
auto worker(F&& body) -> decltype(body()) {
  // The body runs on the calling thread and ends before worker returns, so the handlers can pass
  // lambdas that capture their parameters by reference. Its return type becomes the handler's, so
  // it must be one that fail(...) converts to.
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
  using app::app_handle;
  table.add(
      "get_remote_instructions",
      [](std::string agent) -> Result<RemoteInstructionsConfig> {
        return worker([&]() -> Result<RemoteInstructionsConfig> {
          // The agent is checked before the data folder is looked up, so a bad reference is
          // reported even when the folder is missing. The load then uses the id the check
          // returned, not the raw argument.
          Result<std::string> id = agents::validate_agent_reference(agent);
          if (!id) return fail(id.error());
          Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
          if (!data) return fail(data.error());
          return load_remote_instructions(*data, *id);
        });
      },
      arg<std::string>("agentname"));
  table.add(
      "save_remote_instructions",
      [](std::string agent, RemoteInstructionsWire config) -> Result<RemoteInstructionsConfig> {
        return worker([&]() -> Result<RemoteInstructionsConfig> {
          Result<std::string> id = agents::validate_agent_reference(agent);
          if (!id) return fail(id.error());
          Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
          if (!data) return fail(data.error());
          if (Status st = save_remote_instructions(*data, *id, from_wire(config)); !st) return fail(st.error());
          // The answer is a fresh load rather than an echo of the argument, so the page shows what
          // the store now holds.
          return load_remote_instructions(*data, *id);
        });
      },
      arg<std::string>("agentname"), arg<RemoteInstructionsWire>("config"));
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
          // Without this early return a failed save would go on to the load below and answer with
          // the stored configuration as if the save had worked.
          if (Status st = save_routing(*data, config); !st) return fail(st.error());
          return load_routing(*data);
        });
      },
      arg<DutyRoutingConfig>("config"));
  // The descriptors after the lambda must stay in the order of its parameters: app_handle() pairs
  // with the first, and each opt pairs with a std::optional.
  table.add(
      "route_duty_mail",
      [](app::AppHandlePtr app, std::string account, std::string from, std::optional<std::string> named,
         std::optional<std::string> thread_root, std::optional<std::string> from_class,
         std::optional<std::string> subject, std::optional<std::uint64_t> message_id,
         std::optional<std::vector<std::string>> thread_ids) -> Result<DutyRoutingDecision> {
        return worker([&]() -> Result<DutyRoutingDecision> {
          Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
          if (!data) return fail(data.error());
          // The values fill DutyMailFacts by position, in the order its fields are declared.
          // Several neighbours share the type std::optional<std::string>, so a swapped pair would
          // still compile.
          DutyMailFacts facts{account, from, named, thread_root, from_class, subject, message_id, {}};
          // A missing list leaves facts.thread_ids empty, so the dispatch needs no separate case
          // for it.
          if (thread_ids) facts.thread_ids = std::move(*thread_ids);
          // The minute of the day is read here and passed in, so the reply-hours check depends on
          // its argument alone.
          return route_duty_mail(*data, app, facts, local_minutes_of_day(), mail_ports());
        });
      },
      app_handle(), arg<std::string>("accountId"), arg<std::string>("from"), opt<std::string>("namedAgent"),
      opt<std::string>("threadRoot"), opt<std::string>("fromClass"), opt<std::string>("subject"),
      opt<std::uint64_t>("messageId"), opt<std::vector<std::string>>("threadIds"));
  table.add(
      "read_duty_outcome",
      [](std::string session_id, std::string agent) -> Result<std::optional<DutySessionOutcome>> {
        return worker([&]() -> Result<std::optional<DutySessionOutcome>> {
          Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
          if (!data) return fail(data.error());
          // The result has two layers: a failure means the request was refused, while a success
          // may still hold no outcome.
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
          // Entries are read as ordered_json but answered as plain json, so each is converted
          // through its text. The entries stay newest first; the keys inside each come out sorted
          // by name.
          for (const nlohmann::ordered_json& entry : *entries) list.push_back(nlohmann::json::parse(entry.dump()));
          return list;
        });
      },
      opt<std::string>("accountId"), opt<std::uint64_t>("limit"));

  // The signatures run in the call itself.
  table.add("list_mail_signatures", []() -> Result<signatures::SignatureMap> {
    Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
    if (!data) return fail(data.error());
    return signatures::load(*data);
  });
  table.add(
      "save_mail_signature",
      [](std::string account, std::string signatory, std::string html, std::optional<std::string> logo_hash,
         std::optional<std::string> logo_position, std::optional<bool> agents_may_use) -> Status {
        // When agentsMayUse is left out it counts as false, so agents may use a signature only
        // when the caller says so.
        return signatures::save_signature(account, signatory, html, logo_hash, logo_position,
                                          agents_may_use.value_or(false));
      },
      arg<std::string>("accountId"), arg<std::string>("signatory"), arg<std::string>("html"),
      opt<std::string>("logoHash"), opt<std::string>("logoPosition"), opt<bool>("agentsMayUse"));
  table.add(
      "remove_mail_signature",
      [](std::string account, std::string signatory) -> Status {
        return signatures::remove_signature(account, signatory);
      },
      arg<std::string>("accountId"), arg<std::string>("signatory"));
  table.add(
      "upload_mail_signature_logo",
      [](std::string content) -> Result<signatures::UploadedLogo> { return signatures::upload_logo(content); },
      arg<std::string>("contentBase64"));
}

}  // namespace quillmere::mail_duty
