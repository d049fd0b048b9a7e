// MultiAgentContext: the company of a multi-agent chat turn (roster, mentions, campaign), an
// optional part of both chat send requests. Read from JSON values only.
//
// MultiAgentContext: `agents` (list of AgentInChat) and `mentioned_agents` (list of text), each
// empty when missing (null refused), and `campaign` (CampaignInfo, optional); an empty object and
// an empty array are both an empty context.
// AgentInChat: `agentname`, `display_name`, `role` (text, required; no second key).
// CampaignInfo: `main_agents`, `sub_agents` (lists of text, required).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"

namespace quillmere::ivra_chat {

struct AgentInChat {
  std::string agentname;
  std::string display_name;
  std::string role;

  friend bool operator==(const AgentInChat&, const AgentInChat&) = default;
};

struct CampaignInfo {
  std::vector<std::string> main_agents;
  std::vector<std::string> sub_agents;

  friend bool operator==(const CampaignInfo&, const CampaignInfo&) = default;
};

struct MultiAgentContext {
  std::vector<AgentInChat> agents;
  std::vector<std::string> mentioned_agents;
  std::optional<CampaignInfo> campaign;

  friend bool operator==(const MultiAgentContext&, const MultiAgentContext&) = default;
};

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::AgentInChat> {
  using T = ivra_chat::AgentInChat;
  static constexpr std::string_view name = "AgentInChat";
  static constexpr auto fields = std::tuple{
      field("agentname", &T::agentname),
      field("display_name", &T::display_name),
      field("role", &T::role),
  };
};

template <>
struct RecordTraits<ivra_chat::CampaignInfo> {
  using T = ivra_chat::CampaignInfo;
  static constexpr std::string_view name = "CampaignInfo";
  static constexpr auto fields = std::tuple{
      field("main_agents", &T::main_agents),
      field("sub_agents", &T::sub_agents),
  };
};

template <>
struct RecordTraits<ivra_chat::MultiAgentContext> {
  using T = ivra_chat::MultiAgentContext;
  static constexpr std::string_view name = "MultiAgentContext";
  static constexpr auto fields = std::tuple{
      field("agents", &T::agents).defaulted(),
      field("mentioned_agents", &T::mentioned_agents).defaulted(),
      field("campaign", &T::campaign).optional(),
  };
};

}  // namespace quillmere::codec
