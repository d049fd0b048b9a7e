// The window's own clipboard (GTK's CLIPBOARD selection), read on the main thread: its text, and
// its picture as 8-bit RGBA rows. Nothing when it holds no such content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::desktop_shell {

struct ClipboardPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

std::optional<std::string> clipboard_text();
std::optional<ClipboardPixels> clipboard_image();

}  // namespace quillmere::desktop_shell
