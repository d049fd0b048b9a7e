// The twenty agent commands of the UI and their registration into the application's command
// table, with their argument keys; the program registers them through
// register_commands (src/program/modules.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agents/agent_config.h"
#include "agents/agent_deletion.h"
#include "agents/agent_listing.h"
#include "agents/plugin_bindings.h"
#include "agents/profile_pictures.h"
#include "agents/recent_sessions.h"
#include "app/app_handle.h"
#include "app/event_catalog.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "utils/text.h"

namespace quillmere::agents {

inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  table.add("create_agent", [](CreateAgentInput input) { return create_agent(input); }, arg<CreateAgentInput>("input"));
  table.add("list_agents", [] { return list_agents(); });
  table.add("list_recent_sessions", &list_recent_sessions, opt<std::string>("workspaceScope"), opt<bool>("archived"),
            opt<std::uint64_t>("offset"), opt<std::uint64_t>("limit"), opt<std::string>("search"),
            opt<std::string>("member"));
  table.add("list_composer_runtime_options", [] { return list_composer_runtime_options(); });
  table.add("get_conversation_preview", &get_conversation_preview, opt<std::string>("sessionId"));
  table.add("get_agent_config", [](AgentReferenceInput input) { return get_agent_config(input); },
            arg<AgentReferenceInput>("input"));
  table.add("save_agent_config",
            [](AgentReferenceInput input, AgentConfig config) { return save_agent_config(input, config); },
            arg<AgentReferenceInput>("input"), arg<AgentConfig>("config"));
  table.add("get_agent_plugin_bindings", [](AgentReferenceInput input) { return get_agent_plugin_bindings(input); },
            arg<AgentReferenceInput>("input"));
  table.add("save_agent_plugin_bindings",
            [](AgentReferenceInput input, AgentPluginBindings bindings) {
              return save_agent_plugin_bindings(input, bindings);
            },
            arg<AgentReferenceInput>("input"), arg<AgentPluginBindings>("bindings"));
  table.add("get_agent_profile_picture_data_url",
            [](std::string name) { return get_agent_profile_picture_data_url(name); }, arg<std::string>("agentname"));
  table.add("save_agent_profile_picture_data",
            [](std::string name, std::string url) { return save_agent_profile_picture_data(name, url); },
            arg<std::string>("agentname"), arg<std::string>("dataUrl"));
  table.add("pick_agent_profile_picture",
            [](app::Reply reply, std::string name) { pick_agent_profile_picture(std::move(reply), std::move(name)); },
            app::reply(), arg<std::string>("agentname"));
  table.add("remove_agent_profile_picture", [](std::string name) { return remove_agent_profile_picture(name); },
            arg<std::string>("agentname"));
  table.add("copy_instance_file_as_agent_profile_picture",
            [](std::string name, std::string rel) { return copy_instance_file_as_agent_profile_picture(name, rel); },
            arg<std::string>("agentname"), arg<std::string>("relativePath"));
  table.add("get_ivra_profile_picture_data_url", [] { return get_ivra_profile_picture_data_url(); });
  table.add("list_agent_face_images", [](std::string name) { return list_agent_face_images(name); },
            arg<std::string>("agentname"));
  table.add("assign_agent_profile_picture",
            [](std::string name, std::string url, std::optional<std::string> pool) {
              return assign_agent_profile_picture(name, url, std::move(pool));
            },
            arg<std::string>("agentname"), arg<std::string>("dataUrl"), opt<std::string>("poolFilename"));
  table.add("archive_misc_image", [](std::string name, std::string pool) { return archive_misc_image(name, pool); },
            arg<std::string>("agentname"), arg<std::string>("poolFilename"));
  table.add("delete_agent", [](std::string name) { return delete_agent(name); }, arg<std::string>("agentname"));
  // The page's sessions list follows a deletion through the event of the chat store's other
  // session commands.
  table.add(
      "delete_chat_session",
      [](app::AppHandlePtr app, std::string given) {
        // One id for the deletion, the executors that end with it and the event: the session's
        // name as stored, without the padding the page may have sent.
        const std::string id(utils::trim_whitespace(given));
        Status done = delete_chat_session(id);
        if (done) {
          notify_session_deleted(id);
          app::emit_event(app, app::events::ChatSessionChanged{id, "deleted", {}, {}, {}});
        }
        return done;
      },
      app::app_handle(), arg<std::string>("sessionId"));
}

}  // namespace quillmere::agents
