/*
 * Makes PNG thumbnails of picture files and keeps them in a cache folder, next to a JSON index
 * that records when each was last used. A request derives a key from the source's path,
 * modification time and size; a file of that name is returned at once, otherwise the source is
 * decoded, shrunk, encoded and stored. Each use then updates an in-memory snapshot of the index,
 * which a background thread writes once changes have paused for kIndexDebounce. IndexLock guards
 * that snapshot, and code holding it must not start or stop the thread. At shutdown
 * stop_index_writer ends the thread and writes what is still waiting.
 */
#include "thumbnails/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <stop_token>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/lanes.h"
#include "fsio/file_io.h"
#include "fsio/unique_fd.h"
#include "layout/data_folders.h"
#include "thumbnails/picture.h"
#include "utils/log.h"
#include "utils/utf8.h"

namespace quillmere::thumbnails {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }
std::string shown(const fs::path& p) { return utils::utf8_lossy(p.native()); }

// The one index snapshot waiting to be written. It carries its folder because the cache folder can
// change between scheduling and writing; the time is that of the latest change, not the first.
struct Pending {
  fs::path folder;
  ThumbnailIndex index;
  std::chrono::steady_clock::time_point scheduled;
};

// The index's one lock and what it guards; the writer thread is started and stopped under its
// own mutex, never while the index lock is held (the writer needs that lock to end).
struct IndexState {
  std::mutex mutex;
  // The _any variant is needed for waits that also end when a stop token is triggered.
  std::condition_variable_any wake;
  std::optional<Pending> pending;
  // Counts attempts, not successes: it goes up before the save is tried.
  std::uint64_t writes = 0;

  std::mutex thread_mutex;
  app::ModuleThread writer{"thumb-index"};
  // Once set it stays set, so a thumbnail request arriving after shutdown cannot start the thread
  // again.
  bool stopped = false;
};

IndexState& state() {
  static IndexState* s = new IndexState();  // lives to the end of the process, threads included
  return *s;
}

// Under the lock.
Status write_index_locked(const fs::path& folder, const ThumbnailIndex& index) {
  ++state().writes;
  return save_index(folder, index);
}

// Takes the snapshot out before saving it. A failed save is therefore logged and not tried again;
// `failure` is the start of that log line.
void write_pending_locked(const char* failure) {
  IndexState& s = state();
  if (!s.pending) return;
  Pending p = std::move(*s.pending);
  s.pending.reset();
  if (Status st = write_index_locked(p.folder, p.index); !st) utils::log_warn(kLogTarget, "{}: {}", failure, st.error());
}

// Holds the index lock except while waiting, so a snapshot cannot change under a write. With a
// debounce of D, a change at time 0 and another at D/2 give one write: the wait ends at D, finds
// the due time moved to 3D/2, and waits once more.
void writer_loop(std::stop_token stop) {
  IndexState& s = state();
  std::unique_lock lock(s.mutex);
  while (!stop.stop_requested()) {
    if (!s.pending) {
      s.wake.wait(lock, stop, [&] { return s.pending.has_value(); });
      continue;
    }
    // Computed anew on every pass, because schedule() may have replaced the snapshot, or save()
    // removed it, while the wait had released the lock.
    const auto due = s.pending->scheduled + kIndexDebounce;
    if (std::chrono::steady_clock::now() >= due) {
      write_pending_locked("Failed to persist thumbnail index");
      continue;
    }
    // A later change moves the due time on; the loop looks again when this one passes.
    s.wake.wait_until(lock, stop, due, [] { return false; });
  }
  // A stop request ends the waits early, so a snapshot that is not yet due is written here.
  write_pending_locked("Failed to persist thumbnail index");
}

// Call this without an IndexLock. stop_index_writer takes thread_mutex first and the index lock
// second; taking them the other way round could deadlock.
void ensure_writer() {
  IndexState& s = state();
  std::lock_guard guard(s.thread_mutex);
  if (s.stopped || s.writer.running()) return;
  s.writer.start(&writer_loop);
}

fs::path thumbnail_path(const fs::path& folder, std::string_view key) { return folder / std::string(key); }

// Keys may come from the index file and hold any text, so one that is not a plain name counts as
// absent and no path is built from it. lstat looks at the entry itself: a link counts even if it
// leads nowhere.
bool thumbnail_exists(const fs::path& folder, std::string_view key) {
  if (!is_plain_key(key)) return false;
  struct stat st {};
  return ::lstat(thumbnail_path(folder, key).c_str(), &st) == 0;
}

// The whole source file, or the open or read failure in the cache's words.
Result<std::string> read_source(const fs::path& source) {
  fsio::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(fmt::format("Cannot open {}: {}", shown(source), errno_text(errno)));
  std::string bytes;
  struct stat st {};
  // The size is only a hint for the allocation; the loop reads until end of file, so a source that
  // grows or shrinks meanwhile is still read to its end.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("Cannot guess format for {}: {}", shown(source), errno_text(errno)));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The thumbnail's PNG bytes, or the decoder's message.
Result<std::string> make_thumbnail(const fs::path& source, std::string_view bytes, std::uint32_t max_width) {
  // The leading bytes are asked before the file name, so the extension matters only when the
  // content is not recognised. A source shorter than 16 bytes simply gives a shorter view.
  std::optional<PictureFormat> format = sniff_format(bytes.substr(0, 16));
  if (!format) format = format_from_name(source.filename().native());
  if (!format) return fail(fmt::format("Cannot decode {}: the file is not a PNG, JPEG, GIF or WebP picture", shown(source)));
  auto picture = decode_picture(bytes, *format);
  if (!picture) return fail(fmt::format("Cannot decode {}: {}", shown(source), picture.error()));
  const auto [w, h] = thumbnail_size(picture->width, picture->height, max_width);
  const Picture small = resample_lanczos3(*picture, w, h);
  auto png = encode_png(small);
  if (!png) return fail(fmt::format("Cannot save thumbnail: {}", png.error()));
  return png;
}

// Records a use of the key and schedules the index.
void record_use(const fs::path& folder, const std::string& key, const std::string& source_text, bool evict) {
  // One lock covers reading, changing and scheduling the index; with separate locks, two requests
  // at once could each start from the same snapshot and one use would be lost.
  IndexLock lock;
  ThumbnailIndex index = lock.current(folder);
  index.entries[key] = ThumbnailIndexEntry{source_text, now_unix_secs()};
  if (evict) maybe_evict_lru(folder, index);
  lock.schedule(folder, std::move(index));
}

}  // namespace

// The lock lasts as long as the object, which is why the other members touch the state without
// locking. The mutex is not recursive: a thread holding an IndexLock must not create a second one,
// nor call schedule_index_persist, flush_pending_index or index_write_count, which do.
IndexLock::IndexLock() : lock_(state().mutex) {}
IndexLock::~IndexLock() = default;

// A waiting snapshot is newer than the file on disk; loading the file instead would drop the
// changes not yet written.
ThumbnailIndex IndexLock::current(const fs::path& folder) {
  IndexState& s = state();
  if (s.pending && s.pending->folder == folder) return s.pending->index;
  return load_index(folder);
}

bool IndexLock::pending_for(const fs::path& folder) const {
  const IndexState& s = state();
  return s.pending && s.pending->folder == folder;
}

void IndexLock::schedule(const fs::path& folder, ThumbnailIndex index) {
  IndexState& s = state();
  // A waiting snapshot of another folder (the data directory changed) is written first, not lost.
  if (s.pending && s.pending->folder != folder) write_pending_locked("Failed to persist thumbnail index");
  // Only a writer waiting for a first snapshot needs waking. One that already waits for a due time
  // looks at the new time when the old one passes.
  const bool was_empty = !s.pending;
  s.pending = Pending{folder, std::move(index), std::chrono::steady_clock::now()};
  if (was_empty) s.wake.notify_all();
}

// Writes at once. A waiting snapshot of the same folder is dropped first, or the writer would
// later put that older state over this one; a snapshot of another folder stays.
Status IndexLock::save(const fs::path& folder, const ThumbnailIndex& index) {
  IndexState& s = state();
  if (s.pending && s.pending->folder == folder) s.pending.reset();
  return write_index_locked(folder, index);
}

// Discards the waiting changes without writing them; a writer that was waiting for their due time
// finds nothing and goes back to sleep.
void IndexLock::drop_pending() { state().pending.reset(); }

// The folder is created before it is canonicalised, since canonical() fails on a missing path.
// Pending snapshots are matched by comparing folder paths, so one folder should have one spelling.
Result<fs::path> thumb_cache_root() {
  auto data = layout::DataDir::locate("QuillmereData directory not found");
  if (!data) return fail(data.error());
  const fs::path folder = *data / ".cache" / "thumbnails";
  if (std::error_code ec = fsio::create_private_dirs(folder))
    return fail(fmt::format("Cannot create thumbnail cache dir {}: {}", shown(folder), ec.message()));
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return fail(fmt::format("Cannot canonicalize {}: {}", shown(folder), ec.message()));
  return canonical;
}

fs::path index_path(const fs::path& folder) { return folder / std::string(kIndexName); }

// Gives an empty index rather than an error: silently when the file cannot be read or is not
// UTF-8, with a warning when its content is malformed. One bad entry discards the whole index. The
// thumbnails themselves stay on disk and are entered again when next used.
ThumbnailIndex load_index(const fs::path& folder) {
  const fs::path path = index_path(folder);
  auto text = fsio::read_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return {};
  auto corrupted = [&](std::string_view why) {
    utils::log_warn(kLogTarget, "Thumbnail index corrupted at {}: {}: rebuilding from scratch", shown(path), why);
    return ThumbnailIndex{};
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return corrupted(e.what());
  }
  if (!doc.is_object()) return corrupted("the index is not a JSON object");
  auto entries = doc.find("entries");
  if (entries == doc.end()) return corrupted("missing field `entries`");
  if (!entries->is_object()) return corrupted("`entries` is not an object");
  ThumbnailIndex index;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    const auto& v = it.value();
    if (!v.is_object()) return corrupted(fmt::format("entry `{}` is not an object", it.key()));
    auto source = v.find("source_path");
    if (source == v.end()) return corrupted(fmt::format("entry `{}`: missing field `source_path`", it.key()));
    if (!source->is_string()) return corrupted(fmt::format("entry `{}`: `source_path` is not a string", it.key()));
    auto last = v.find("last_accessed");
    if (last == v.end()) return corrupted(fmt::format("entry `{}`: missing field `last_accessed`", it.key()));
    // Accepts 0 and 1700000000, refuses -1, 1.5 and "5". The check comes before the conversion
    // below, which would otherwise turn a negative number into a huge time.
    if (!last->is_number_unsigned() && !(last->is_number_integer() && last->get<std::int64_t>() >= 0))
      return corrupted(fmt::format("entry `{}`: `last_accessed` is not a non-negative integer", it.key()));
    index.entries[it.key()] = {source->get<std::string>(), last->get<std::uint64_t>()};
  }
  return index;
}

Status save_index(const fs::path& folder, const ThumbnailIndex& index) {
  std::string text;
  try {
    nlohmann::ordered_json entries = nlohmann::ordered_json::object();
    for (const auto& [key, e] : index.entries)
      entries[key] = nlohmann::ordered_json{{"source_path", e.source_path}, {"last_accessed", e.last_accessed}};
    // The replace handler substitutes bytes that are not valid UTF-8; the default one would throw
    // and no index would be written.
    text = nlohmann::ordered_json{{"entries", std::move(entries)}}.dump(2, ' ', false,
                                                                         nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(fmt::format("Cannot serialize index: {}", e.what()));
  }
  if (Status st = fsio::atomic_replace(index_path(folder), text); !st) {
    // The step that failed is told from the beginning of atomic_replace's message, so that wording
    // and this test have to change together.
    const bool rename = st.error().starts_with("Failed to rename");
    return fail(fmt::format("{}: {}", rename ? "Cannot finalize index" : "Cannot write index tmp", st.error()));
  }
  return {};
}

// A clock set before 1970 gives 0, which makes the entry the oldest, instead of wrapping to a huge
// number.
std::uint64_t now_unix_secs() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The loop variable must be unsigned: a signed byte of 0x80 or more would be sign-extended and
// change the hash. Empty input returns the starting value. Thumbnail names come from this result,
// so any change to it makes the existing files unreachable by key.
std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Resolving links gives one text, and so one thumbnail, to a file reached by several names. If
// that fails, the path is used as given.
std::string source_path_text(const fs::path& source) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(source, ec);
  return utils::utf8_lossy((ec ? source : canonical).native());
}

// Hashes the path followed by the time in seconds and the size, so a source with a new time or
// size gets a new key and the old thumbnail is no longer asked for. stat follows links, in keeping
// with the canonical path.
Result<std::string> thumbnail_cache_key(const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(fmt::format("Cannot stat {}: {}", shown(source), errno_text(errno)));
  if (st.st_mtim.tv_sec < 0)
    return fail(fmt::format("mtime underflow for {}: the modification time is before 1970", shown(source)));
  const std::string path = source_path_text(source);
  std::string input;
  input.reserve(path.size() + 16);
  input += path;
  auto put_le = [&](std::uint64_t v) {
    // Lowest byte first, whatever the machine's own order: 258 becomes 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put_le(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  put_le(static_cast<std::uint64_t>(st.st_size));
  return fmt::format("{:016x}.png", fnv1a_64(input));
}

// Accepts only what names an entry directly inside the folder: "ab.png" passes, "../ab.png" and
// "a/b.png" do not. A NUL is refused because it would cut the name short in system calls.
bool is_plain_key(std::string_view key) {
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

// Changes only the index passed in and deletes files; the caller has to hold the lock and persist
// the result. Entries without a file go first, so that they neither count towards the limit nor
// push out real thumbnails.
void maybe_evict_lru(const fs::path& folder, ThumbnailIndex& index) {
  std::size_t ghosts = 0;
  for (auto it = index.entries.begin(); it != index.entries.end();) {
    if (!thumbnail_exists(folder, it->first)) {
      it = index.entries.erase(it);
      ++ghosts;
    } else {
      ++it;
    }
  }
  if (ghosts > 0) utils::log_info(kLogTarget, "Thumbnail cache: removed {} ghost entries", ghosts);
  if (index.entries.size() <= kMaxEntries) return;
  // The keys still present passed is_plain_key in the loop above, so the unlink calls below stay
  // within the folder. Entries with equal times keep the index's own order.
  std::vector<std::pair<std::string, std::uint64_t>> by_age;
  by_age.reserve(index.entries.size());
  for (const auto& [key, e] : index.entries) by_age.emplace_back(key, e.last_accessed);
  std::stable_sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // Cannot wrap, as smaller indexes have returned already. With three entries over kMaxEntries,
  // the three least recently used go.
  const std::size_t evict = index.entries.size() - kMaxEntries;
  for (std::size_t i = 0; i < evict; ++i) {
    ::unlink(thumbnail_path(folder, by_age[i].first).c_str());
    index.entries.erase(by_age[i].first);
  }
  utils::log_info(kLogTarget, "Thumbnail cache: evicted {} LRU entries (now {} total)", evict, index.entries.size());
}

// The inner block releases the index lock before ensure_writer takes the thread mutex, which keeps
// the lock order of stop_index_writer.
void schedule_index_persist(fs::path folder, ThumbnailIndex index) {
  {
    IndexLock lock;
    lock.schedule(folder, std::move(index));
  }
  ensure_writer();
}

void flush_pending_index() {
  IndexLock lock;
  write_pending_locked("Failed to flush pending thumbnail index");
}

std::uint64_t index_write_count() {
  IndexLock lock;
  return state().writes;
}

// Keeps the proportions and never enlarges: 4000x3000 with a maximum of 400 gives 400x300, and
// 100x50 stays as it is. Neither side falls below 1: 1000x1 at a maximum of 100 has a height of
// 0.1, which rounds to 0 and is raised to 1. A width of 0 skips the division and gives 1x1.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t max_width) {
  const std::uint32_t target_w = std::min(max_width, width);
  double target_h = width == 0 ? 0.0 : std::round(double(height) * double(target_w) / double(width));
  target_h = std::clamp(target_h, 0.0, double(std::numeric_limits<std::uint32_t>::max()));
  return {std::max<std::uint32_t>(target_w, 1), std::max<std::uint32_t>(static_cast<std::uint32_t>(target_h), 1)};
}

// Decoding and writing run without the index lock, so a slow picture does not hold up other
// requests; the lock is taken only inside record_use.
Result<fs::path> get_or_create_thumbnail(const fs::path& source, std::uint32_t max_width) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(fmt::format("Source file not found: {}", shown(source)));
  auto key = thumbnail_cache_key(source);
  if (!key) return fail(key.error());
  auto folder = thumb_cache_root();
  if (!folder) return fail(folder.error());
  const fs::path thumb = thumbnail_path(*folder, *key);
  const std::string source_text = source_path_text(source);

  if (thumbnail_exists(*folder, *key)) {
    ::utimensat(AT_FDCWD, thumb.c_str(), nullptr, 0);  // best effort: the file's own use time
    // No file was added, so the pass over all entries that eviction needs is skipped.
    record_use(*folder, *key, source_text, /*evict=*/false);
    ensure_writer();
    return thumb;
  }

  auto bytes = read_source(source);
  if (!bytes) return fail(bytes.error());
  auto png = make_thumbnail(source, *bytes, max_width);
  if (!png) return fail(png.error());
  if (Status written = fsio::atomic_replace(thumb, *png); !written) {
    const bool rename = written.error().starts_with("Failed to rename");
    return fail(fmt::format("{}: {}", rename ? "Cannot finalize thumbnail" : "Cannot save thumbnail", written.error()));
  }
  // This must follow the write of the file: eviction looks for each entry's file and would remove
  // the new entry as a ghost.
  record_use(*folder, *key, source_text, /*evict=*/true);
  ensure_writer();
  return thumb;
}

// The flag is set before the thread is stopped, under the mutex ensure_writer also takes, so no
// new writer can slip in. The caller must not hold an IndexLock, which the ending writer needs.
// Snapshots scheduled afterwards have no thread to write them and need flush_pending_index.
void stop_index_writer() {
  IndexState& s = state();
  std::lock_guard guard(s.thread_mutex);
  s.stopped = true;
  s.writer.stop();
  flush_pending_index();  // a snapshot scheduled while no writer ran
}

}  // namespace quillmere::thumbnails
