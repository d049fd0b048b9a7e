// The messages file of a session, `messages.jsonl`: "QMF1", then one frame per message in
// conversation order, each frame a 4-byte little-endian payload length, the payload and a
// newline. A payload is the compact JSON text of a ChatMessage, sealed on its own while the
// vault is unlocked (so appending never re-seals older messages), plain where plain writes
// are allowed. Files of the older layout (one message JSON per line, possibly one whole blob)
// are read too and converted by the first append.
//
// Crash safety: an append cuts a torn tail (bytes after the last complete frame, left by a
// writer that died mid-append) before it writes, so a crash never costs the messages after
// it; every rewrite goes through a temporary file and a rename; frames that cannot be read
// (sealed while the vault is locked now, or damaged) are carried over verbatim by rewrites.
//
// Callers hold the session lock (session_lock.h) around a read-change-write of one session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_store/frame_cache.h"
#include "crypto/master_key.h"
#include "ivra_chat/chat_message.h"
#include "utils/result.h"

namespace quillmere::chat_store {

inline constexpr std::string_view kFramedMagic = "QMF1";
// The length field holds 32 bits; a larger payload is refused.
inline constexpr std::uint64_t kMaxFramePayload = 0xFFFFFFFFull;

// Appends one frame of `payload` (already sealed or plain) to `out`.
void append_frame(std::string& out, std::string_view payload);

// Scans the frames of framed file bytes (which begin with the magic).
FrameLayout scan_frames(std::string_view bytes);

// Adds `message` to the session's messages file (which is created, converted from the older
// layout, or cut back to its last complete frame first). Failures: "Failed to serialize
// message: {e}", "Failed to read messages: {e}", "Failed to write message: {e}" (the locked
// message when the frame cannot be sealed).
Status append_message(const std::filesystem::path& session, const ivra_chat::ChatMessage& message);

// One frame of a file as a rewrite sees it.
struct StoredFrame {
  std::string payload;                           // as stored (sealed or plain; a legacy line)
  std::optional<ivra_chat::ChatMessage> message;  // when it reads as a message
  bool blank = false;                            // it reads as white space only
  bool legacy_line = false;                      // from a file of the older layout
  bool changed = false;                          // set by the caller after changing `message`
  std::string error;                             // why it does not read, when it does not

  bool readable() const { return message.has_value() || blank; }
};

// Every frame of the session's messages file (none when it does not exist). A frame that does
// not read is kept with its payload only. Failures: "Failed to read messages: {e}", "Invalid
// UTF-8 in messages file: {e}".
Result<std::vector<StoredFrame>> load_frames(const std::filesystem::path& session);

// The first frame that does not read, as its error; none when all read.
std::optional<std::string> first_unreadable(const std::vector<StoredFrame>& frames);

// Replaces the messages file with `frames` through a temporary file and a rename: changed frames
// and legacy lines are sealed afresh, plain frames are sealed when the vault allows it (else
// kept as they are), sealed frames are carried verbatim. Failure: "Failed to write messages: {e}"
// (the locked message when a changed frame cannot be sealed).
Status write_frames(const std::filesystem::path& session, const std::vector<StoredFrame>& frames);

// Re-seals framed file bytes for a password change: every sealed frame opened with `old_key` and
// sealed with `new_key`, plain frames and a torn tail kept as they are. Failure: "Failed to
// decrypt frame {i} of {path}: {e}".
Result<std::string> reseal_framed_file(const std::filesystem::path& path, std::string_view bytes,
                                       crypto::KeyView old_key, crypto::KeyView new_key);

// The messages of a session in order; frames of white space only give none. An unreadable
// frame fails the read with its error ("Encrypted frame but the vault is locked.", "Invalid
// message line: {e}"). A missing file is an empty session.
Result<std::vector<ivra_chat::ChatMessage>> load_messages(const std::filesystem::path& session);

// A window of the messages file for paging: the number of frames, and the messages of the
// frames [start, start + count) (clipped; blank frames give none).
struct MessageWindow {
  std::size_t total = 0;
  std::size_t start = 0;
  std::vector<ivra_chat::ChatMessage> messages;
};
// Reads only the window's frames; frames decoded before come from the frame cache. A missing
// file is an empty window.
Result<MessageWindow> read_window(const std::filesystem::path& session, std::size_t start, std::size_t count);
// The window that ends at the newest frame.
Result<MessageWindow> read_tail_window(const std::filesystem::path& session, std::size_t count);

}  // namespace quillmere::chat_store
