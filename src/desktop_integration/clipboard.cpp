#include "desktop_integration/clipboard.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "app/log.h"
#include "crypto/base64.h"
#include "desktop_integration/helper_run.h"
#include "thumbnails/picture.h"

namespace quillmere::desktop_integration {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::clipboard";

struct Ladder {
  const char* program;
  std::vector<std::string> args;
};

std::mutex& platform_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<PlatformClipboard>& platform_slot() {
  static std::shared_ptr<PlatformClipboard> p;
  return p;
}
std::shared_ptr<PlatformClipboard> platform() {
  std::lock_guard lock(platform_mutex());
  return platform_slot();
}

void log_line(spdlog::level::level_enum level, const std::string& text) { app::log_record(kTarget, level, text); }

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

HelperOutput run(const Ladder& l) { return run_helper(l.program, l.args, clipboard_helper_timeout()); }

}  // namespace

void set_platform_clipboard(std::shared_ptr<PlatformClipboard> clipboard) {
  std::lock_guard lock(platform_mutex());
  platform_slot() = std::move(clipboard);
}

std::chrono::milliseconds clipboard_helper_timeout() {
  if (const char* v = std::getenv("QUILLMERE_CLIPBOARD_TIMEOUT_MS"); v && *v) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(3000);
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string decode_uri(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      auto hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi && lo) {
        bytes += static_cast<char>(*hi * 16 + *lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return to_utf8_lossy(bytes);
}

std::vector<std::string> parse_clipboard_text(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (!line.empty() && !line.starts_with("#") && line != "copy" && line != "cut" && line != "Cut" && line != "Copy") {
      if (line.starts_with("file://"))
        paths.push_back(decode_uri(line.substr(7)));
      else if (line.starts_with("/"))
        paths.emplace_back(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return paths;
}

Result<std::string> encode_png(const RgbaImage& image) {
  thumbnails::Picture p;
  p.width = image.width;
  p.height = image.height;
  p.channels = 4;
  p.depth = 8;
  p.bytes.assign(image.pixels.begin(), image.pixels.end());
  return thumbnails::encode_png(p);
}

std::string read_clipboard_text_blocking() {
  if (auto clip = platform()) {
    auto text = clip->text();
    if (text && *text) {
      log_line(spdlog::level::info,
               fmt::format("read_clipboard_text: platform clipboard OK ({} chars)", scalar_count(**text)));
      return **text;
    }
    log_line(spdlog::level::warn, fmt::format("read_clipboard_text: platform clipboard gave no text: {}",
                                              text ? std::string("empty") : text.error()));
  } else {
    log_line(spdlog::level::warn, "read_clipboard_text: no platform clipboard (no display)");
  }
  const Ladder ladder[] = {{"wl-paste", {}},
                           {"xclip", {"-selection", "clipboard", "-o"}},
                           {"xsel", {"--clipboard", "--output"}}};
  for (const auto& l : ladder) {
    auto out = run(l);
    if (!out.success || out.out.empty()) continue;
    log_line(spdlog::level::info, fmt::format("read_clipboard_text: ladder {} OK ({} bytes)", l.program, out.out.size()));
    return to_utf8_lossy(out.out);
  }
  log_line(spdlog::level::warn, "read_clipboard_text: the platform clipboard failed and no clipboard utility is available");
  return {};
}

Result<std::optional<std::string>> read_clipboard_image_blocking() {
  if (auto clip = platform()) {
    auto image = clip->image();
    if (image && *image) {
      const auto& img = **image;
      if (img.width == 0 || img.height == 0 ||
          img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * 4) {
        log_line(spdlog::level::warn, fmt::format("read_clipboard_image: platform clipboard returned degenerate image "
                                                  "({}x{}, {} bytes)",
                                                  img.width, img.height, img.pixels.size()));
        return std::optional<std::string>();
      }
      auto png = encode_png(img);
      if (png) {
        log_line(spdlog::level::info, fmt::format("read_clipboard_image: platform clipboard OK ({}x{}, {} bytes PNG)",
                                                  img.width, img.height, png->size()));
        return std::optional<std::string>("data:image/png;base64," + crypto::base64_encode(*png));
      }
      log_line(spdlog::level::warn, fmt::format("read_clipboard_image: PNG encode failed: {}", png.error()));
    } else if (image) {
      log_line(spdlog::level::debug, "read_clipboard_image: platform clipboard holds no image");
    } else {
      log_line(spdlog::level::warn, fmt::format("read_clipboard_image: platform clipboard failed: {}", image.error()));
    }
  }
  const Ladder ladder[] = {{"wl-paste", {"--type", "image/png"}},
                           {"xclip", {"-selection", "clipboard", "-o", "-target", "image/png"}}};
  for (const auto& l : ladder) {
    auto out = run(l);
    if (!out.success || out.out.size() <= 8 || !out.out.starts_with("\x89PNG")) continue;
    log_line(spdlog::level::info, fmt::format("read_clipboard_image: ladder {} OK ({} bytes)", l.program, out.out.size()));
    return std::optional<std::string>("data:image/png;base64," + crypto::base64_encode(out.out));
  }
  return std::optional<std::string>();
}

std::vector<std::string> read_clipboard_file_paths_blocking() {
  const Ladder ladder[] = {{"wl-paste", {"--type", "text/uri-list"}},
                           {"wl-paste", {"--type", "x-special/gnome-copied-files"}},
                           {"xclip", {"-selection", "clipboard", "-o", "-target", "text/uri-list"}},
                           {"xclip", {"-selection", "clipboard", "-o", "-target", "x-special/gnome-copied-files"}},
                           {"xsel", {"--clipboard", "--output"}}};
  for (const auto& l : ladder) {
    auto out = run(l);
    if (!out.success || out.out.empty()) continue;
    auto paths = parse_clipboard_text(to_utf8_lossy(out.out));
    if (!paths.empty()) return paths;
  }
  return {};
}

}  // namespace quillmere::desktop_integration
