/*
 * Reads text or a picture from the desktop clipboard through GTK's blocking calls and copies it
 * into plain C++ values. GTK runs the main loop while it waits, so other events and timers may be
 * handled before either function returns.
 */
#include "desktop_shell/gtk_clipboard.h"

#include <gtk/gtk.h>

namespace quillmere::desktop_shell {

std::optional<std::string> clipboard_text() {
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(clip);
  if (!text) return std::nullopt;
  // The copy lets GTK's buffer be freed here, so the caller owns nothing from GLib.
  std::string out(text);
  g_free(text);
  return out;
}

std::optional<ClipboardPixels> clipboard_image() {
  GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(clip);
  if (!pixbuf) return std::nullopt;
  ClipboardPixels out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && (channels == 3 || channels == 4)) {
    out.rgba.reserve(std::size_t(out.width) * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
      // Rows may be padded, so each starts at a multiple of the stride: three RGB pixels use 9
      // bytes, while the stride may be 12.
      const guchar* row = px + std::size_t(y) * stride;
      for (std::uint32_t x = 0; x < out.width; ++x) {
        const guchar* p = row + std::size_t(x) * channels;
        out.rgba.push_back(static_cast<char>(p[0]));
        out.rgba.push_back(static_cast<char>(p[1]));
        out.rgba.push_back(static_cast<char>(p[2]));
        // A picture without alpha becomes fully opaque.
        out.rgba.push_back(static_cast<char>(alpha ? p[3] : 255));
      }
    }
  }
  g_object_unref(pixbuf);
  return out;
}

}  // namespace quillmere::desktop_shell
