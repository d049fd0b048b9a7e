// Ingestion of a chat session into the memory of every agent taking part: the session's new
// messages (past each agent's watermark) cut into chunks, the facts, entities and relations a
// model draws from each chunk, the session's summary and handoff documents, then lessons
// distilled from the confident facts, and consolidation when it is due.
//
// The model calls and the embeddings run before the database is touched; each agent's chunks,
// facts, documents and new watermark are then written in one transaction, so a failed or killed
// ingestion leaves nothing half-recorded and the next one takes the same messages again (what is
// already stored is not stored twice).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "layout/data_folders.h"
#include "memory/extraction.h"
#include "memory/store.h"

namespace quillmere::memory {

struct IngestionReport {
  std::string session_id;
  std::string trigger;
  std::vector<std::string> agents_indexed;
  std::uint64_t messages_ingested = 0;
  std::uint64_t chunks = 0;
  std::uint64_t entries_added = 0;
  std::uint64_t lessons_added = 0;
  std::optional<std::string> skipped;
};
nlohmann::ordered_json to_json(const IngestionReport& report);

// Blocking; stops between chunks when `stop` fires ("Ingestion stopped."), writing nothing.
Result<IngestionReport> ingest_session_blocking(const layout::DataDir& data_dir, std::string_view session_id,
                                                std::string_view trigger, std::stop_token stop = {});

// Paragraphs joined into chunks of at most 1200 bytes; a longer paragraph is cut into pieces.
std::vector<std::string> chunk_text(std::string_view text);
// One optional vector per text: none for all when the engine is not ready or fails.
std::vector<std::optional<std::vector<float>>> embed_passages(const std::vector<std::string>& texts);

// Lessons from the confident facts (0.75 or more) of the extractions, without near duplicates of
// the stored ones; at most 8. The number inserted.
Result<std::size_t> distill_lessons(const layout::DataDir& data_dir, std::string_view agent_id,
                                    const std::vector<Extraction>& extractions, const LlmExtractor* extractor);
Result<std::size_t> distill_lessons(const layout::AgentFolder& agent, const std::vector<Extraction>& extractions,
                                    const LlmExtractor* extractor);

// Runs one ingestion on the module's own threads and hands its outcome to `done` there; `stop`
// (the caller's) ends it as the program's exit does. When the program is ending nothing runs and
// `done` gets "Ingestion stopped.".
void ingest_on_thread(layout::DataDir data_dir, std::string session_id, std::string trigger, std::stop_token stop,
                      std::function<void(Result<IngestionReport>)> done);
// Runs ingestions in the background (compaction's), on the module's own threads.
void ingest_in_background(layout::DataDir data_dir, std::string session_id, std::string trigger);
// Stops the background ingestions and waits for them; the exit sequence.
void stop_background_ingestions();

}  // namespace quillmere::memory
