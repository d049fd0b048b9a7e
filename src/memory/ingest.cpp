/*
 * Carries a chat session into the memory store of each agent on its roster.
 * ingest_session_blocking reads the messages past the lowest watermark, cuts them into chunks, has
 * a model extract facts, entities and relations, embeds the texts and builds one batch, which it
 * then writes agent by agent, followed by lessons and consolidation. Model calls for the batch
 * come before the first write, so a stop during them stores nothing. Without an extractor or
 * embeddings the chunks are still stored, only with less attached. The two thread entry points run
 * the same function on a shared thread group.
 */
#include "memory/ingest.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "app/lanes.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "crypto/encrypted_file.h"
#include "memory/consolidate.h"
#include "memory/embeddings.h"
#include "memory/memory_database.h"
#include "memory/tools.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::memory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::memory::ingest";
// Counted in bytes, not characters. A piece cut from a long paragraph may run up to three bytes
// over in valid UTF-8, as the cut moves on to the end of a character.
constexpr std::size_t kChunkBytes = 1200;
// Texts per inference run: a session's chunks go through the model in batches of this size.
constexpr std::size_t kEmbedBatch = 32;

// Bytes of the form 10xxxxxx continue a UTF-8 character. A cut that falls on the second byte of a
// two-byte letter moves one byte on, so the letter stays whole in the earlier piece. A position at
// the end of the text is returned as it is.
std::size_t forward_to_boundary(std::string_view text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

struct Selected {
  // The position in the full message list, not among the selected ones; the new watermark is
  // computed from it.
  std::size_t index;
  std::string role;
  std::string content;
};

// The session's summary and handoff documents, as (kind, text).
std::vector<std::pair<std::string, std::string>> durable_documents(const fs::path& folder, std::string_view session_id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, kind] : {std::pair{"summary.md", "summary"}, std::pair{"HANDOFF.md", "handoff"}}) {
    const fs::path path = folder / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
      // kind is a plain char pointer here, so it is wrapped in a string_view to compare the text
      // and not the address.
      if (std::string_view(kind) == "handoff") {
        utils::log_info(kTarget, "[qm-trace][memory][611] handoff absent for session={} (SPEC_612 pending \xE2\x80\x94 graceful)",
                        session_id);
      }
      continue;
    }
    auto text = crypto::read_encrypted_file(path);
    // A document that cannot be read or is not valid UTF-8 is left out and does not stop the
    // ingestion.
    if (!text || !utils::is_valid_utf8(*text)) continue;
    const std::string_view trimmed = utils::trim_whitespace(*text);
    if (!trimmed.empty()) out.emplace_back(kind, std::string(trimmed));
  }
  return out;
}

// Only neighbours are compared: A, A, B, A becomes A, B, A.
std::vector<std::string> dedupe_consecutive(std::vector<std::string> names) {
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

// The key "skipped" is always present: null after a normal run, the reason as a string when
// nothing was ingested. ordered_json keeps the keys in the order written here.
nlohmann::ordered_json to_json(const IngestionReport& r) {
  return {{"session_id", r.session_id},
          {"trigger", r.trigger},
          {"agents_indexed", r.agents_indexed},
          {"messages_ingested", r.messages_ingested},
          {"chunks", r.chunks},
          {"entries_added", r.entries_added},
          {"lessons_added", r.lessons_added},
          {"skipped", r.skipped ? nlohmann::ordered_json(*r.skipped) : nlohmann::ordered_json(nullptr)}};
}

// Packs whole paragraphs, split at blank lines, into chunks of up to kChunkBytes. Paragraphs of
// 700 and 400 bytes share a chunk (700 + 400 + 2 = 1102); 700 and 600 do not (1302). The order of
// the text is kept, and empty or blank text gives no chunks.
std::vector<std::string> chunk_text(std::string_view text) {
  std::vector<std::string> chunks;
  std::string current;
  auto flush = [&] {
    const std::string_view trimmed = utils::trim_whitespace(current);
    // The trimmed view points into current, so it has to be copied out before current is cleared.
    if (!trimmed.empty()) chunks.emplace_back(trimmed);
    current.clear();
  };
  std::size_t at = 0;
  // The bound includes text.size() because a text that ends in a blank line leaves at exactly
  // there; the search then finds nothing and the loop ends.
  while (at <= text.size()) {
    const std::size_t end = text.find("\n\n", at);
    const std::string_view paragraph =
        utils::trim_whitespace(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!paragraph.empty()) {
      if (paragraph.size() > kChunkBytes) {
        // What has been gathered goes out first, or the pieces of the long paragraph would land
        // ahead of earlier text.
        flush();
        for (std::size_t p = 0; p < paragraph.size();) {
          // An ASCII paragraph of 3000 bytes gives pieces of 1200, 1200 and 600. The last piece is
          // not joined with the paragraph that follows.
          const std::size_t q = forward_to_boundary(paragraph, std::min(p + kChunkBytes, paragraph.size()));
          const std::string_view piece = utils::trim_whitespace(paragraph.substr(p, q - p));
          if (!piece.empty()) chunks.emplace_back(piece);
          p = q;
        }
      } else {
        // The 2 stands for the blank line that would join the two paragraphs.
        if (!current.empty() && current.size() + paragraph.size() + 2 > kChunkBytes) flush();
        if (!current.empty()) current += "\n\n";
        current += paragraph;
      }
    }
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  flush();
  return chunks;
}

// Returns one slot for each text, in the same order, so callers can index the result by the text's
// position. An empty slot means the text has no vector. One failing batch empties all slots,
// including those of batches that had succeeded.
std::vector<std::optional<std::vector<float>>> embed_passages(const std::vector<std::string>& texts) {
  std::vector<std::optional<std::vector<float>>> none(texts.size());
  if (texts.empty()) return none;
  const EmbeddingStatus status = EmbeddingEngine::status();
  if (status.state != EmbeddingState::kReady) {
    utils::log_info(kTarget, "[qm-trace][memory][611] embedding model not ready ({}) \xE2\x80\x94 lexical-only batch",
                    state_name(status.state));
    EmbeddingEngine::note_lexical_only();
    return none;
  }
  std::vector<std::optional<std::vector<float>>> out;
  out.reserve(texts.size());
  // 70 texts go through as batches of 32, 32 and 6.
  for (std::size_t at = 0; at < texts.size(); at += kEmbedBatch) {
    const std::vector<std::string> batch(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                         texts.begin() + static_cast<std::ptrdiff_t>(std::min(at + kEmbedBatch, texts.size())));
    auto vectors = EmbeddingEngine::embed(batch, E5Prefix::kPassage);
    if (!vectors) {
      utils::log_warn(kTarget, "[qm-trace][memory][611] embed failed (lexical-only batch): {}", vectors.error());
      return none;
    }
    // Vectors are matched to texts by position alone, so a short or long answer could pair a text
    // with the vector of another.
    if (vectors->size() != batch.size()) {
      utils::log_info(kTarget, "[qm-trace][memory][611] embedding count mismatch ({}/{}), the vector lane skips this batch",
                      vectors->size(), batch.size());
      return none;
    }
    for (auto& v : *vectors) out.emplace_back(std::move(v));
  }
  return out;
}

// Looks up the agent's folder from its id for callers that do not hold one yet; the work is in the
// overload below.
Result<std::size_t> distill_lessons(const layout::DataDir& data_dir, std::string_view agent_id,
                                    const std::vector<Extraction>& extractions, const LlmExtractor* extractor) {
  auto agent = memory_agent_folder(data_dir, agent_id);
  if (!agent) return fail(agent.error());
  return distill_lessons(*agent, extractions, extractor);
}

// Has the model condense the confident facts of all chunks into lessons and stores those the agent
// does not have yet. Returns how many were inserted. The model call and the embedding happen
// before the store is opened, so the store is not held while waiting for an answer.
Result<std::size_t> distill_lessons(const layout::AgentFolder& agent, const std::vector<Extraction>& extractions,
                                    const LlmExtractor* extractor) {
  const std::string& agent_id = agent.agent();
  std::vector<std::string> facts;
  for (const Extraction& e : extractions) {
    for (const ExtractedFact& f : e.facts) {
      const std::string_view text = utils::trim_whitespace(f.text);
      if (f.confidence >= 0.75 && !text.empty()) facts.emplace_back(text);
    }
  }
  // With no confident fact or no model there is nothing to ask, which is a result of 0 and not an
  // error.
  if (facts.empty() || !extractor) return 0;
  auto answer = extractor->ask(curator_system_prompt(), curator_user_message(facts));
  if (!answer) return fail(fmt::format("Lesson curator call failed: {}", answer.error()));
  auto lessons = parse_lessons(*answer);
  if (!lessons) return fail(lessons.error());
  if (lessons->empty()) return 0;
  // Slots stay empty when the engine is not ready, fails or returns another count; those lessons
  // are then compared by their text.
  std::vector<std::optional<std::vector<float>>> vectors(lessons->size());
  if (EmbeddingEngine::status().state == EmbeddingState::kReady) {
    if (auto v = EmbeddingEngine::embed(*lessons, E5Prefix::kPassage); v && v->size() == lessons->size()) {
      for (std::size_t i = 0; i < v->size(); ++i) vectors[i] = std::move((*v)[i]);
    }
  }
  return with_memory_store(agent, [&](MemoryStore& store) -> Result<std::size_t> {
    auto stored_vectors = store.lesson_vectors();
    if (!stored_vectors) return fail(stored_vectors.error());
    std::size_t inserted = 0;
    // The cap counts insertions and not lessons looked at: of ten lessons whose first three are
    // duplicates, the other seven are stored.
    for (std::size_t i = 0; i < lessons->size() && inserted < 8; ++i) {
      const std::string lesson(utils::trim_whitespace((*lessons)[i]));
      if (lesson.empty()) continue;
      bool duplicate = false;
      if (vectors[i]) {
        duplicate = std::any_of(stored_vectors->begin(), stored_vectors->end(), [&](const auto& stored) {
          // Stored lessons with an empty vector are skipped, as there is nothing to compare. A
          // similarity of 0.92 or more counts as the same lesson.
          return !stored.second.empty() && cosine(*vectors[i], stored.second) >= 0.92f;
        });
      } else {
        // Read again for each lesson, so one inserted earlier in this loop is taken into account.
        auto texts = store.lesson_texts();
        if (!texts) return fail(texts.error());
        duplicate = std::any_of(texts->begin(), texts->end(),
                                [&](const std::string& t) { return near_duplicate_text(lesson, t); });
      }
      if (duplicate) {
        utils::log_info(kTarget, "[qm-trace][memory][611] lesson duplicate-gated agent={}: {}", agent_id, lesson);
        continue;
      }
      auto id = store.insert_entry({.kind = "lesson", .text = lesson, .source_session = "lessons", .confidence = 1.0});
      if (!id) return fail(id.error());
      if (vectors[i]) {
        // This call is given no row id and goes by the last insert, so it has to follow
        // insert_entry directly; another insert between them would attach the vector to the wrong
        // row.
        if (auto st = store.write_embedding_by_last_insert(kEmbeddingDims, *vectors[i]); !st) return fail(st.error());
      }
      ++inserted;
    }
    utils::log_info(kTarget, "[qm-trace][memory][611] lessons distilled agent={} count={}", agent_id, inserted);
    return inserted;
  });
}

// Runs the whole ingestion on the calling thread, model calls included, so it can take long.
// Having nothing new to read is a success with skipped set; a missing session, no store that
// opens, a stop request or a failed write is an error.
Result<IngestionReport> ingest_session_blocking(const layout::DataDir& data_dir, std::string_view session_id,
                                                std::string_view trigger, std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  utils::log_info(kTarget, "[qm-trace][memory][611] ingest start session={} trigger={}", session_id, trigger);
  auto session = chat_store::resolve_session_folder(data_dir, session_id);
  if (!session) return fail(fmt::format("Session not found: {}", session_id));
  auto manifest = chat_store::load_manifest(session->path());
  if (!manifest) return fail(manifest.error());

  std::vector<std::string> roster = manifest->agent_members;
  // A session without a member list belongs to its one named agent.
  if (roster.empty()) roster.push_back(manifest->agentname);
  // Each roster agent's folder is checked once here and carried to every step that opens its store.
  std::vector<layout::AgentFolder> agents;
  // -1 means that no agent has been counted yet; real watermarks are raised to at least 0 below,
  // so they cannot be mistaken for it.
  std::int64_t start = -1;
  for (const std::string& agent : roster) {
    auto agent_folder = memory_agent_folder(data_dir, agent);
    auto opened = agent_folder ? memory_database(*agent_folder)
                               : Result<std::shared_ptr<database::Database>>(fail(agent_folder.error()));
    // An agent whose folder or store fails is logged and left out, and the others still get the
    // session.
    Status open = opened ? (*opened)->open().get() : Status(fail(opened.error()));
    if (!open) {
      utils::log_warn(kTarget, "[qm-trace][memory][611] store open failed for agent={} (skipped): {}", agent, open.error());
      continue;
    }
    auto mark = with_memory_store(*agent_folder, [&](MemoryStore& s) { return s.watermark(session_id); });
    // A missing or unreadable watermark counts as 0, which reads the session from its first
    // message.
    const std::int64_t at = mark && *mark ? std::max<std::int64_t>(**mark, 0) : 0;
    // The agent furthest behind sets the start: watermarks of 12 and 8 give 8, so the one at 8
    // misses nothing.
    start = start < 0 ? at : std::min(start, at);
    // Moved last, since the watermark read above still needs the folder.
    agents.push_back(std::move(*agent_folder));
  }
  if (agents.empty()) return fail("no roster store could be opened");

  std::vector<Selected> selected;
  auto messages = chat_store::load_messages(session->path());
  if (messages) {
    for (std::size_t i = static_cast<std::size_t>(start); i < messages->size(); ++i) {
      const ivra_chat::ChatMessage& m = (*messages)[i];
      // Only user and assistant messages with text and no error are remembered. The loop index
      // goes along with each, so the skipped ones still count as positions.
      if ((m.role != "user" && m.role != "assistant") || m.error || utils::trim_whitespace(m.content).empty()) continue;
      selected.push_back({i, m.role, m.content});
    }
  }
  std::optional<LlmExtractor> extractor = build_extractor(data_dir, *manifest);
  if (extractor) extractor->stop = stop;
  IngestionReport report{.session_id = std::string(session_id), .trigger = std::string(trigger)};
  // Returns before anything is written, so the summary and handoff documents are not stored on
  // such a run either.
  if (selected.empty()) {
    utils::log_info(kTarget, "[qm-trace][memory][611] ingest no-new-messages session={} (watermark current or empty chat)",
                    session_id);
    report.skipped = "no new messages";
    return report;
  }
  if (EmbeddingEngine::status().state == EmbeddingState::kAbsent) {
    utils::log_info(kTarget, "[qm-trace][memory][611] embedding model absent \xE2\x80\x94 the lexical lane serves");
    EmbeddingEngine::note_lexical_only();
  }

  // Each message becomes a paragraph with its speaker in front, such as "User: Hi". The blank line
  // between them lets chunk_text break between messages.
  std::string window;
  for (const Selected& m : selected) {
    if (!window.empty()) window += "\n\n";
    window += (m.role == "user" ? "User: " : "Assistant: ") + m.content;
  }
  const std::vector<std::string> chunks = chunk_text(window);
  report.messages_ingested = selected.size();
  report.chunks = chunks.size();
  utils::log_info(kTarget, "[qm-trace][memory][611] ingest window session={} messages={} chunks={} start={}", session_id,
                  selected.size(), chunks.size(), selected.front().index);

  // One slot for each chunk, made in advance. A chunk whose extraction fails keeps an empty slot,
  // so index i means the same chunk in every later loop and the chunk is still stored as text.
  std::vector<Extraction> extractions(chunks.size());
  std::size_t failures = 0;
  if (extractor) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (stop.stop_requested()) return fail("Ingestion stopped.");
      auto e = extractor->extract(chunks[i]);
      if (!e) {
        ++failures;
        utils::log_warn(kTarget, "[qm-trace][memory][611] extraction failed for chunk {}/{} (stored raw): {}", i,
                        chunks.size(), e.error());
        continue;
      }
      extractions[i] = std::move(*e);
    }
  }
  // A stop during the last chunk shows up only as a failed extraction, so it is checked again
  // here; otherwise the run would go on and store that chunk raw.
  if (stop.stop_requested()) return fail("Ingestion stopped.");
  const auto chunk_vectors = embed_passages(chunks);
  // Facts of all chunks in one flat list, in chunk order. The loop that builds the entries walks
  // them in the same order, with next_fact as the position.
  std::vector<std::string> fact_texts;
  for (const Extraction& e : extractions) {
    for (const ExtractedFact& f : e.facts) fact_texts.push_back(f.text);
  }
  const auto fact_vectors = embed_passages(fact_texts);

  // The watermark is the position after the last selected message: if that was index 13, it is 14,
  // and the next run starts there.
  IngestionBatch batch{.session_id = std::string(session_id),
                       .watermark = static_cast<std::int64_t>(selected.back().index + 1)};
  std::size_t next_fact = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::vector<std::string> names;
    for (const ExtractedEntity& en : extractions[i].entities) {
      batch.entities.push_back({en.name, en.type, en.description});
      names.push_back(en.name);
    }
    for (const ExtractedRelation& r : extractions[i].relations) {
      batch.relations.push_back({r.source, r.target, r.relation_type, r.edge_text, r.date});
    }
    // The chunk's entity names go with the chunk entry; the fact entries below carry none.
    batch.entries.push_back(BatchEntry{.kind = "qa_chunk",
                                       .text = chunks[i],
                                       .confidence = 1.0,
                                       .entity_names = dedupe_consecutive(std::move(names)),
                                       .vector = chunk_vectors[i]});
    for (const ExtractedFact& f : extractions[i].facts) {
      // next_fact advances once for each fact without exception. Skipping a fact here and not in
      // fact_texts would shift the vectors of all that follow.
      batch.entries.push_back(BatchEntry{
          .kind = "fact", .text = f.text, .effective_date = f.date, .confidence = f.confidence, .vector = fact_vectors[next_fact++]});
    }
  }

  // The documents go into each agent's batch, so they are stored with the messages or not at all.
  const auto documents = durable_documents(session->path(), session_id);
  std::vector<std::string> document_texts;
  for (const auto& d : documents) document_texts.push_back(d.second);
  const auto document_vectors = embed_passages(document_texts);

  for (const layout::AgentFolder& folder : agents) {
    const std::string& agent = folder.agent();
    // Each agent gets its own copy, so the documents added below do not pile up in the shared
    // batch. The extraction and the vectors are computed once and reused for each agent.
    IngestionBatch mine = batch;
    for (std::size_t d = 0; d < documents.size(); ++d) {
      mine.entries.push_back(BatchEntry{.kind = documents[d].first,
                                        .text = documents[d].second,
                                        .confidence = 1.0,
                                        .vector = document_vectors[d]});
    }
    auto written = with_memory_store(folder, [&](MemoryStore& s) { return s.record_ingestion(mine); });
    // The first failed write ends the run; agents written before it are not rolled back here.
    if (!written) return fail(written.error());
    report.entries_added += *written;
    utils::log_info(kTarget, "[qm-trace][memory][611] ingest wrote agent={} entries={} documents={}", agent, *written,
                    documents.size());
    // Asked again for each agent, because duplicates are judged against that agent's own lessons.
    // Without an extractor the null pointer makes this return 0.
    auto lessons = distill_lessons(folder, extractions, extractor ? &*extractor : nullptr);
    if (!lessons) return fail(lessons.error());
    report.lessons_added += *lessons;
    report.agents_indexed.push_back(agent);
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  utils::log_info(kTarget, "[qm-trace][memory][611] ingest done session={} agents={} entries={} lessons={} failures={} elapsed={}ms",
                  session_id, report.agents_indexed.size(), report.entries_added, report.lessons_added, failures, elapsed);
  // Runs after all agents have been written and after the time was taken, so it is not part of the
  // logged milliseconds.
  for (const layout::AgentFolder& folder : agents) consolidate_if_due(folder);
  return report;
}

namespace {
// Created on first use and never deleted, so no destructor runs for it at program exit; ending the
// group is left to stop_background_ingestions.
app::ThreadGroup& background() {
  static auto* group = new app::ThreadGroup("memory-ingest");
  return *group;
}
}  // namespace

// done is called once: from the task with the outcome, or right here with an error when the group
// takes no more work. In that second case it runs on the caller's thread before this function
// returns.
void ingest_on_thread(layout::DataDir data_dir, std::string session_id, std::string trigger, std::stop_token stop,
                      std::function<void(Result<IngestionReport>)> done) {
  // Shared because two places need the callback: the task that is handed to the group, and the
  // refused path below.
  auto shared = std::make_shared<std::function<void(Result<IngestionReport>)>>(std::move(done));
  const bool started = background().spawn(
      [data_dir = std::move(data_dir), session_id = std::move(session_id), trigger = std::move(trigger),
       shared](std::stop_token token) { (*shared)(ingest_session_blocking(data_dir, session_id, trigger, token)); },
      std::move(stop));
  if (!started) (*shared)(fail("Ingestion stopped."));
}

// For callers that do not wait for an outcome: success and failure go to the log only.
void ingest_in_background(layout::DataDir data_dir, std::string session_id, std::string trigger) {
  // session_id is copied and not moved, since the warning below still needs it when the task was
  // not started.
  const bool started = background().spawn([data_dir = std::move(data_dir), session_id, trigger](std::stop_token stop) {
    auto report = ingest_session_blocking(data_dir, session_id, trigger, stop);
    if (!report) {
      utils::log_warn(kTarget, "[qm-trace][memory][611] compaction ingestion failed (best-effort) session={}: {}",
                      session_id, report.error());
      return;
    }
    utils::log_info(kTarget, "[qm-trace][memory][611] compaction ingestion ok session={} entries={} lessons={}",
                    session_id, report->entries_added, report->lessons_added);
  });
  if (!started) {
    utils::log_warn(kTarget, "[qm-trace][memory][611] compaction ingestion not started (the program is ending) session={}",
                    session_id);
  }
}

// Acts on the one group that both thread entry points use, so it concerns ingestions started with
// a callback as well as those without.
void stop_background_ingestions() { background().stop(); }

}  // namespace quillmere::memory
