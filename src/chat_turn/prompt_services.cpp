#include "chat_turn/prompt_services.h"

#include <fmt/format.h>

#include "injection_guard/transport.h"

namespace quillmere::chat_turn {

namespace {

using Json = nlohmann::json;

// A content this module fenced already (a repeated pass leaves it as it is).
bool already_fenced(std::string_view content) { return content.starts_with("[UNTRUSTED DATA \xE2\x80\x94 "); }

bool contain_text(Json& holder, const char* key, std::string_view label) {
  auto it = holder.find(key);
  if (it == holder.end() || !it->is_string()) return false;
  const std::string& content = it->get_ref<const std::string&>();
  if (already_fenced(content)) return false;
  *it = injection_guard::wrap_tool_result(label, content);
  return true;
}

}  // namespace

TurnPrompt compose_turn_system_prompt(const TurnPromptInputs&) { return {std::string(kFallbackSystemPrompt), false}; }

std::string compose_effective_system_prompt(std::string_view system_prompt, std::string_view summary) {
  if (summary.empty()) return std::string(system_prompt);
  return fmt::format("{}\n\n{}", system_prompt, injection_guard::wrap_tool_result("prior conversation summary", summary));
}

std::size_t contain_tool_messages(Json& messages) {
  if (!messages.is_array()) return 0;
  std::size_t wrapped = 0;
  for (Json& m : messages) {
    if (!m.is_object()) continue;
    const Json role = m.value("role", Json());
    bool changed = false;
    if (role == "tool") {
      changed = contain_text(m, "content", "tool result");
    } else if (role == "user") {
      auto content = m.find("content");
      if (content != m.end() && content->is_array())
        for (Json& block : *content)
          if (block.is_object() && block.value("type", Json()) == "tool_result")
            changed = contain_text(block, "content", "tool result") || changed;
    }
    if (changed) ++wrapped;
  }
  return wrapped;
}

}  // namespace quillmere::chat_turn
