/*
 * Keeps frame layouts and decoded frames in one map keyed by path, each entry tied to one file
 * stamp. A reader asks for a window; on a miss it installs a layout with put_layout and then adds
 * frames with put_decoded, while an appender moves the entry on with note_append. All operations
 * lock the one mutex in Impl, whose use clock and byte total drive eviction. A separate set of
 * per-thread counters records read timings.
 */
#include "chat_store/frame_cache.h"

#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace quillmere::chat_store {

namespace fs = std::filesystem;

// The three vectors run parallel to layout.frames and must keep its length. In decoded, an empty
// outer optional means not cached, while a filled one holding none is a cached blank frame.
// decoded_bytes is the sum of decoded_size.
struct FrameCache::Entry {
  FileStamp stamp;
  FrameLayout layout;
  std::vector<std::optional<DecodedFrame>> decoded;
  std::vector<std::uint32_t> decoded_size;
  std::vector<bool> verified;  // the frame was seen to read, even when its decoded form was dropped
  std::size_t decoded_bytes = 0;
  std::uint64_t last_use = 0;
};

// decoded_bytes is the sum over all entries and must change together with theirs. The helpers do
// not lock, so callers hold the mutex.
struct FrameCache::Impl {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  std::size_t decoded_bytes = 0;
  std::uint64_t clock = 0;

  Entry* find(const fs::path& path, const FileStamp& stamp) {
    auto it = entries.find(path.string());
    if (it == entries.end()) return nullptr;
    // An entry of another stamp is a miss but stays in the map until it is replaced, dropped or
    // evicted.
    if (!(it->second.stamp == stamp)) return nullptr;
    it->second.last_use = ++clock;
    return &it->second;
  }
  void erase(std::map<std::string, Entry>::iterator it) {
    // Subtract before erasing, because the iterator is dead afterwards.
    decoded_bytes -= it->second.decoded_bytes;
    entries.erase(it);
  }
  // Evicts least recently used entries (never `keep`) until the bounds hold.
  void bound(const std::string& keep) {
    while (entries.size() > kFrameCacheMaxFiles || decoded_bytes > kFrameCacheMaxDecodedBytes) {
      auto oldest = entries.end();
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first == keep) continue;
        if (oldest == entries.end() || it->second.last_use < oldest->second.last_use) oldest = it;
      }
      // Only `keep` is left, so the byte total may still be over its bound; put_decoded deals with
      // that case.
      if (oldest == entries.end()) break;
      erase(oldest);
    }
  }
};

FrameCache& FrameCache::instance() {
  // Never deleted, so code that runs during static destruction can still use it.
  static FrameCache* cache = new FrameCache();
  return *cache;
}

FrameCache::Impl& FrameCache::impl() {
  static Impl* impl = new Impl();
  return *impl;
}

std::optional<FrameWindow> FrameCache::window(const fs::path& path, const FileStamp& stamp, std::size_t start,
                                              std::size_t count) {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  Entry* e = m.find(path, stamp);
  if (!e) return std::nullopt;
  FrameWindow w;
  w.total = e->layout.frames.size();
  const std::size_t from = std::min(start, w.total);
  // Comparing with the remainder avoids wrapping. With 100 frames, start 90 and a huge count, 10
  // remain, so the window ends at 100; 90 + count could overflow.
  const std::size_t to = count > w.total - from ? w.total : from + count;
  w.refs.assign(e->layout.frames.begin() + from, e->layout.frames.begin() + to);
  w.decoded.assign(e->decoded.begin() + from, e->decoded.begin() + to);
  return w;
}

std::optional<FrameLayout> FrameCache::tail(const fs::path& path, const FileStamp& stamp) {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  Entry* e = m.find(path, stamp);
  if (!e) return std::nullopt;
  // The frame list is left empty on purpose, which spares copying it for a long file.
  return FrameLayout{{}, e->layout.complete_end, e->layout.needs_separator, e->layout.tail};
}

std::optional<std::vector<std::size_t>> FrameCache::unverified(const fs::path& path, const FileStamp& stamp) {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  Entry* e = m.find(path, stamp);
  if (!e) return std::nullopt;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < e->verified.size(); ++i)
    if (!e->verified[i]) out.push_back(i);
  return out;
}

void FrameCache::mark_verified(const fs::path& path, const FileStamp& stamp, std::size_t position) {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  Entry* e = m.find(path, stamp);
  if (e && position < e->verified.size()) e->verified[position] = true;
}

void FrameCache::put_layout(const fs::path& path, const FileStamp& stamp, FrameLayout layout) {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  const std::string key = path.string();
  if (auto it = m.entries.find(key); it != m.entries.end()) {
    // The layout is already known for this stamp; returning keeps the frames decoded so far.
    if (it->second.stamp == stamp) return;
    m.erase(it);
  }
  Entry e;
  e.stamp = stamp;
  // The vectors take their size from layout before it is moved into the entry below.
  e.decoded.resize(layout.frames.size());
  e.decoded_size.resize(layout.frames.size());
  e.verified.resize(layout.frames.size());
  e.layout = std::move(layout);
  e.last_use = ++m.clock;
  m.entries.emplace(key, std::move(e));
  m.bound(key);
}

void FrameCache::put_decoded(const fs::path& path, const FileStamp& stamp, std::size_t position, DecodedFrame frame,
                             std::size_t bytes) {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  Entry* e = m.find(path, stamp);
  if (!e || position >= e->decoded.size()) return;
  // The fixed extra makes even an empty frame count towards the bound, and the cap lets the sum
  // fit the 32-bit slot.
  const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes + sizeof(Entry) / 8, UINT32_MAX));
  // Take off the old charge first, so replacing a frame charged 300 with one charged 500 adds 200,
  // not 500.
  e->decoded_bytes -= e->decoded_size[position];
  m.decoded_bytes -= e->decoded_size[position];
  e->decoded[position] = std::move(frame);
  e->decoded_size[position] = size;
  e->verified[position] = true;
  e->decoded_bytes += size;
  m.decoded_bytes += size;
  // Evicts other files only, so `e` stays valid below.
  m.bound(path.string());
  // One file alone over the bound keeps only what fits: drop this frame again.
  if (m.decoded_bytes > kFrameCacheMaxDecodedBytes) {
    e->decoded[position].reset();
    e->decoded_bytes -= size;
    m.decoded_bytes -= size;
    // A zero charge keeps a later put from subtracting it twice. The frame remains verified, since
    // it did decode.
    e->decoded_size[position] = 0;
  }
}

void FrameCache::note_append(const fs::path& path, const FileStamp& before, const FileStamp& after,
                             std::uint64_t cut_end, FrameRef frame, std::uint64_t new_end) {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  auto it = m.entries.find(path.string());
  if (it == m.entries.end()) return;
  Entry& e = it->second;
  // The new frame can only follow the known ones if the entry had the old stamp and the file was
  // cut exactly where its last complete frame ended. Otherwise the offsets cannot be relied on and
  // the next read must install a layout again.
  if (!(e.stamp == before) || e.layout.complete_end != cut_end) {
    m.erase(it);
    return;
  }
  e.stamp = after;
  e.layout.frames.push_back(frame);
  e.layout.complete_end = new_end;
  e.layout.needs_separator = false;
  e.layout.tail = FrameTail::none;
  // The three vectors grow with layout.frames. The new frame is not cached in decoded form, so the
  // byte totals stand and no eviction is needed.
  e.decoded.emplace_back();
  e.decoded_size.push_back(0);
  e.verified.push_back(true);  // written just now from a message
  e.last_use = ++m.clock;
}

void FrameCache::forget(const fs::path& path) {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  if (auto it = m.entries.find(path.string()); it != m.entries.end()) m.erase(it);
}

void FrameCache::purge() {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  m.entries.clear();
  // clear() bypasses erase, so the total is reset by hand.
  m.decoded_bytes = 0;
}

FrameCache::Stats FrameCache::stats() {
  Impl& m = impl();
  std::lock_guard lock(m.mutex);
  Stats s;
  s.files = m.entries.size();
  s.decoded_bytes = m.decoded_bytes;
  for (const auto& [_, e] : m.entries)
    for (const auto& d : e.decoded) s.decoded_frames += d.has_value();
  return s;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Tests the room left instead of the sum: with a at 5 below the maximum, b = 5 gives the maximum
  // exactly and b = 6 is capped there.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void FrameReadCounters::add_stage(LoadStage stage, std::uint64_t us) {
  // The enum value is the array index, so a new stage also needs a larger stage_us.
  auto& slot = stage_us[static_cast<std::size_t>(stage)];
  slot = saturating_add(slot, us);
}

void FrameReadCounters::add_decrypted_frame(std::uint64_t us) {
  ++decrypted;
  decrypt_sum_us = saturating_add(decrypt_sum_us, us);
  decrypt_max_us = std::max(decrypt_max_us, us);
  // The same time also enters the decrypt stage, so callers must not add it there again.
  add_stage(LoadStage::decrypt, us);
}

FrameReadCounters& frame_read_counters() {
  // Each thread gets its own counters, so no lock is needed; they keep growing until the caller
  // resets them.
  thread_local FrameReadCounters counters;
  return counters;
}

}  // namespace quillmere::chat_store
