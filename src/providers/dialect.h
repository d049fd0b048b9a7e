// The wire dialects a provider can speak. Which provider speaks which, and every rule that differs
// by dialect, are in the chat engine's dialect table (chat_engine/dialect_table.h).
#pragma once

namespace quillmere::providers {

enum class Dialect { kOpenAi, kAnthropic, kGemini };

}  // namespace quillmere::providers
