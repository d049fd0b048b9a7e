// The system prompt of a chat turn: the core rules, then the sections of the 28 contributors
// that yield a text, in their fixed order, each measured into the turn's PromptAccounting; the
// injection-mass trace of a turn; and the prompt actually sent, with the session's prior
// compaction summary appended as untrusted data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model_posture/posture.h"
#include "prompt_contributors/prompt_context.h"
#include "prompt_contributors/prompt_sections.h"

namespace quillmere::prompt_contributors {

// The three lines every prompt begins with (669 bytes).
extern const std::string_view kCoreRules;

struct PromptSections {
  std::string prompt;
  PromptAccounting accounting;
  // The sections that yielded a text, as (accounting name, tokens), in prompt order, without the
  // core rules.
  std::vector<std::pair<std::string, std::uint64_t>> sections;
};

PromptSections build_prompt_sections_at(const PromptContext& ctx, LocalTime now);

struct AccountedPrompt {
  std::string prompt;
  PromptAccounting accounting;
};
// The prompt and its accounting; never fails.
AccountedPrompt build_prompt_accounted_at(const PromptContext& ctx, LocalTime now);

// Logs the cold turn's injection mass (Info, chat module) and, for the provider "local", stores
// the category totals as the local models' injection-mass record.
void trace_injection_mass(std::string_view agent, std::string_view provider, std::string_view model,
                          std::string_view session, bool cold, model_posture::ModelPosture posture,
                          const PromptAccounting& accounting);

// The prompt sent to the provider: the prompt unchanged when the summary is empty, else the
// prompt, a blank line and the summary as a "prior conversation summary" data block.
std::string compose_effective_system_prompt(std::string_view prompt, std::string_view summary);

}  // namespace quillmere::prompt_contributors
