#include "chat_store/messages_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "chat_store/session_paths.h"
#include "codec/codec.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "crypto/sealed_io_gate.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"
#include "fsio/path_lock.h"
#include "fsio/unique_fd.h"
#include "layout/record_file.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;
using ivra_chat::ChatMessage;

namespace {

std::string os_error(int err) { return std::strerror(err); }

using Fd = fsio::UniqueFd;

// Microseconds since it was made: the load timings of the thread's frame read counters.
class Stopwatch {
 public:
  std::uint64_t elapsed_us() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count());
  }
  void add_to(LoadStage stage) const { frame_read_counters().add_stage(stage, elapsed_us()); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::optional<FileStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

// Reads `length` bytes at `offset`; errno on failure, EIO when the file is shorter.
int read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint32_t read_u32_le(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Seals one payload for writing; the caller holds the sealed-I/O gate.
Result<std::string> seal(std::string_view text) { return crypto::encrypt_payload_if_unlocked(text); }

// The lines of older-layout text: a line ends at a line feed, a carriage return before it is
// part of the ending.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = nl + 1;
  }
  return lines;
}

bool is_blank(std::string_view s) { return utils::trim_whitespace(s).empty(); }

// A legacy line or an opened frame as a message: trimmed; none when only white space is left.
Result<DecodedFrame> decode_legacy_line(std::string_view line) {
  const std::string_view trimmed = utils::trim_whitespace(line);
  if (trimmed.empty()) return DecodedFrame{};
  const Stopwatch parsing;
  auto message = codec::decode_text<ChatMessage>(trimmed);
  parsing.add_to(LoadStage::parse);
  if (!message) return fail("Invalid message line: " + message.error());
  return DecodedFrame{std::move(*message)};
}

// A frame's payload as a message: opened when sealed, read as UTF-8 (bad bytes as U+FFFD),
// trimmed; none when only white space is left.
Result<DecodedFrame> decode_payload(std::string_view payload) {
  const Stopwatch decrypting;
  auto plain = crypto::decrypt_payload_if_needed(payload);
  if (!plain) return std::unexpected(plain.error());
  frame_read_counters().add_decrypted_frame(decrypting.elapsed_us());
  const std::string text = utils::utf8_lossy(*plain);
  return decode_legacy_line(text);
}

// Reads an older-layout file as its lines. Failures: "Failed to read messages: {e}",
// "Invalid UTF-8 in messages file: {e}".
Result<std::vector<std::string>> read_legacy_lines(const fs::path& path) {
  // Reading and opening a whole-file blob count as decryption in the load timings.
  const Stopwatch reading;
  auto bytes = layout::read_record_text({.path = path, .sealed = true, .missing = layout::MissingFile::kReaderError});
  if (!bytes) return fail("Failed to read messages: " + bytes.error());
  if (!utils::is_valid_utf8(**bytes)) return fail("Invalid UTF-8 in messages file: invalid utf-8 sequence");
  reading.add_to(LoadStage::decrypt);
  return split_lines(**bytes);
}

// The opened messages file for reading: its descriptor and stamp, and whether it is framed.
struct OpenedFile {
  std::unique_ptr<Fd> fd;
  FileStamp stamp;
  bool framed = false;
};

Result<std::optional<OpenedFile>> open_for_read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<OpenedFile>();
    return fail(fmt::format("Failed to read messages: {}: {}", path.string(), os_error(errno)));
  }
  OpenedFile f{std::make_unique<Fd>(fd), {}, false};
  auto stamp = stamp_of(fd);
  if (!stamp) return fail(fmt::format("Failed to read messages: {}: {}", path.string(), os_error(errno)));
  f.stamp = *stamp;
  std::string head;
  f.framed = f.stamp.size == 0 ||
             (f.stamp.size >= kFramedMagic.size() && read_at(fd, 0, kFramedMagic.size(), head) == 0 && head == kFramedMagic);
  return std::optional<OpenedFile>(std::move(f));
}

constexpr std::string_view kSealedStart{"QMENC1\x01", 7};  // a blob's magic and version

// Whether `p` holds the start of a later frame: a separator, a length that fits, and a payload
// that begins like a message or a blob. A cut-short append holds one frame start at most.
bool holds_frame_start(std::string_view p) {
  for (std::size_t k = p.find('\n'); k != std::string_view::npos; k = p.find('\n', k + 1)) {
    if (p.size() - k < 6) break;
    const std::uint64_t n = read_u32_le(p.data() + k + 1);
    const std::string_view rest = p.substr(k + 5);
    if (rest.starts_with(kSealedStart)) return true;
    if (rest.front() == '{' && n <= rest.size() && (n == rest.size() || rest[n] == '\n')) return true;
  }
  return false;
}

// What the bytes past the last complete frame are (`tail` is not empty). An append writes one
// frame, its length and payload and separator, with one write; a writer that dies leaves a
// prefix of it. The payload of such a frame is either compact message JSON (which begins with a
// brace and holds no control character) or a blob (which begins with its magic and version).
FrameTail classify_tail(std::string_view tail) {
  if (tail.size() < 4) return FrameTail::torn;  // inside the length field
  const std::uint32_t n = read_u32_le(tail.data());
  const std::string_view p = tail.substr(4);    // shorter than n, or the frame would be whole
  if (p.empty()) return FrameTail::torn;
  if (p.front() == '{') {
    const bool text = std::none_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return text ? FrameTail::torn : FrameTail::damaged;
  }
  if (!kSealedStart.starts_with(p.substr(0, kSealedStart.size())) || n < crypto::kBlobOverhead)
    return FrameTail::damaged;
  if (holds_frame_start(p)) return FrameTail::damaged;
  // A whole blob followed by its separator, under a length that claims more, reads like a cut
  // blob whose last byte happens to be a line feed: opening it tells them apart.
  if (p.back() == '\n' && p.size() - 1 >= crypto::kBlobOverhead) return FrameTail::unsure;
  return FrameTail::torn;
}

// The end of the words that refuse an append.
constexpr char kNotAdded[] = "; the message was not added";

// The words for a file whose tail no append leaves behind.
std::string damaged_file(const fs::path& path, std::uint64_t at) {
  return fmt::format(
      "the messages file {} is damaged at byte {}: what follows is neither a whole message nor the cut-short end of "
      "a write, so the file is left as it is",
      path.string(), at);
}

// Whether the tail of the opened framed file is what an append that died leaves behind (or
// there is none); an unsure tail is judged by opening it.
Result<bool> tail_is_torn(const fs::path& path, const OpenedFile& f, const FrameLayout& layout) {
  switch (layout.tail) {
    case FrameTail::none:
    case FrameTail::torn:
      return true;
    case FrameTail::damaged:
      return false;
    case FrameTail::unsure:
      break;
  }
  std::string blob;
  const std::uint64_t start = layout.complete_end + 4;
  if (int err = read_at(f.fd->get(), start, f.stamp.size - start - 1, blob))
    return fail(fmt::format("Failed to read messages: {}: {}", path.string(), os_error(err)));
  // Opened, it is a whole frame under a damaged length; a cut blob fails its check. One that
  // cannot be judged now (the vault is locked) fails with that reason and is not cut.
  auto opened = crypto::decrypt_payload_if_needed(blob);
  if (opened) {
    OPENSSL_cleanse(opened->data(), opened->size());
    return false;
  }
  if (opened.error().starts_with("AES-GCM decryption failed")) return true;
  return std::unexpected(opened.error());
}

// The frame layout of an opened framed file: from the cache, or by one scan (then cached).
Result<FrameLayout> layout_of(const fs::path& path, const OpenedFile& f) {
  if (f.stamp.size == 0) return FrameLayout{};
  std::string bytes;
  const Stopwatch reading;
  if (int err = read_at(f.fd->get(), 0, f.stamp.size, bytes))
    return fail(fmt::format("Failed to read messages: {}: {}", path.string(), os_error(err)));
  reading.add_to(LoadStage::read);
  const Stopwatch scanning;
  FrameLayout layout = scan_frames(bytes);
  scanning.add_to(LoadStage::scan);
  FrameCache::instance().put_layout(path, f.stamp, layout);
  return layout;
}

// Where an append must write: the end of the last complete frame, whether a separator is owed
// first, and what lies past that end. From the cache when it knows the file's stamp, else by
// one scan.
Result<FrameLayout> tail_of(const fs::path& path, const OpenedFile& f) {
  if (auto t = FrameCache::instance().tail(path, f.stamp)) return *t;
  auto layout = layout_of(path, f);
  if (!layout) return std::unexpected(layout.error());
  return FrameLayout{{}, layout->complete_end, layout->needs_separator, layout->tail};
}

// A frame that does not read: as it is when the vault cannot open it now (missing or locked),
// else in words that say the file is damaged and where.
std::string unreadable_frame(const fs::path& path, std::size_t position, std::string_view payload,
                             const std::string& error) {
  if (crypto::looks_sealed(payload)) {
    auto vault = crypto::global_vault();
    if (!vault || vault->is_locked()) return error;
  }
  return fmt::format("message {} of the messages file {} is damaged and cannot be read: {}", position + 1,
                     path.string(), error);
}

// Every frame of the opened framed file reads (opens and parses); frames seen to read before
// (decoded, or written by this process) are not read again. Failure: "Failed to write message:
// message {i} of the messages file {path} is damaged and cannot be read: {e}; ..." (the locked
// message as it is when the vault cannot open a sealed frame now).
Status verify_frames(const fs::path& path, const OpenedFile& f) {
  FrameCache& cache = FrameCache::instance();
  auto todo = cache.unverified(path, f.stamp);
  FrameLayout scanned;
  if (!todo) {
    auto layout = layout_of(path, f);
    if (!layout) return std::unexpected(layout.error());
    scanned = std::move(*layout);
    todo.emplace(scanned.frames.size());
    std::iota(todo->begin(), todo->end(), std::size_t{0});
  }
  std::string payload;
  for (const std::size_t position : *todo) {
    FrameRef ref;
    if (position < scanned.frames.size()) {
      ref = scanned.frames[position];
    } else if (auto w = cache.window(path, f.stamp, position, 1); w && !w->refs.empty()) {
      ref = w->refs.front();
    } else {
      // The entry was evicted meanwhile: one scan gives the places of the rest.
      auto layout = layout_of(path, f);
      if (!layout) return std::unexpected(layout.error());
      scanned = std::move(*layout);
      if (position >= scanned.frames.size()) break;
      ref = scanned.frames[position];
    }
    if (int err = read_at(f.fd->get(), ref.offset, ref.length, payload))
      return fail(fmt::format("Failed to read messages: {}: {}", path.string(), os_error(err)));
    auto d = decode_payload(payload);
    if (!d) return fail("Failed to write message: " + unreadable_frame(path, position, payload, d.error()) + kNotAdded);
    cache.mark_verified(path, f.stamp, position);
  }
  return {};
}

Result<MessageWindow> read_window_at(const fs::path& session, const std::function<std::size_t(std::size_t)>& start_of,
                                     std::size_t count) {
  const fs::path path = messages_path(session);
  crypto::SealedIoGuard gate;
  auto opened = open_for_read(path);
  if (!opened) return std::unexpected(opened.error());
  MessageWindow w;
  if (!*opened) return w;
  OpenedFile& f = **opened;
  if (!f.framed) {
    auto lines = read_legacy_lines(path);
    if (!lines) return std::unexpected(lines.error());
    w.total = lines->size();
    w.start = std::min(start_of(w.total), w.total);
    const std::size_t end = count > w.total - w.start ? w.total : w.start + count;
    for (std::size_t i = w.start; i < end; ++i) {
      auto d = decode_legacy_line((*lines)[i]);
      if (!d) return std::unexpected(d.error());
      if (*d) w.messages.push_back(std::move(**d));
    }
    return w;
  }
  FrameCache& cache = FrameCache::instance();
  // The total is needed before the window: ask for the layout first when the cache lacks it.
  auto probe = cache.window(path, f.stamp, 0, 0);
  if (!probe) {
    auto layout = layout_of(path, f);
    if (!layout) return std::unexpected(layout.error());
  }
  probe = cache.window(path, f.stamp, 0, 0);
  // Bytes past the last frame that no append leaves behind fail every read: read past, they
  // would hide the messages they hold (a damaged length makes every later frame look torn).
  auto tail = tail_of(path, f);
  if (!tail) return std::unexpected(tail.error());
  auto torn = tail_is_torn(path, f, *tail);
  if (!torn) return std::unexpected(torn.error());
  if (!*torn) return fail("Failed to read messages: " + damaged_file(path, tail->complete_end));
  std::size_t total = probe ? probe->total : 0;
  w.total = total;
  w.start = std::min(start_of(total), total);
  auto window = cache.window(path, f.stamp, w.start, count);
  if (!window) {
    // The cache could not keep the layout (it was evicted at once): scan again without it.
    auto layout = layout_of(path, f);
    if (!layout) return std::unexpected(layout.error());
    FrameWindow direct;
    direct.total = layout->frames.size();
    const std::size_t end = count > direct.total - w.start ? direct.total : w.start + count;
    direct.refs.assign(layout->frames.begin() + static_cast<std::ptrdiff_t>(w.start),
                       layout->frames.begin() + static_cast<std::ptrdiff_t>(end));
    direct.decoded.resize(direct.refs.size());
    window = std::move(direct);
  }
  w.messages.reserve(window->refs.size());
  std::string payload;
  for (std::size_t i = 0; i < window->refs.size(); ++i) {
    if (window->decoded[i]) {
      ++frame_read_counters().hits;
      if (*window->decoded[i]) w.messages.push_back(**window->decoded[i]);
      continue;
    }
    ++frame_read_counters().misses;
    const FrameRef ref = window->refs[i];
    const Stopwatch reading;
    if (int err = read_at(f.fd->get(), ref.offset, ref.length, payload))
      return fail(fmt::format("Failed to read messages: {}: {}", path.string(), os_error(err)));
    reading.add_to(LoadStage::read);
    auto d = decode_payload(payload);
    if (!d) return fail(unreadable_frame(path, w.start + i, payload, d.error()));
    cache.put_decoded(path, f.stamp, w.start + i, *d, ref.length);
    if (*d) w.messages.push_back(std::move(**d));
  }
  return w;
}

Result<std::string> framed_file_of_lines(const std::vector<std::string>& lines, std::string_view extra_payload,
                                         std::size_t extra_size) {
  std::string out(kFramedMagic);
  out.reserve(extra_size + 64);
  for (const std::string& line : lines) {
    if (is_blank(line)) continue;
    auto sealed = seal(line);
    if (!sealed) return std::unexpected(sealed.error());
    append_frame(out, *sealed);
  }
  if (!extra_payload.empty()) append_frame(out, extra_payload);
  return out;
}

}  // namespace

void append_frame(std::string& out, std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  const char len[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  out.append(len, 4);
  out.append(payload);
  out.push_back('\n');
}

FrameLayout scan_frames(std::string_view bytes) {
  FrameLayout layout;
  std::size_t pos = kFramedMagic.size();
  layout.complete_end = std::min(bytes.size(), pos);
  bool separators_ok = true;
  while (bytes.size() - pos >= 4) {
    const std::uint32_t n = read_u32_le(bytes.data() + pos);
    if (bytes.size() - pos - 4 < n) break;  // a frame cut short: not a frame
    layout.frames.push_back({pos + 4, n});
    pos += 4 + n;
    if (pos < bytes.size()) {
      separators_ok &= bytes[pos] == '\n';  // not needed to read on, but a sign of damage
      ++pos;
      layout.needs_separator = false;
    } else {
      layout.needs_separator = true;
    }
    layout.complete_end = pos;
  }
  if (layout.complete_end < bytes.size())
    layout.tail = separators_ok ? classify_tail(bytes.substr(layout.complete_end)) : FrameTail::damaged;
  return layout;
}

Status append_message(const fs::path& session, const ChatMessage& message) {
  const std::string text = codec::write_compact(message);
  if (text.size() + crypto::kBlobOverhead > kMaxFramePayload)
    return fail("Failed to serialize message: the message is too large for one frame");
  const fs::path path = messages_path(session);
  crypto::SealedIoGuard gate;  // seal and write under one hold: no re-key in between
  fsio::PathLock lock(path);
  auto sealed = seal(text);
  if (!sealed) return fail("Failed to write message: " + sealed.error());
  auto opened = open_for_read(path);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) {
    std::error_code ec;
    if (!fs::is_directory(session, ec))
      return fail(fmt::format("Failed to write message: {}: {}", path.string(), os_error(ENOENT)));
    std::string file(kFramedMagic);
    file.reserve(sealed->size() + 64);
    append_frame(file, *sealed);
    if (auto st = layout::write_record_text({.path = path}, file); !st) return fail("Failed to write message: " + st.error());
    FrameCache::instance().forget(path);
    return {};
  }
  OpenedFile& f = **opened;
  if (!f.framed) {
    auto lines = read_legacy_lines(path);
    if (!lines) return std::unexpected(lines.error());
    auto file = framed_file_of_lines(*lines, *sealed, f.stamp.size + sealed->size());
    if (!file) return fail("Failed to write message: " + file.error());
    if (auto st = layout::write_record_text({.path = path}, *file); !st) return fail("Failed to write message: " + st.error());
    FrameCache::instance().forget(path);
    return {};
  }
  // Only a torn tail is cut, and only into a file whose every frame reads: an append to a
  // damaged file is refused and the file left as it is, so nothing in it is lost and the user
  // is told instead of writing on into a session that no longer opens.
  auto tail = tail_of(path, f);
  if (!tail) return std::unexpected(tail.error());
  auto torn = tail_is_torn(path, f, *tail);
  if (!torn) return std::unexpected(torn.error());
  if (!*torn) return fail("Failed to write message: " + damaged_file(path, tail->complete_end) + kNotAdded);
  if (auto st = verify_frames(path, f); !st) return st;
  std::string buffer;
  buffer.reserve(sealed->size() + 64);
  std::uint64_t cut = tail->complete_end;
  if (f.stamp.size == 0) {
    buffer.append(kFramedMagic);
    cut = 0;
  } else if (cut < f.stamp.size) {
    // A writer died mid-append: the bytes after the last complete frame are no frame, and
    // writing after them would make every later frame unreadable.
    if (auto st = layout::cut_record_text({.path = path}, cut); !st) return fail("Failed to write message: " + st.error());
  }
  if (tail->needs_separator) buffer.push_back('\n');
  const std::uint64_t payload_offset = cut + buffer.size() + 4;
  append_frame(buffer, *sealed);
  if (auto st = layout::append_record_text({.path = path}, buffer); !st) {
    FrameCache::instance().forget(path);
    return fail("Failed to write message: " + st.error());
  }
  if (auto after = file_stamp(path)) {
    FrameCache::instance().note_append(path, f.stamp, *after, tail->complete_end,
                                       FrameRef{payload_offset, static_cast<std::uint32_t>(sealed->size())},
                                       cut + buffer.size());
  } else {
    FrameCache::instance().forget(path);
  }
  return {};
}

Result<std::vector<StoredFrame>> load_frames(const fs::path& session) {
  const fs::path path = messages_path(session);
  crypto::SealedIoGuard gate;
  auto opened = open_for_read(path);
  if (!opened) return std::unexpected(opened.error());
  std::vector<StoredFrame> frames;
  if (!*opened) return frames;
  OpenedFile& f = **opened;
  if (!f.framed) {
    auto lines = read_legacy_lines(path);
    if (!lines) return std::unexpected(lines.error());
    for (std::string& line : *lines) {
      StoredFrame frame;
      auto d = decode_legacy_line(line);
      if (d) {
        frame.blank = !d->has_value();
        if (*d) frame.message = std::move(**d);
      } else {
        frame.error = d.error();
      }
      frame.payload = std::move(line);
      frame.legacy_line = true;
      frames.push_back(std::move(frame));
    }
    return frames;
  }
  std::string bytes;
  if (int err = read_at(f.fd->get(), 0, f.stamp.size, bytes))
    return fail(fmt::format("Failed to read messages: {}: {}", path.string(), os_error(err)));
  const FrameLayout layout = scan_frames(bytes);
  FrameCache::instance().put_layout(path, f.stamp, layout);
  // A rewrite keeps only the frames it was given: over a damaged tail it would drop the
  // messages hidden there.
  auto torn = tail_is_torn(path, f, layout);
  if (!torn) return std::unexpected(torn.error());
  if (!*torn) return fail("Failed to read messages: " + damaged_file(path, layout.complete_end));
  frames.reserve(layout.frames.size());
  auto window = FrameCache::instance().window(path, f.stamp, 0, layout.frames.size());
  for (std::size_t i = 0; i < layout.frames.size(); ++i) {
    const FrameRef ref = layout.frames[i];
    StoredFrame frame;
    frame.payload.assign(bytes, ref.offset, ref.length);
    if (window && i < window->decoded.size() && window->decoded[i]) {
      frame.blank = !window->decoded[i]->has_value();
      if (*window->decoded[i]) frame.message = **window->decoded[i];
    } else if (auto d = decode_payload(frame.payload)) {
      frame.blank = !d->has_value();
      if (*d) frame.message = *d;
      FrameCache::instance().put_decoded(path, f.stamp, i, std::move(*d), ref.length);
    } else {
      frame.error = d.error();
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

Status write_frames(const fs::path& session, const std::vector<StoredFrame>& frames) {
  const fs::path path = messages_path(session);
  crypto::SealedIoGuard gate;
  fsio::PathLock lock(path);
  std::string out(kFramedMagic);
  std::size_t size = 64;
  for (const StoredFrame& frame : frames) size += frame.payload.size() + 5;
  out.reserve(size);
  for (const StoredFrame& frame : frames) {
    if (frame.changed && frame.message) {
      auto sealed = seal(codec::write_compact(*frame.message));
      if (!sealed) return fail("Failed to write messages: " + sealed.error());
      append_frame(out, *sealed);
    } else if (frame.legacy_line) {
      if (is_blank(frame.payload)) continue;
      auto sealed = seal(frame.payload);
      if (!sealed) return fail("Failed to write messages: " + sealed.error());
      append_frame(out, *sealed);
    } else if (!crypto::looks_sealed(frame.payload)) {
      // Written while the vault was locked: sealed now when it can be, else kept as it was.
      auto sealed = seal(frame.payload);
      append_frame(out, sealed ? std::string_view(*sealed) : std::string_view(frame.payload));
    } else {
      append_frame(out, frame.payload);
    }
  }
  std::error_code ec;
  if (!fs::is_directory(session, ec))
    return fail(fmt::format("Failed to write messages: {}: {}", path.string(), os_error(ENOENT)));
  if (auto st = layout::write_record_text({.path = path}, out); !st) return fail("Failed to write messages: " + st.error());
  FrameCache::instance().forget(path);
  return {};
}

Result<std::string> reseal_framed_file(const fs::path& path, std::string_view bytes, crypto::KeyView old_key,
                                       crypto::KeyView new_key) {
  const FrameLayout layout = scan_frames(bytes);
  std::string out(kFramedMagic);
  out.reserve(bytes.size() + 64);
  for (std::size_t i = 0; i < layout.frames.size(); ++i) {
    const std::string_view payload = bytes.substr(layout.frames[i].offset, layout.frames[i].length);
    if (!crypto::looks_sealed(payload)) {
      append_frame(out, payload);
      continue;
    }
    auto plain = crypto::decrypt_bytes(payload, old_key);
    if (!plain) return fail(fmt::format("Failed to decrypt frame {} of {}: {}", i, path.string(), plain.error()));
    append_frame(out, crypto::encrypt_bytes(*plain, new_key));
    OPENSSL_cleanse(plain->data(), plain->size());
  }
  if (layout.needs_separator && !layout.frames.empty()) out.pop_back();
  out.append(bytes.substr(layout.complete_end));
  return out;
}

std::optional<std::string> first_unreadable(const std::vector<StoredFrame>& frames) {
  for (const StoredFrame& f : frames)
    if (!f.readable()) return f.error;
  return std::nullopt;
}

Result<std::vector<ChatMessage>> load_messages(const fs::path& session) {
  auto w = read_window_at(session, [](std::size_t) { return std::size_t{0}; }, SIZE_MAX);
  if (!w) return std::unexpected(w.error());
  return std::move(w->messages);
}

Result<MessageWindow> read_window(const fs::path& session, std::size_t start, std::size_t count) {
  return read_window_at(session, [start](std::size_t) { return start; }, count);
}

Result<MessageWindow> read_tail_window(const fs::path& session, std::size_t count) {
  return read_window_at(session, [count](std::size_t total) { return count < total ? total - count : 0; }, count);
}

}  // namespace quillmere::chat_store
