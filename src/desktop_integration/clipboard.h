// Reading the system clipboard for the page (the web view cannot on every desktop): text, a
// picture (as a PNG data URL) and copied files (absolute paths). Text and pictures are asked of
// the window's own clipboard first (installed by the desktop program; none without a display),
// then of a ladder of clipboard utilities, the first usable answer winning:
//   text   wl-paste | xclip -selection clipboard -o | xsel --clipboard --output
//   image  wl-paste --type image/png | xclip -selection clipboard -o -target image/png
//   files  wl-paste --type text/uri-list | wl-paste --type x-special/gnome-copied-files |
//          xclip ... -target text/uri-list | xclip ... -target x-special/gnome-copied-files |
//          xsel --clipboard --output
// Every utility runs with a time-out (a selection owner that never answers would otherwise hang
// the call). An empty clipboard is no error: "", null and [] come back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_integration {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;  // width * height * 4 bytes, rows top to bottom
};

// The window's clipboard, asked from a command worker (the implementation hops to its own thread).
class PlatformClipboard {
 public:
  virtual ~PlatformClipboard() = default;
  // Nothing when it holds no text; an error when it cannot be asked.
  virtual Result<std::optional<std::string>> text() = 0;
  virtual Result<std::optional<RgbaImage>> image() = 0;
};
void set_platform_clipboard(std::shared_ptr<PlatformClipboard> clipboard);

// The time a clipboard utility may take (QUILLMERE_CLIPBOARD_TIMEOUT_MS overrides, for tests).
std::chrono::milliseconds clipboard_helper_timeout();

std::vector<std::string> parse_clipboard_text(std::string_view text);
std::string decode_uri(std::string_view text);
std::string to_utf8_lossy(std::string_view bytes);
// RGBA pixels as a PNG file.
Result<std::string> encode_png(const RgbaImage& image);

std::string read_clipboard_text_blocking();
Result<std::optional<std::string>> read_clipboard_image_blocking();
std::vector<std::string> read_clipboard_file_paths_blocking();

}  // namespace quillmere::desktop_integration
