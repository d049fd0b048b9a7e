/*
 * Connects the memory to its outside callers: two commands, the agent tools, and the hooks used by
 * prompt building, compaction and agent deletion. Each command and tool finds the data directory
 * anew, hands the work to the store, search or ingestion functions, and turns the result or error
 * into the form its caller expects. The hooks are given the data directory instead. Nothing is
 * kept here between calls, so the register and install functions only need to run before their
 * callers look for them.
 */
#include "memory/commands.h"

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "agents/agent_deletion.h"
#include "app/command_args.h"
#include "app/reply.h"
#include "codec/nlohmann_bridge.h"
#include "compaction/compact_session.h"
#include "memory/embeddings.h"
#include "memory/ingest.h"
#include "memory/memory_database.h"
#include "memory/tools.h"
#include "prompt_contributors/outside_sources.h"
#include "utils/data_dir.h"

namespace quillmere::memory {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kNoDataDir = "QuillmereData directory not found.";

// Defaults double as the answer for a store that cannot be opened: no kinds, zeros and no
// ingestion time.
struct StoreFigures {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  std::int64_t watermarked = 0;
  std::int64_t entities = 0;
  std::optional<std::int64_t> last_ingestion;
};

}  // namespace

// Two sorts of failure part ways here: one on the way to an open database ends up in "store_error"
// inside a successful answer, while one from reading an opened store fails the whole call. The
// model's state is reported in both cases where an answer is given.
Result<json> memory_status_blocking(std::string_view agent_id) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(kNoDataDir));
  StoreFigures figures;
  std::optional<std::string> store_error;
  auto agent = memory_agent_folder(*data, agent_id);
  // Each step carries the error of the one before, so a failed folder lookup surfaces as the open
  // error. It follows that a good `open` implies a good `agent` and `db`, which is what makes the
  // dereference of `agent` below valid.
  auto db = agent ? memory_database(*agent) : Result<std::shared_ptr<database::Database>>(fail(agent.error()));
  Status open = db ? (*db)->open().get() : Status(fail(db.error()));
  if (open) {
    auto read = with_memory_store(*agent, [&](MemoryStore& s) -> Status {
      auto counts = s.counts_by_kind();
      if (!counts) return fail(counts.error());
      auto marks = s.watermarked_session_count();
      if (!marks) return fail(marks.error());
      auto entities = s.entity_count();
      if (!entities) return fail(entities.error());
      auto last = s.last_ingestion_at();
      if (!last) return fail(last.error());
      // Assigned only once all four reads have succeeded, so the figures are never half filled.
      figures = {std::move(*counts), *marks, *entities, *last};
      return {};
    });
    if (!read) return fail(read.error());
  } else {
    store_error = open.error();
  }
  std::int64_t total = 0;
  json counts = json::array();
  // Counts of 3 and 2 for kinds "a" and "b" give [["a",3],["b",2]] and a total of 5. The array
  // keeps the order the store returned, which an object keyed by kind would not.
  for (const auto& [kind, n] : figures.counts) {
    counts.push_back(json::array({kind, n}));
    total += n;
  }
  const EmbeddingStatus status = EmbeddingEngine::status();
  json model = {{"state", state_name(status.state)},
                {"progress", status.progress ? json(*status.progress) : json(nullptr)},
                {"dims", kEmbeddingDims},
                {"folder", embedding_model_dir(*data).string()}};
  return json{{"agentname", agent_id},
              {"counts_by_kind", std::move(counts)},
              {"total_entries", total},
              {"watermarked_sessions", figures.watermarked},
              {"model", std::move(model)},
              {"entities", figures.entities},
              {"last_ingestion_at", figures.last_ingestion ? json(*figures.last_ingestion) : json(nullptr)},
              {"store_error", store_error ? json(*store_error) : json(nullptr)}};
}

// Keeps the calling thread until the report is there. The registered command goes through
// memory_ingest_session_later instead.
Result<json> memory_ingest_session(std::string_view session_id, std::string_view trigger) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(kNoDataDir));
  auto report = ingest_session_blocking(*data, session_id, trigger);
  if (!report) return fail(report.error());
  return json(to_json(*report));
}

namespace {
// The command's body: the ingestion waits on the session's model, so it runs on the memory's own
// threads and answers from there, not on a command worker.
void memory_ingest_session_later(app::Reply reply, std::string session_id, std::optional<std::string> trigger) {
  auto data = layout::DataDir::find();
  // The function returns nothing, so even an early failure has to go through the reply, or the
  // caller would get no answer.
  if (!data) return reply.finish(Result<json>(fail(std::string(kNoDataDir))));
  // Without a stop source the ingestion gets an empty token, which never asks it to stop. The
  // callback holds its own copy of the reply because this function returns before the report
  // arrives.
  ingest_on_thread(*data, std::move(session_id), trigger.value_or("close"), reply.stop() ? reply.stop()->token() : std::stop_token{},
                   [reply](Result<IngestionReport> report) {
                     if (!report) return reply.finish(Result<json>(fail(report.error())));
                     reply.finish(Result<json>(json(to_json(*report))));
                   });
}
}  // namespace

void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  table.add("memory_status", [](std::string agent) { return memory_status_blocking(agent); }, arg<std::string>("agentname"));
  // The app::reply() entry stands for the handler's first parameter, so the descriptors must stay
  // in the order of the function's parameters.
  table.add("memory_ingest_session", &memory_ingest_session_later, app::reply(), arg<std::string>("sessionId"),
            opt<std::string>("trigger"));
}

namespace {

// Runs both tools. Every outcome, failures included, is marked as a read, and the agent searched
// is the calling one, never one named in the parameters.
plugins::Outcome run_tool(const plugins::ToolRequest& request) {
  const plugins::ToolCall& call = request.call;
  const auto category = plugins::ToolCategory::Read;
  if (!call.agent_id || call.agent_id->empty()) return {category, fail("The memory tools need the calling agent.")};
  auto data = layout::DataDir::find();
  if (!data) return {category, fail(std::string(kNoDataDir))};
  const json params = codec::to_plain_json(call.parameters);
  if (call.tool_name == "memory_search") {
    std::string query;
    // Parameters of the wrong type are passed over rather than refused: a limit of "5" as a string
    // leaves 10, and a missing query searches with an empty string.
    std::uint64_t limit = 10;
    if (params.is_object()) {
      if (auto q = params.find("query"); q != params.end() && q->is_string()) query = q->get<std::string>();
      if (auto l = params.find("limit"); l != params.end() && l->is_number_unsigned()) limit = l->get<std::uint64_t>();
    }
    auto hits = memory_search(*data, *call.agent_id, query, limit);
    if (!hits) return {category, fail(hits.error())};
    // The ordered variant keeps each hit's fields in the order they were written; plain json would
    // sort them by key.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const MemoryHit& h : *hits) out.push_back(to_json(h));
    return {category, codec::from_json(out)};
  }
  if (call.tool_name == "memory_read") {
    // The order of the tests matters: indexing a const json object by a key it lacks is undefined,
    // so contains() must come before the lookup.
    if (!params.is_object() || !params.contains("entry_id") || !params["entry_id"].is_number_integer()) {
      return {category, fail("memory_read needs an integer entry_id.")};
    }
    auto graph = memory_read(*data, *call.agent_id, params["entry_id"].get<std::int64_t>());
    if (!graph) return {category, fail(graph.error())};
    return {category, codec::from_json(to_json(*graph))};
  }
  return {category, fail(fmt::format("Unknown memory tool: {}", call.tool_name))};
}

}  // namespace

void register_plugins(plugins::PluginRegistry& registry) {
  registry.add(plugins::Plugin{.id = "memory",
                               .visibility = plugins::PluginVisibility::Internal,
                               .describe = &plugins::memory_plugin_info,
                               .execute = &run_tool});
}

// Fills in the hooks through which other modules reach the memory.
void install_memory_hooks() {
  namespace pc = prompt_contributors;
  // Starts from the sources already set and replaces two of them, so any other member keeps its
  // value.
  pc::MemorySources sources = pc::memory_sources();
  sources.warm_entries = [](const layout::DataDir& data, std::string_view agent, std::size_t limit,
                            double min_confidence) -> std::expected<std::vector<pc::WarmEntry>, pc::MemoryError> {
    auto folder = memory_agent_folder(data, agent);
    auto db = folder ? memory_database(*folder) : Result<std::shared_ptr<database::Database>>(fail(folder.error()));
    Status open = db ? (*db)->open().get() : Status(fail(db.error()));
    // The flag tells the two failures apart: true when the database could not be reached or
    // opened, false further down when it opened but the entries could not be read.
    if (!open) return std::unexpected(pc::MemoryError{true, open.error()});
    auto entries = with_memory_store(*folder, [&](MemoryStore& s) {
      return s.warm_context_entries(static_cast<std::int64_t>(limit), min_confidence);
    });
    if (!entries) return std::unexpected(pc::MemoryError{false, entries.error()});
    std::vector<pc::WarmEntry> out;
    for (WarmEntry& e : *entries) out.push_back({std::move(e.text), std::move(e.effective_date), e.created_at});
    return out;
  };
  sources.search = [](const layout::DataDir& data, std::string_view agent, std::string_view query,
                      std::size_t limit) -> std::expected<std::vector<pc::MemoryHit>, std::string> {
    auto hits = memory_search(data, agent, query, limit);
    if (!hits) return std::unexpected(hits.error());
    std::vector<pc::MemoryHit> out;
    // A hit without a date is passed on with an empty string, since the prompt's type has no
    // absent value here.
    for (MemoryHit& h : *hits) out.push_back({std::move(h.text), h.effective_date.value_or("")});
    return out;
  };
  pc::set_memory_sources(std::move(sources));
  // The prefix marks where the ingestion came from: a trigger "auto" is recorded as
  // "compaction:auto".
  compaction::set_ingestion_sink([](const layout::DataDir& data, const std::string& session_id, const std::string& trigger) {
    ingest_in_background(data, session_id, "compaction:" + trigger);
  });
  agents::set_memory_release([](const layout::DataDir& data, std::string_view agent) { forget_memory_database(data, agent); });
}

}  // namespace quillmere::memory
