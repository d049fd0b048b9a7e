/*
 * Holds the SQLite schema of the memory database, the text and vector helpers around it, and
 * MemoryStore's operations on entries. An entry's text reaches the full-text index through
 * triggers, so inserting one writes only its own table, while its vector is a second write that
 * must follow on the same connection. A search reduces the query to quoted terms and returns raw
 * ranks, which lexical_score can turn into a score that rises with relevance. Superseded entries
 * stay in the tables and in the index; the queries that must not return them filter on status.
 */
#include "memory/store.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include <fmt/format.h>

#include "memory/rows.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/text.h"

namespace quillmere::memory {

namespace fs = std::filesystem;
using database::Connection;
using database::Statement;

// Builds the path one segment at a time, because appending a string that starts with a slash would
// replace the whole path instead of extending it. Empty segments are skipped, so "a//b/" gives the
// folders a and b, and an empty id adds no folder between the agents root and "memory".
fs::path memory_dir(const layout::DataDir& data_dir, std::string_view agent_id) {
  fs::path dir = utils::agents_root_path(data_dir);
  std::size_t start = 0;
  // The bound includes size() so that an id ending in a slash still gets a last, empty segment;
  // substr at exactly size() is valid and yields an empty view.
  while (start <= agent_id.size()) {
    const std::size_t slash = agent_id.find('/', start);
    const std::string_view segment =
        agent_id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!segment.empty()) dir /= std::string(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return dir / "memory";
}

std::int64_t now_secs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : static_cast<std::int64_t>(ts.tv_sec);
}

// --- schema ---

namespace {

// The index keeps its own copy of the text under rowid = entries.id, and the three triggers hold
// the two in step. The update trigger fires for changes of text alone, so a status change leaves
// the index as it is. SQLite applies the ON DELETE CASCADE clauses only on a connection with
// foreign keys enabled. The endpoints of relations have no such clause, so deleting an entity does
// not remove its relations.
constexpr std::string_view kSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  source_session TEXT NOT NULL,
  source_message TEXT,
  created_at INTEGER NOT NULL,
  effective_date TEXT,
  confidence REAL NOT NULL DEFAULT 1.0,
  helpful_count INTEGER NOT NULL DEFAULT 0,
  harmful_count INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'current'
);
CREATE INDEX IF NOT EXISTS idx_entries_session ON entries(source_session);
CREATE INDEX IF NOT EXISTS idx_entries_status ON entries(status);
CREATE INDEX IF NOT EXISTS idx_entries_kind ON entries(kind);
CREATE TABLE IF NOT EXISTS entities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  type TEXT,
  description TEXT,
  merged_into INTEGER
);
CREATE INDEX IF NOT EXISTS idx_entities_name ON entities(name);
CREATE TABLE IF NOT EXISTS relations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source INTEGER NOT NULL,
  target INTEGER NOT NULL,
  relation_type TEXT NOT NULL,
  edge_text TEXT,
  effective_date TEXT,
  status TEXT NOT NULL DEFAULT 'current'
);
CREATE INDEX IF NOT EXISTS idx_relations_endpoints ON relations(source, target);
CREATE TABLE IF NOT EXISTS entry_entities (
  entry_id INTEGER NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
  entity_id INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
  PRIMARY KEY (entry_id, entity_id)
);
CREATE TABLE IF NOT EXISTS embeddings (
  entry_id INTEGER PRIMARY KEY REFERENCES entries(id) ON DELETE CASCADE,
  dims INTEGER NOT NULL,
  vector BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS watermarks (
  session_id TEXT PRIMARY KEY,
  entry_count INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS entries_fts USING fts5(text, tokenize = 'unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS entries_fts_insert AFTER INSERT ON entries BEGIN
  INSERT INTO entries_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS entries_fts_update AFTER UPDATE OF text ON entries BEGIN
  DELETE FROM entries_fts WHERE rowid = old.id;
  INSERT INTO entries_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS entries_fts_delete AFTER DELETE ON entries BEGIN
  DELETE FROM entries_fts WHERE rowid = old.id;
END;
)sql";

// Follows the pattern of the first script, with its own index and triggers. right_node_entities
// refers to the entities table of that script, so this one belongs after it.
constexpr std::string_view kSchemaV2 = R"sql(
CREATE TABLE IF NOT EXISTS right_nodes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  subject TEXT NOT NULL,
  text TEXT NOT NULL,
  effective_date TEXT,
  confidence REAL NOT NULL DEFAULT 1.0,
  status TEXT NOT NULL DEFAULT 'current',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_right_nodes_kind ON right_nodes(kind);
CREATE INDEX IF NOT EXISTS idx_right_nodes_status ON right_nodes(status);
CREATE INDEX IF NOT EXISTS idx_right_nodes_subject ON right_nodes(subject);
CREATE TABLE IF NOT EXISTS right_embeddings (
  node_id INTEGER PRIMARY KEY REFERENCES right_nodes(id) ON DELETE CASCADE,
  dims INTEGER NOT NULL,
  vector BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS right_node_entities (
  node_id INTEGER NOT NULL REFERENCES right_nodes(id) ON DELETE CASCADE,
  entity_id INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
  PRIMARY KEY (node_id, entity_id)
);
CREATE VIRTUAL TABLE IF NOT EXISTS right_fts USING fts5(text, tokenize = 'unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS right_fts_insert AFTER INSERT ON right_nodes BEGIN
  INSERT INTO right_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS right_fts_update AFTER UPDATE OF text ON right_nodes BEGIN
  DELETE FROM right_fts WHERE rowid = old.id;
  INSERT INTO right_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS right_fts_delete AFTER DELETE ON right_nodes BEGIN
  DELETE FROM right_fts WHERE rowid = old.id;
END;
)sql";

// Puts the step's fixed text before the engine's message, so a failed migration shows which schema
// version it stopped at.
Status schema_step(Connection& conn, std::string_view script, std::string_view text) {
  if (auto st = conn.exec_script(script); !st) return fail(fmt::format("{}: {}", text, st.error()));
  return {};
}

}  // namespace

// The order matters, since the second step refers to a table of the first. Both scripts use IF NOT
// EXISTS, so changing a column in them has no effect on a database that already has the table;
// such a change needs a further step at the end.
std::vector<database::Migration> memory_migrations() {
  return {
      {"entries, entities, relations and watermarks",
       [](Connection& c) { return schema_step(c, kSchemaV1, "Memory schema v1 migration failed"); }},
      {"associative nodes", [](Connection& c) { return schema_step(c, kSchemaV2, "Memory schema v2 migration failed"); }},
  };
}

// --- free functions ---

namespace {

// The code points of a UTF-8 text with their byte offsets; an invalid byte reads as U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Advances i past the sequence and sets c to a negative value when it is ill-formed. The
    // callback therefore gets the original byte range along with the code point, and callers can
    // copy the source bytes without encoding them again.
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) c = 0xFFFD;
    f(static_cast<char32_t>(c), static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
}

}  // namespace

// The Alphabetic property covers letters of all scripts, and the number categories add characters
// such as "²" and "½". U+FFFD is in neither group, so an ill-formed byte separates search terms
// and is dropped from near-duplicate tokens.
bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Quoting makes FTS5 read words such as AND or NEAR as plain terms instead of operators. A piece
// can't contain a quote itself, as a quote is not alphanumeric, so no escaping is needed. For
// example, don't stop* becomes "don" "t" "stop".
std::string fts_match_expression(std::string_view query) {
  std::string out;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += '"';
    out += piece;
    out += '"';
    piece.clear();
  };
  for_each_code_point(query, [&](char32_t c, std::size_t at, std::size_t len) {
    if (is_alphanumeric(c)) {
      piece.append(query.substr(at, len));
    } else {
      flush();
    }
  });
  // The last run has no separator after it, so without this call a query ending in a letter would
  // lose its final term.
  flush();
  return out;
}

// Punctuation inside a word is removed without splitting it, unlike in a search expression:
// "don't" is the single token "dont" here. A word of punctuation alone, such as "--", gives no
// token.
std::vector<std::string> near_dup_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  for (std::string_view word : utils::split_words(text)) {
    std::string token;
    for_each_code_point(word, [&](char32_t c, std::size_t at, std::size_t len) {
      if (is_alphanumeric(c)) token.append(word.substr(at, len));
    });
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

// The share is taken of the candidate's tokens only, so the test is not symmetric: a short
// candidate contained in a long existing text counts as a duplicate, but not the other way round.
// With 6 tokens, 5 matches pass (0.83) and 4 do not (0.67); with 10, 8 are just enough.
bool near_duplicate_text(std::string_view candidate, std::string_view existing) {
  const auto tokens = near_dup_tokens(candidate);
  // In a very short text one or two shared words would weigh too much, so fewer than 6 tokens
  // never count as a duplicate, even when the texts are equal.
  if (tokens.size() < 6) return false;
  std::unordered_map<std::string, std::size_t> available;
  for (auto& t : near_dup_tokens(existing)) ++available[std::move(t)];
  // The keys are views into tokens, which must stay unchanged while this map is in use.
  std::unordered_map<std::string_view, std::size_t> used;
  std::size_t matched = 0;
  for (const std::string& t : tokens) {
    auto it = available.find(t);
    if (it == available.end()) continue;
    std::size_t& n = used[t];
    // Caps the matches of a word at its count in the existing text: if the candidate has "very"
    // three times and the existing text once, only one of them matches.
    if (n < it->second) {
      ++n;
      ++matched;
    }
  }
  return static_cast<double>(matched) / static_cast<double>(tokens.size()) >= 0.8;
}

std::vector<float> f32_vec_from_blob(std::string_view blob) {
  std::vector<float> out(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    // Assembles the value from the highest byte down, so the result does not depend on the host's
    // byte order: the bytes 00 00 80 3F give 0x3F800000, which is 1.0. The cast to unsigned char
    // prevents sign extension of bytes from 0x80 up.
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(blob[i * 4 + b]);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

// The exact inverse of f32_vec_from_blob, lowest byte first. The two must change together, or
// vectors already stored would decode to other numbers.
std::string f32_vec_to_blob(std::span<const float> vector) {
  std::string out(vector.size() * 4, '\0');
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(vector[i]);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return out;
}

std::string normalize_entity_name(std::string_view name) {
  const std::string_view trimmed = utils::trim_whitespace(name);
  if (trimmed.empty()) return {};
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  // The root locale keeps the result independent of the machine's language; under Turkish rules
  // "I" would become a dotless i, and the same name would no longer match its stored form.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A rank of -1 gives 0.5 and -3 gives 0.75; zero or a positive rank gives 0.
float lexical_score(float rank) {
  const float strength = rank < 0 ? -rank : 0.0f;
  return strength / (1.0f + strength);
}

// --- entries ---

Result<std::int64_t> MemoryStore::insert_entry(const NewEntry& e) {
  auto n = conn_.execute(
      "INSERT INTO entries(kind, text, source_session, source_message, created_at, effective_date, confidence, status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'current')",
      e.kind, e.text, e.source_session, e.source_message, now_secs(), e.effective_date, e.confidence);
  if (!n) return fail(fmt::format("Memory entry insert failed: {}", n.error()));
  return conn_.last_insert_rowid();
}

// Must come straight after insert_entry on the same connection, since another insert in between
// would attach the vector to the wrong id. As entry_id is the table's rowid, this write leaves the
// last insert rowid at the same value.
Status MemoryStore::write_embedding_by_last_insert(std::int64_t dims, std::span<const float> vector) {
  const std::string blob = f32_vec_to_blob(vector);
  auto n = conn_.execute("INSERT OR REPLACE INTO embeddings(entry_id, dims, vector) VALUES (?1, ?2, ?3)",
                         conn_.last_insert_rowid(), dims, database::Blob{blob});
  if (!n) return fail(fmt::format("Embedding write failed: {}", n.error()));
  return {};
}

// Compares the text exactly, case included, and ignores status, so a superseded entry still counts
// as present.
Result<bool> MemoryStore::has_entry_with_text(std::string_view kind, std::string_view source_session,
                                              std::string_view text) {
  auto q = conn_.query(
      "SELECT EXISTS(SELECT 1 FROM entries WHERE kind = ?1 AND source_session = ?2 AND text = ?3)", kind,
      source_session, text);
  if (!q) return fail(fmt::format("Entry text lookup failed: {}", q.error()));
  auto row = q->step();
  if (!row) return fail(fmt::format("Entry text lookup failed: {}", row.error()));
  return *row && q->column_int64(0) != 0;
}

// An id that does not exist updates no row and still returns success.
Status MemoryStore::set_entry_status(std::int64_t id, std::string_view status) {
  auto n = conn_.execute("UPDATE entries SET status = ?1 WHERE id = ?2", status, id);
  if (!n) return fail(fmt::format("Entry status update failed: {}", n.error()));
  return {};
}

Result<std::vector<FtsHit>> MemoryStore::search_fts(std::string_view query, std::int64_t limit) {
  const std::string expression = fts_match_expression(query);
  // A query of punctuation or white space alone has nothing to match, so it returns an empty list
  // without running a statement.
  if (expression.empty()) return std::vector<FtsHit>{};
  // A superseded entry was retired by consolidation in favour of an earlier one: never a hit.
  return read_rows<FtsHit>(
      conn_.query("SELECT f.rowid, f.text, f.rank FROM entries_fts f JOIN entries e ON e.id = f.rowid "
                  "WHERE entries_fts MATCH ?1 AND e.status != 'superseded' ORDER BY f.rank LIMIT ?2",
                  expression, limit),
      "FTS", [](const Statement& q) {
        return FtsHit{q.column_int64(0), q.column_text(1), static_cast<float>(q.column_double(2))};
      });
}

// Returns the blobs undecoded, for f32_vec_from_blob to read. Entries without a stored vector are
// absent.
Result<std::vector<std::pair<std::int64_t, std::string>>> MemoryStore::all_vectors() {
  return read_rows<std::pair<std::int64_t, std::string>>(
      conn_.prepare("SELECT m.entry_id, m.vector FROM embeddings m JOIN entries e ON e.id = m.entry_id "
                    "WHERE e.status != 'superseded' ORDER BY m.entry_id"),
      "Vectors", [](const Statement& q) { return std::pair{q.column_int64(0), q.column_blob(1)}; });
}

// Has no status filter, so the texts of superseded lessons are included.
Result<std::vector<std::string>> MemoryStore::lesson_texts() {
  return read_rows<std::string>(conn_.prepare("SELECT text FROM entries WHERE kind = 'lesson' ORDER BY id"),
                                "Lesson texts", [](const Statement& q) { return q.column_text(0); });
}

// Includes superseded lessons as well, but the join leaves out those without a vector. The result
// can therefore be shorter than lesson_texts and must not be paired with it by position; use the
// id.
Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> MemoryStore::lesson_vectors() {
  return read_rows<std::pair<std::int64_t, std::vector<float>>>(
      conn_.prepare("SELECT e.id, m.vector FROM entries e JOIN embeddings m ON m.entry_id = e.id "
                    "WHERE e.kind = 'lesson' ORDER BY e.id"),
      "Lesson vectors", [](const Statement& q) { return std::pair{q.column_int64(0), f32_vec_from_blob(q.column_blob(1))}; });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> MemoryStore::counts_by_kind() {
  return read_rows<std::pair<std::string, std::int64_t>>(
      conn_.prepare("SELECT kind, COUNT(*) FROM entries GROUP BY kind ORDER BY kind"), "Counts",
      [](const Statement& q) { return std::pair{q.column_text(0), q.column_int64(1)}; });
}

// Requires the status 'current', which is stricter than the "not superseded" test of search_fts
// and all_vectors: an entry with some third status is left out here but found there.
Result<std::vector<ActiveEntry>> MemoryStore::active_fact_lesson_entries() {
  return read_rows<ActiveEntry>(
      conn_.prepare("SELECT id, kind, text, confidence, created_at FROM entries "
                    "WHERE status = 'current' AND kind IN ('fact', 'lesson') ORDER BY id"),
      "Fact/lesson entries", [](const Statement& q) {
        return ActiveEntry{q.column_int64(0), q.column_text(1), q.column_text(2), q.column_double(3), q.column_int64(4)};
      });
}

Result<std::optional<EntryRow>> MemoryStore::entry_row(std::int64_t id) {
  auto q = conn_.query(
      "SELECT kind, text, source_session, effective_date, created_at, status FROM entries WHERE id = ?1", id);
  if (!q) return fail(fmt::format("Entry read failed: {}", q.error()));
  auto row = q->step();
  if (!row) return fail(fmt::format("Entry read failed: {}", row.error()));
  // A missing id is an empty optional, not an error, so callers can tell it from a failed read.
  // Superseded entries are returned too, with their status.
  if (!*row) return std::optional<EntryRow>{};
  return EntryRow{q->column_text(0), q->column_text(1), q->column_text(2), optional_text(*q, 3), q->column_int64(4),
                  q->column_text(5)};
}

Result<std::optional<std::int64_t>> MemoryStore::watermark(std::string_view session_id) {
  auto q = conn_.query("SELECT entry_count FROM watermarks WHERE session_id = ?1", session_id);
  if (!q) return fail(fmt::format("Watermark read failed: {}", q.error()));
  auto row = q->step();
  if (!row) return fail(fmt::format("Watermark read failed: {}", row.error()));
  // No row means that the session has no watermark at all, which differs from a stored watermark
  // of 0.
  if (!*row) return std::optional<std::int64_t>{};
  return q->column_int64(0);
}

Result<std::int64_t> MemoryStore::watermarked_session_count() {
  auto q = conn_.prepare("SELECT COUNT(*) FROM watermarks");
  if (!q) return fail(fmt::format("Watermark count failed: {}", q.error()));
  auto row = q->step();
  if (!row) return fail(fmt::format("Watermark count failed: {}", row.error()));
  return *row ? q->column_int64(0) : 0;
}

Result<std::int64_t> MemoryStore::entity_count() {
  // An entity merged into another keeps its row with merged_into set, so it is left out of the
  // count.
  auto q = conn_.prepare("SELECT COUNT(*) FROM entities WHERE merged_into IS NULL");
  if (!q) return fail(fmt::format("Entity count failed: {}", q.error()));
  auto row = q->step();
  if (!row) return fail(fmt::format("Entity count failed: {}", row.error()));
  return *row ? q->column_int64(0) : 0;
}

Result<std::optional<std::int64_t>> MemoryStore::last_ingestion_at() {
  auto q = conn_.prepare("SELECT MAX(updated_at) FROM watermarks");
  if (!q) return fail(fmt::format("Watermark read failed: {}", q.error()));
  auto row = q->step();
  if (!row) return fail(fmt::format("Watermark read failed: {}", row.error()));
  // MAX over an empty table still yields one row, holding NULL. SQLite reads NULL as the integer
  // 0, so without the null test an agent with no watermarks would seem to have been ingested in
  // 1970.
  if (!*row || q->is_null(0)) return std::optional<std::int64_t>{};
  return q->column_int64(0);
}

// Entries marked harmful more often than helpful are dropped: 3 against 3 stays, 3 against 4 goes.
// Equal confidence is settled by the newer created_at, then by the higher id, because several
// entries can share one second and the cut at the limit should be stable.
Result<std::vector<WarmEntry>> MemoryStore::warm_context_entries(std::int64_t limit, double min_confidence) {
  return read_rows<WarmEntry>(
      conn_.query("SELECT kind, text, effective_date, confidence, created_at FROM entries "
                  "WHERE status = 'current' AND kind IN ('lesson', 'fact') AND confidence >= ?1 "
                  "AND (helpful_count - harmful_count) >= 0 "
                  "ORDER BY confidence DESC, created_at DESC, id DESC LIMIT ?2",
                  min_confidence, limit),
      "Warm context", [](const Statement& q) {
        // Columns are read by position, so the indexes here must follow any change to the SELECT
        // list.
        return WarmEntry{q.column_text(0), q.column_text(1), optional_text(q, 2), q.column_double(3), q.column_int64(4)};
      });
}

}  // namespace quillmere::memory
