// The frame cache: per messages file, the place of every frame and the frames already decoded,
// valid for one file stamp. Paging back and forth over a file decrypts and parses each frame at
// most once, and a page of a long session costs no more than a page of a short one: the frame
// places come from here instead of a scan of the whole file.
//
// Any change of the file changes its stamp, so entries of an older stamp never answer. An append
// of this process extends the entry in place (note_append). Decoded frames are plaintext, so the
// cache is bounded (files and decoded bytes, least recently used first out) and purged whole
// when the vault locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "chat_store/session_paths.h"
#include "ivra_chat/chat_message.h"

namespace quillmere::chat_store {

struct FrameRef {
  std::uint64_t offset = 0;  // of the payload
  std::uint32_t length = 0;
};

// What lies past the last complete frame of a framed file.
enum class FrameTail : std::uint8_t {
  none,     // nothing: the file ends with its last frame
  torn,     // the start of one more frame, cut short: what a writer that died mid-append leaves
  unsure,   // the start of a sealed frame that lacks only its separator byte: torn, unless the
            // bytes before that byte open as a whole frame (then its length field is damaged)
  damaged,  // bytes no append leaves behind: a damaged length or separator, or foreign bytes
};

// The frame layout of one framed file: its frames in order, where its last complete frame ends
// (`needs_separator` when it lacks its newline), and what lies past that end.
struct FrameLayout {
  std::vector<FrameRef> frames;
  std::uint64_t complete_end = 0;
  bool needs_separator = false;
  FrameTail tail = FrameTail::none;
};

// A decoded frame: a message, or none for a frame that holds only white space.
using DecodedFrame = std::optional<ivra_chat::ChatMessage>;

struct FrameWindow {
  std::size_t total = 0;
  std::vector<FrameRef> refs;                  // the window's frames
  std::vector<std::optional<DecodedFrame>> decoded;  // per window frame, when cached
};

inline constexpr std::size_t kFrameCacheMaxFiles = 64;
inline constexpr std::size_t kFrameCacheMaxDecodedBytes = std::size_t{64} << 20;

// Process-wide. Every operation takes the one mutex briefly; none decrypts or parses under it.
class FrameCache {
 public:
  static FrameCache& instance();

  // The window [start, start + count) of the entry of `path` at `stamp`, clipped; none when the
  // cache holds no entry for that stamp.
  std::optional<FrameWindow> window(const std::filesystem::path& path, const FileStamp& stamp, std::size_t start,
                                    std::size_t count);
  // Where the file at `stamp` ends, whether its last frame lacks a separator, and its tail.
  std::optional<FrameLayout> tail(const std::filesystem::path& path, const FileStamp& stamp);
  // The positions of the frames of the file at `stamp` not yet seen to read (decoded, or written
  // by this process); none when the cache holds no entry for that stamp.
  std::optional<std::vector<std::size_t>> unverified(const std::filesystem::path& path, const FileStamp& stamp);
  // The frame at `position` of the file at `stamp` reads.
  void mark_verified(const std::filesystem::path& path, const FileStamp& stamp, std::size_t position);
  // Installs the layout of the file at `stamp` (replacing an entry of another stamp).
  void put_layout(const std::filesystem::path& path, const FileStamp& stamp, FrameLayout layout);
  // Keeps a decoded frame of the file at `stamp`.
  void put_decoded(const std::filesystem::path& path, const FileStamp& stamp, std::size_t position, DecodedFrame frame,
                   std::size_t bytes);
  // This process appended `frame` (after cutting the file back to `cut_end`) and the file went
  // from `before` to `after`: the entry follows; an entry of another stamp is dropped.
  void note_append(const std::filesystem::path& path, const FileStamp& before, const FileStamp& after,
                   std::uint64_t cut_end, FrameRef frame, std::uint64_t new_end);
  void forget(const std::filesystem::path& path);
  // Drops everything (the vault locked).
  void purge();

  struct Stats {
    std::size_t files = 0;
    std::size_t decoded_frames = 0;
    std::size_t decoded_bytes = 0;
  };
  Stats stats();

 private:
  FrameCache() = default;
  struct Entry;
  struct Impl;
  Impl& impl();
};

// a + b, or the largest value when the sum would wrap (the store's counters and totals).
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// Per-thread counters of frame reads, for the loading logs and the tests: decrypted frames, cache
// hits and misses; the time spent reading the file, scanning its frames, decrypting and parsing
// (microseconds, each a sum that stays at its largest value instead of wrapping); and the spread
// of single frame decryptions.
enum class LoadStage : std::size_t { read, scan, decrypt, parse };
struct FrameReadCounters {
  std::uint64_t decrypted = 0;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::array<std::uint64_t, 4> stage_us{};
  std::uint64_t decrypt_sum_us = 0;
  std::uint64_t decrypt_max_us = 0;

  void add_stage(LoadStage stage, std::uint64_t us);
  void add_decrypted_frame(std::uint64_t us);
  std::uint64_t stage_ms(LoadStage stage) const { return stage_us[static_cast<std::size_t>(stage)] / 1000; }
  std::uint64_t decrypt_avg_us() const { return decrypted == 0 ? 0 : decrypt_sum_us / decrypted; }
};
FrameReadCounters& frame_read_counters();

}  // namespace quillmere::chat_store
