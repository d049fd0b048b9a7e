// What a model draws from a chunk of conversation for the memory: facts, entities and relations,
// asked of the session's own chat model and read tolerantly from its JSON answer; and the
// lessons a curator call distils from the confident facts of a session.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "agents/session_manifest.h"
#include "base/result.h"
#include "chat_engine/provider_resolution.h"

namespace quillmere::memory {

struct ExtractedFact {
  std::string text;
  std::optional<std::string> date;
  double confidence = 0.8;
};
struct ExtractedEntity {
  std::string name;
  std::string type;
  std::string description;
};
struct ExtractedRelation {
  std::string source;
  std::string target;
  std::string relation_type;
  std::string edge_text;
  std::optional<std::string> date;
};
struct Extraction {
  std::vector<ExtractedFact> facts;
  std::vector<ExtractedEntity> entities;
  std::vector<ExtractedRelation> relations;
};

// The session's provider and model, resolved with its key; lent to ingestion and distillation.
struct LlmExtractor {
  chat_engine::ResolvedProvider provider;
  std::string model;
  std::stop_token stop;  // ends a call in flight (the program exits)

  Result<Extraction> extract(std::string_view chunk) const;
  // One plain completion with the system prompt and one user message; the answer's text.
  Result<std::string> ask(std::string_view system_prompt, std::string user_message) const;
};

// None (with an Info line) when the session names no provider or model, or the provider or its
// key cannot be found: the session is then ingested as raw chunks.
std::optional<LlmExtractor> build_extractor(const layout::DataDir& data_dir, const agents::SessionManifest& manifest);

std::string extraction_system_prompt();
std::string extraction_user_message(std::string_view chunk);
// "Extraction JSON parse failed: {}" when the answer (fences removed) is no JSON; a JSON answer
// of another shape gives what of it fits.
Result<Extraction> parse_extraction(std::string_view answer);

std::string curator_system_prompt();
std::string curator_user_message(const std::vector<std::string>& facts);
// "Curator JSON parse failed: {}"; the string elements of "lessons", or of a bare array.
Result<std::vector<std::string>> parse_lessons(std::string_view answer);

}  // namespace quillmere::memory
