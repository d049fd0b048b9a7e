// The three UI commands on one stored chat attachment, each confined to
// <data>/agents/<agent>/Chats/<session>/attachments before touching the disk:
//   read_chat_attachment     the text (at most 512 KB, then a truncation note), an image's
//                            description, or a binary document's OCR text
//   open_chat_attachment     the file handed to the desktop's default application (xdg-open)
//   resolve_chat_attachment  the absolute path
// A file name is one plain component ("/", "\", "..", ".", blank refused); the session id holds
// no ".." or "/"; the agent name no ".." and is no absolute path. The file itself must be a
// regular file, not a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/image_probe.h"
#include "utils/result.h"

namespace quillmere::attachments {

inline constexpr std::size_t kAttachmentTextLimit = 524288;

// The confined path of an existing attachment, or the refusal.
Result<std::filesystem::path> confined_attachment_path(std::string_view agentname, std::string_view session_id,
                                                       std::string_view filename);

std::string structured_image_answer(std::string_view filename, std::string_view mime,
                                    const std::optional<PixelSize>& size);

Result<std::string> read_chat_attachment_checked(std::string_view agentname, std::string_view session_id,
                                                 std::string_view filename);
// The checked read; a failure is logged with the file name and returned.
Result<std::string> read_chat_attachment_blocking(std::string_view agentname, std::string_view session_id,
                                                  std::string_view filename);

// `opener` is the program started with the path ("xdg-open"), with the program's environment; it
// is not waited for, and is reaped when it ends.
Status open_chat_attachment(std::string_view agentname, std::string_view session_id, std::string_view filename,
                            const std::string& opener = "xdg-open");
// Ends the watch of the openers still running (they run on); a step of the exit sequence.
void stop_attachment_openers();
Result<std::string> resolve_chat_attachment(std::string_view agentname, std::string_view session_id,
                                            std::string_view filename);

}  // namespace quillmere::attachments
