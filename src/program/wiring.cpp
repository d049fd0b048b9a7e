#include "program/wiring.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/agent_deletion.h"
#include "agent_media/picture_stores.h"
#include "attachments/office_pills.h"
#include "behavioral_focus/focus.h"
#include "binder/binder.h"
#include "catalog_sync/installed.h"
#include "editor_plugin/shell_rows.h"
#include "chat_engine/key_probe.h"
#include "chat_engine/provider_resolution.h"
#include "chat_store/session_commands.h"
#include "agent_media/voice_store.h"
#include "chat_store/store_hooks.h"
#include "chat_turn/attachment_services.h"
#include "chat_turn/turn_steps.h"
#include "desktop_assistant/plugin.h"
#include "identity/mailbox_block.h"
#include "identity/sources.h"
#include "mail_bridge/bridge.h"
#include "mail_tools/grants.h"
#include "injection_guard/classifier.h"
#include "local_runtime/ctx_fit.h"
#include "local_runtime/model_serving.h"
#include "local_runtime/model_use.h"
#include "memory/commands.h"
#include "memory/memory_database.h"
#include "mail_duty/dispatch.h"
#include "mail_duty/remote_instructions.h"
#include "office_bridge/session.h"
#include "mind_control/commands.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/commands.h"
#include "model_catalog/local_rows.h"
#include "model_catalog/lookups.h"
#include "model_store_core/kinds.h"
#include "model_store_core/registry/suggested.h"
#include "model_store_core/system_models.h"
#include "model_catalog/local_services.h"
#include "plugins/dispatcher.h"
#include "prompt_contributors/outside_sources.h"
#include "providers/key_probe.h"
#include "shell_tools/dispatch.h"
#include "shell_tools/toolchain_tools.h"
#include "providers/lookup.h"
#include "security/audit_store.h"
#include "shell/runs.h"
#include "thumbnails/maintenance.h"
#include "user/home_workspace.h"
#include "utils/data_dir.h"
#include "vision/plugin.h"
#include "workspace_v1/home.h"
#include "workspace_v1/members.h"

namespace quillmere::program {

void install_module_providers() {
  chat_store::install_store_hooks();
  // The injection guard's classifier lives in the model store's system lane.
  injection_guard::classifier::set_model_store(
      {.load_path = [] { return model_store::load_path(model_store::defender_model()); },
       .ensure_system = [] { (void)model_store::ensure_system(model_store::defender_model()); }});
  // A chat turn on the provider "local" talks to the model's own server, started on demand; the
  // catalogue's local rows take their labels from the suggested models and their context sizes
  // from the runtime's fit.
  chat_engine::set_local_server(&local_runtime::ensure_model_server);
  // The turn holds the model's use from before its server is ensured until it lets its provider
  // go, so the benchmark never measures (or restarts) a server a chat is using.
  chat_engine::set_local_use([](std::string_view model) -> std::shared_ptr<void> {
    auto use = local_runtime::model_uses().begin_chat_use(model);
    if (!use) return nullptr;
    return std::make_shared<local_runtime::ModelUses::ChatUse>(std::move(*use));
  });
  model_catalog::set_local_services({
      .suggested_by_id = [](std::string_view id) -> std::optional<model_catalog::SuggestedModel> {
        const model_store::registry::SuggestedModel* row = model_store::registry::suggested_by_id(id);
        if (row == nullptr) return std::nullopt;
        model_catalog::SuggestedModel out{std::string(row->display_name), {}, std::string(row->icon_org),
                                          std::string(model_store::as_str(row->model_type)), row->params_b};
        for (std::string_view c : row->capabilities) out.capabilities.emplace_back(c);
        return out;
      },
      .fit_context = [](const std::filesystem::path& model_dir, std::optional<std::uint64_t> ceiling) -> std::uint64_t {
        // A model folder lies three levels below the data directory that holds it.
        const auto data_dir = layout::DataDir::adopt(model_dir.parent_path().parent_path().parent_path());
        return local_runtime::served_ctx_for(data_dir, model_dir.filename().string())
            .value_or(ceiling.value_or(local_runtime::kCtxFloor));
      },
  });
  security::register_audit_log_rekey();
  // The agents' sealed voice samples, candidates and metadata move to the new key on a password change.
  agent_media::install_voice_rekey();
  // Every agent's sealed memory moves to the new key on a password change, open or not.
  memory::register_memory_files();
  // The prompt's warm memory and recall, compaction's ingestion and the purge's database close.
  memory::install_memory_hooks();
  // The prompt's identity, relationship, time, user, workspace, mailbox and contact sections.
  identity::install_prompt_sources();
  // The mailbox section lists the mail accounts the user granted the agent, with their tiers.
  {
    prompt_contributors::IdentitySources sources = prompt_contributors::identity_sources();
    sources.mailbox_identity = [](const layout::DataDir& data, std::string_view agent) {
      const mail_tools::Grants grants = mail_tools::load_grants(data, agent);
      identity::MailGrants view{.empty = grants.empty(),
                                .tier_of = [grants](std::string_view account) -> std::optional<std::string> {
                                  auto t = grants.tier_of(account);
                                  if (!t) return std::nullopt;
                                  return std::string(mail_tools::tier_text(*t));
                                }};
      return identity::mailbox_identity_md(data, agent, view, mail_bridge::last_known_accounts());
    };
    prompt_contributors::set_identity_sources(std::move(sources));
  }
  // The dispatcher routes file operations through the session binder's executor registry and
  // fills in the root bound to the chat session.
  plugins::set_session_bindings([] {
    std::shared_ptr<binder::Binder> b = binder::process_binder();
    return plugins::SessionBindings{
        b->registry(),
        [b](const std::string& agent_id, const std::string& session_id) {
          return b->session_root(agent_id, session_id);
        },
        [b](const std::string& agent_id, const std::string& session_id) {
          return b->whitelist(agent_id, session_id);
        },
        b->executable()};
  });
  // The shell and terminal tools, and the desktop assistant's command runs and launches of the
  // program's own windows, are served before any plugin is asked.
  plugins::set_tool_intercept([](const plugins::ToolRequest& request) -> std::optional<plugins::Outcome> {
    if (auto served = shell_tools::intercept(request)) return served;
    return desktop_assistant::intercept(request);
  });
  // The editor plugin's own answers for its run list, toolchain report and SDK provisioning come
  // from above it.
  editor_plugin::set_shell_row_hooks({.list_runs = [](const std::string& agent) { return shell::list_runs(agent); },
                                      .toolchain_report = &shell_tools::toolchain_report,
                                      .sdk_bootstrap = &shell_tools::sdk_bootstrap_tool});
  // An attached image or video is analysed by the vision plugin where the agent's binding asks.
  chat_turn::set_vision_analyzer(&vision::analyze_attachment);
  // The prompt's behavioural rules section is the agent's mind-control profile.
  {
    prompt_contributors::LaterSources sources = prompt_contributors::later_sources();
    sources.behavioral_rules = &mind_control::universal_behavioral_rules_contributor;
    // The focused application's behavioural focus: the user's text for it, else its default.
    sources.behavioral_focus = &behavioral_focus::effective_focus;
    // The prompt's open office documents: the office session's documents with a connector now.
    sources.open_documents = [] {
      std::vector<prompt_contributors::OpenDoc> docs;
      for (const auto& d : office_bridge::docs_light_snapshot()) docs.push_back({d.doc_id, d.title, d.editor_type});
      return docs;
    };
    // The prompt's mailbox duty: the mailboxes whose remote instructions ask for it.
    sources.duty_prompt_mailboxes = [](const layout::DataDir& data, std::string_view agent) {
      std::vector<std::string> out;
      for (const auto& [mailbox, entry] : mail_duty::load_remote_instructions(data, agent).mailboxes)
        if (entry.prompt_block_enabled()) out.push_back(mailbox);
      return out;
    };
    prompt_contributors::set_later_sources(std::move(sources));
  }
  // The chat turns expand office pills against the same open documents.
  attachments::set_office_docs_source([] {
    std::vector<attachments::ExpansionDoc> docs;
    for (const auto& d : office_bridge::docs_light_snapshot()) docs.push_back({d.title, d.editor_type, d.doc_id});
    return docs;
  });
  // The mail duty's mail side: who shares a mailbox (the mail tools' sharing view) and the
  // add-on's command round trip.
  mail_duty::set_mail_ports(
      {.sharing =
           [](const layout::DataDir& data, std::string_view mailbox) {
             std::map<std::string, std::vector<std::string>> sharing = mail_tools::compute_sharing(data);
             const auto found = sharing.find(std::string(mailbox));
             return found == sharing.end() ? std::vector<std::string>{} : found->second;
           },
       .bridge_command = [](std::string_view cmd, const nlohmann::json& params) {
         return mail_bridge::command(cmd, params);
       }});
  // A revoked binding's commands and shells end with it (a deleted session's too, through its
  // revoke below).
  binder::set_revoke_listener(&shell_tools::end_session_processes);
  // A deleted agent's thumbnails and a deleted reference picture's go with them.
  agents::set_agent_trace_purgers(
      {.workspace_traces = nullptr,
       .thumbnails = [](std::string_view agentname) { return thumbnails::purge_thumbnails_for_agent(agentname); }});
  agent_media::set_deleted_picture_purge(
      [](const std::string& canonical_path) { return thumbnails::purge_thumbnails_for_source(canonical_path); });
  // A deleted chat session's executors end with it.
  agents::set_session_deleted_listener(
      [](const std::string& session_id) { binder::process_binder()->revoke_session(session_id); });
  // The providers' look-ups and list read the model catalogue's provider entries and whether
  // local models are installed.
  // Session totals the store recounts are priced from the model catalogue, as the chat turns'
  // costs are.
  chat_store::set_price_lookup([](std::string_view provider_id,
                                  std::string_view model) -> std::optional<ivra_chat::TokenPrices> {
    const auto data = layout::DataDir::find();
    if (!data) return std::nullopt;
    auto catalog = model_catalog::load_catalog_shared(*data, model_catalog::resource_dir());
    if (!catalog) return std::nullopt;
    return chat_turn::catalog_prices(**catalog, provider_id, model);
  });
  // The key test speaks the provider's dialect, which the chat engine knows.
  providers::set_key_probe(&chat_engine::probe_provider_key);
  // The catalogue commands refresh the catalogue through the model-list fetchers.
  catalog_sync::install_catalog_sync();
  providers::set_catalog_source({
      .providers = [](const layout::DataDir& data)
          -> Result<std::vector<std::pair<std::string, providers::CatalogProviderEntry>>> {
        auto catalog = model_catalog::load_catalog_shared(data, model_catalog::resource_dir());
        if (!catalog) return fail(catalog.error());
        std::vector<std::pair<std::string, providers::CatalogProviderEntry>> entries;
        entries.reserve((*catalog)->providers.size());
        for (const auto& [id, entry] : (*catalog)->providers) entries.push_back({id, {entry.label, entry.base_url}});
        return entries;
      },
      .has_local_models = [](const layout::DataDir& data) {
        return !model_catalog::local_catalog_rows(data).empty();
      },
  });
  user::set_home_workspace_hooks({
      .ensure_home = [](std::string_view username) -> Status {
        auto home = workspace_v1::ensure_home_workspace_sync(username, std::nullopt);
        if (!home) return fail(home.error());
        return {};
      },
      .add_home_member = [](const layout::DataDir& data, std::string_view agentname) {
        return workspace_v1::add_member_to_workspace_by_type_sync(data, workspace_v1::kTypeHome, agentname);
      },
  });
  install_local_model_providers();
  install_voice_providers();
}

}  // namespace quillmere::program
