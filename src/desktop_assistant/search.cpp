#include "desktop_assistant/search.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "desktop_assistant/desktop_apps.h"
#include "desktop_assistant/frame.h"
#include "desktop_assistant/protected_roots.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::desktop_assistant {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::plugins::desktop_assistant";
constexpr std::string_view kFilePattern =
    "?f a nfo:FileDataObject ; nie:url ?u ; nfo:fileName ?n ; nfo:fileLastModified ?dt . ";

std::string scope_filter(std::string_view scope_uri) {
  return fmt::format("FILTER(STRSTARTS(STR(?u), \"{}/\")) ", sparql_escape(scope_uri));
}

std::string row_query(const std::string& where, std::size_t limit) {
  return fmt::format("SELECT ?row WHERE {{ {} BIND(CONCAT(?u, \"\\n\", ?n, \"\\n\", STR(?dt)) AS ?row) }} ORDER BY "
                     "DESC(?dt) LIMIT {}",
                     where, limit);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

json hit_json(const SearchHit& h) {
  return {{"path", h.path}, {"name", h.name}, {"mtime", h.mtime ? json(*h.mtime) : json(nullptr)}};
}

json result_json(std::vector<SearchHit> hits, std::string_view engine, bool truncated) {
  std::erase_if(hits, [](const SearchHit& h) { return path_is_denied(h.path); });
  json results = json::array();
  for (const SearchHit& h : hits) results.push_back(hit_json(h));
  const std::size_t count = results.size();
  return {{"count", count}, {"engine", engine}, {"results", std::move(results)}, {"truncated", truncated}};
}

std::size_t max_results(const json& params, std::uint64_t fallback) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(param_u64(params, "max_results").value_or(fallback), 50));
}

}  // namespace

bool tracker_available() { return binary_on_path("tracker3"); }

bool scope_is_indexed(const fs::path& scope) {
  const char* home = std::getenv("HOME");
  if (!home) return false;
  const fs::path h = fs::path(home).lexically_normal();
  auto s = scope.lexically_normal().begin();
  for (auto it = h.begin(); it != h.end(); ++it, ++s) {
    if (it->empty()) continue;
    if (s == scope.lexically_normal().end() || *s != *it) return false;
  }
  return true;
}

std::string sparql_escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) continue;
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

std::string name_query(std::string_view query, std::string_view scope_uri, std::size_t limit) {
  return row_query(fmt::format("{}FILTER(CONTAINS(LCASE(?n), LCASE(\"{}\"))) {}", kFilePattern, sparql_escape(query),
                               scope_filter(scope_uri)),
                   limit);
}

std::string content_query(std::string_view query, std::string_view scope_uri, std::size_t limit) {
  return row_query(
      fmt::format("{}?f fts:match \"{}\" {}", kFilePattern, sparql_escape(query), scope_filter(scope_uri)), limit);
}

std::string recent_query(std::string_view scope_uri, std::size_t limit) {
  return row_query(fmt::format("{}{}", kFilePattern, scope_filter(scope_uri)), limit);
}

std::string uri_to_path(std::string_view uri) {
  if (!uri.starts_with("file://")) return std::string(uri);
  uri.remove_prefix(7);
  std::string bytes;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 && hex_value(uri[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
      i += 2;
    } else {
      bytes += uri[i];
    }
  }
  return utils::utf8_lossy(bytes);
}

Result<std::vector<SearchHit>> parse_rows(std::string_view output) {
  std::vector<SearchHit> hits;
  std::set<std::string> seen;
  std::vector<std::string> buffer;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = utils::trim_whitespace(line);
    if (trimmed.empty() || trimmed == "Results:") continue;
    buffer.emplace_back(utils::trim_whitespace_start(line));
    if (buffer.size() < 3) continue;
    if (buffer[0].starts_with("file://")) {
      std::string path = uri_to_path(buffer[0]);
      if (seen.insert(path).second) hits.push_back({std::move(path), buffer[1], buffer[2]});
    }
    buffer.clear();
  }
  if (!buffer.empty()) return fail("tracker3 output parse failed (misaligned rows)");
  return hits;
}

Result<std::vector<SearchHit>> tracker_query(const std::string& sparql) {
  child_process::SpawnSpec plan{.program = "tracker3",
                                .args = {"sparql", "-b", "org.freedesktop.Tracker3.Miner.Files", "-q", sparql}};
  plan.environment = child_process::EnvironmentBase::Inherited;
  plan.extra_environment = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
  plan.in = child_process::Stdio::Null;
  auto child = child_process::spawn(plan);
  if (!child) return fail(fmt::format("tracker3 spawn failed: {}", child.error()));
  // Both streams are read together, so a full pipe on one never stalls the other.
  std::string out, err;
  std::vector<pollfd> fds{{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
      else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  const std::optional<int> status = child_process::reap(child->pid);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return fail(fmt::format("tracker3 query failed: {}", utils::trim_whitespace(utils::utf8_lossy(err))));
  return parse_rows(utils::utf8_lossy(out));
}

Result<WalkOutcome> bounded_walk(const fs::path& root, const std::optional<std::string>& query, std::size_t limit) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail(fmt::format("No such folder: {}", root.string()));
  const std::optional<std::string> q = query ? std::optional(utils::ascii_lowercase(*query)) : std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::size_t cap = std::min(limit, kWalkHitCap);
  std::vector<fs::path> stack{root};
  std::size_t read = 0;
  WalkOutcome out;
  auto mtime_of = [](const fs::directory_entry& e) -> std::optional<std::string> {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0) return std::nullopt;
    return std::to_string(std::max<long long>(0, static_cast<long long>(st.st_mtime)));
  };

  while (!stack.empty()) {
    if (read >= kWalkFolders || std::chrono::steady_clock::now() >= deadline) {
      out.truncated = true;
      break;
    }
    const fs::path dir = stack.back();
    stack.pop_back();
    std::error_code e1;
    fs::directory_iterator it(dir, e1);
    if (e1) continue;
    ++read;
    std::vector<fs::directory_entry> files, folders;
    for (; it != fs::directory_iterator(); it.increment(e1)) {
      if (e1) break;
      std::error_code e2;
      const fs::file_status st = it->symlink_status(e2);
      if (e2) continue;
      (st.type() == fs::file_type::directory ? folders : files).push_back(*it);
    }
    bool stop = false;
    for (auto* group : {&files, &folders}) {
      for (const fs::directory_entry& e : *group) {
        std::error_code e2;
        const fs::file_status st = e.symlink_status(e2);
        const std::string name = e.path().filename().string();
        if (e2 || st.type() == fs::file_type::symlink || name.starts_with('.') || path_is_denied(e.path())) continue;
        if (st.type() == fs::file_type::directory) {
          if (read + stack.size() < kWalkFolders) stack.push_back(e.path());
          else out.truncated = true;
          continue;
        }
        if (q && utils::ascii_lowercase(name).find(*q) == std::string::npos) continue;
        if (out.hits.size() >= cap) {
          out.truncated = true;
          stop = true;
          break;
        }
        out.hits.push_back({utils::utf8_lossy(e.path().string()), utils::utf8_lossy(name), mtime_of(e)});
      }
      if (stop) break;
    }
    if (stop) break;
  }
  if (!q) {
    std::stable_sort(out.hits.begin(), out.hits.end(), [](const SearchHit& a, const SearchHit& b) {
      if (!a.mtime || !b.mtime) return a.mtime.has_value() && !b.mtime.has_value();
      return std::stoll(*a.mtime) > std::stoll(*b.mtime);
    });
    if (out.hits.size() > cap) out.hits.resize(cap);
  }
  return out;
}

Result<json> search_files(const json& params) {
  auto query = param_str(params, "query");
  if (!query) return fail(query.error());
  auto sc = params.find("search_content");
  const bool content = sc != params.end() && sc->is_boolean() && sc->get<bool>();
  const std::size_t limit = max_results(params, 25);
  auto scope = resolve_scope(params);
  if (!scope) return fail(scope.error());
  if (tracker_available() && scope_is_indexed(*scope)) {
    const std::string uri = path_to_file_uri(utils::utf8_lossy(scope->string()));
    auto hits = tracker_query(name_query(*query, uri, limit));
    if (!hits) return fail(fmt::format("tracker3 name search failed: {}", hits.error()));
    if (content) {
      auto more = tracker_query(content_query(*query, uri, limit));
      if (!more) {
        utils::log_warn(kTarget, "[490] tracker3 content search failed: {}", more.error());
      } else {
        std::set<std::string> have;
        for (const SearchHit& h : *hits) have.insert(h.path);
        for (SearchHit& h : *more)
          if (!have.contains(h.path)) hits->push_back(std::move(h));
      }
    }
    return result_json(std::move(*hits), "tracker", false);
  }
  auto walk = bounded_walk(*scope, *query, limit);
  if (!walk) return fail(walk.error());
  return result_json(std::move(walk->hits), "walk", walk->truncated);
}

Result<json> find_recent(const json& params) {
  const std::size_t limit = max_results(params, 30);
  auto scope = resolve_scope(params);
  if (!scope) return fail(scope.error());
  if (tracker_available() && scope_is_indexed(*scope)) {
    auto hits = tracker_query(recent_query(path_to_file_uri(utils::utf8_lossy(scope->string())), limit));
    if (!hits) return fail(fmt::format("tracker3 recent search failed: {}", hits.error()));
    return result_json(std::move(*hits), "tracker", false);
  }
  auto walk = bounded_walk(*scope, std::nullopt, limit);
  if (!walk) return fail(walk.error());
  return result_json(std::move(walk->hits), "walk", walk->truncated);
}

}  // namespace quillmere::desktop_assistant
