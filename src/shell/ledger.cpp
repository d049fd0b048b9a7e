/*
 * Keeps a JSON file of the command groups that are running and, at the next start, finds and ends
 * those that an earlier program left behind. Each public read or change takes one process-wide
 * mutex and then calls the unlocked helpers, so a change is a whole read, edit and rewrite of the
 * file. A row is tied to a live process by comparing its recorded start ticks with those in /proc.
 * The boot sweep joins these parts: it reads the rows, picks the groups that still belong to them,
 * has them reaped and then empties the file.
 */
#include "shell/ledger.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app/process_group_reaper.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/log.h"

namespace quillmere::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::shell";

// Every read-change-write of a ledger file in this process: two runs that start or end at the
// same moment must not drop each other's rows.
std::mutex& ledger_mutex() {
  // std::mutex is not recursive, so code that holds it must use read_unlocked and write_unlocked;
  // ledger_read or ledger_write would lock it a second time.
  static std::mutex m;
  return m;
}

// An integer of at least 0 (a JSON text's non-negative numbers, or a value built in the program).
bool is_unsigned(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// The caller holds ledger_mutex(). An element without a usable pid is skipped, so the next rewrite
// of the file drops it for good. A missing start_ticks stays 0, which neither row check accepts.
std::vector<LedgerRow> read_unlocked(const fs::path& path) {
  std::vector<LedgerRow> rows;
  Result<std::string> text = fsio::read_file(path);
  if (!text) return rows;
  // With exceptions turned off, malformed text gives a discarded value, which the array test below
  // turns into no rows.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_array()) return rows;
  for (const auto& el : doc) {
    if (!el.is_object()) continue;
    auto pid = el.find("pid");
    if (pid == el.end() || !is_unsigned(*pid)) continue;
    LedgerRow row;
    row.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
    if (auto t = el.find("start_ticks"); t != el.end() && is_unsigned(*t)) row.start_ticks = t->get<std::uint64_t>();
    if (auto c = el.find("command"); c != el.end() && c->is_string()) row.command = c->get<std::string>();
    rows.push_back(std::move(row));
  }
  return rows;
}

void write_unlocked(const std::vector<LedgerRow>& rows, const fs::path& path) {
  nlohmann::json doc = nlohmann::json::array();
  for (const LedgerRow& r : rows) doc.push_back({{"command", r.command}, {"pid", r.pid}, {"start_ticks", r.start_ticks}});
  // The replace handler writes U+FFFD for bytes of a command that are not UTF-8; the default
  // handler would throw here.
  if (Status st = fsio::atomic_replace(path, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)); !st)
    utils::log_warn(kTarget, "runs ledger not written: {}", st.error());
}

// The text after the last ')' of /proc/<pid>/stat (the command name may hold blanks and
// parentheses), split at white space.
std::optional<std::vector<std::string>> stat_fields(std::uint32_t pid) {
  Result<std::string> text = fsio::read_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    std::size_t j = i;
    while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
    if (j > i) fields.emplace_back(rest.substr(i, j - i));
    i = j;
  }
  return fields;
}

}  // namespace

std::optional<fs::path> ledger_path() {
  std::optional<layout::DataDir> data = layout::DataDir::find();
  if (!data) return std::nullopt;
  return *data / kLedgerFileName;
}

std::vector<LedgerRow> ledger_read(const fs::path& path) {
  std::lock_guard lock(ledger_mutex());
  return read_unlocked(path);
}

void ledger_write(const LedgerRow& row, const fs::path& path) {
  std::lock_guard lock(ledger_mutex());
  std::vector<LedgerRow> rows = read_unlocked(path);
  rows.push_back(row);
  write_unlocked(rows, path);
}

void ledger_remove_pids(std::span<const std::uint32_t> pids, const fs::path& path) {
  if (pids.empty()) return;
  std::lock_guard lock(ledger_mutex());
  std::vector<LedgerRow> rows = read_unlocked(path);
  std::erase_if(rows, [&](const LedgerRow& r) { return std::find(pids.begin(), pids.end(), r.pid) != pids.end(); });
  write_unlocked(rows, path);
}

std::optional<std::uint64_t> proc_starttime(std::uint32_t pid) {
  auto fields = stat_fields(pid);
  // After the ')' come field 3 (the state) onwards, so field 22 is the twentieth.
  if (!fields || fields->size() < 20) return std::nullopt;
  const std::string& f = (*fields)[19];
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (ec != std::errc() || p != f.data() + f.size()) return std::nullopt;
  return v;
}

bool row_verifies(const LedgerRow& row) {
  // The pid is later used as a group id to signal, and kill(2) gives the targets 0 and -1 a much
  // wider meaning, so 0 and 1 are ruled out.
  if (row.start_ticks == 0 || row.pid <= 1) return false;
  std::optional<std::uint64_t> now = proc_starttime(row.pid);
  return now && *now == row.start_ticks;
}

bool group_outlived_its_leader(const LedgerRow& row) {
  // Any readable start time for the pid ends the check, be it from a leader that is still a zombie
  // or from a later process with the same number.
  if (row.start_ticks == 0 || row.pid <= 1 || proc_starttime(row.pid)) return false;
  bool member = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    std::uint32_t pid = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err != std::errc() || end != name.data() + name.size()) continue;
    auto fields = stat_fields(pid);
    // After the ')': the state, the parent, the group, ..., the start time (the twentieth).
    if (!fields || fields->size() < 20 || (*fields)[0] == "Z" || (*fields)[2] != std::to_string(row.pid)) continue;
    std::uint64_t started = 0;
    const std::string& f = (*fields)[19];
    std::from_chars(f.data(), f.data() + f.size(), started);
    // One member older than the recorded leader shows that the id now belongs to another group,
    // whatever the other members say: with start_ticks 5000, members started at 5200 and 4900 give
    // false. A start time that cannot be parsed stays 0 and ends here too.
    if (started < row.start_ticks) return false;
    member = true;
  }
  return member;
}

void reap_groups(std::span<const pid_t> groups, std::chrono::milliseconds grace) {
  app::reap_process_groups(groups, app::ReapTiming{.grace = grace, .poll = std::chrono::milliseconds(50)});
}

void sweep_ledger_at_boot(const layout::DataDir& data_dir) {
  const fs::path path = data_dir / kLedgerFileName;
  // The lock is held through the reaping up to the final write, so a run that starts meanwhile
  // adds its row afterwards and does not lose it to the emptying.
  std::lock_guard lock(ledger_mutex());
  std::vector<LedgerRow> rows = read_unlocked(path);
  if (rows.empty()) return;
  std::vector<pid_t> groups;
  for (const LedgerRow& r : rows) {
    if (row_verifies(r) || group_outlived_its_leader(r)) groups.push_back(static_cast<pid_t>(r.pid));
  }
  if (!groups.empty()) {
    utils::log_info(kTarget, "[508] boot sweep: reaping {} orphaned shell run(s): [{}]", groups.size(),
                    fmt::join(groups, ", "));
    reap_groups(groups, std::chrono::milliseconds(1500));
  }
  // Emptying comes last: if the program dies during the reaping, the rows are still there for the
  // next start.
  write_unlocked({}, path);
}

}  // namespace quillmere::shell
