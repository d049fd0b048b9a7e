/*
 * Builds the identity block of a backup from the account record, the user configuration and the
 * profile picture. collect_identity reads the account record first and stops without one. The
 * picture goes from user_pfp_thumbnail through thumbnail_png and comes back as a data URL; a
 * failure on that path leaves out the picture alone.
 */
#include "backup/identity.h"

#include <algorithm>
#include <cmath>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "crypto/auth_store.h"
#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "user/user_config.h"

namespace quillmere::backup {
namespace fs = std::filesystem;

namespace {

constexpr int kThumbEdge = 128;
// A profile picture bigger than this is not one the program wrote; it is left out.
constexpr std::uintmax_t kPictureLimit = 32ull << 20;

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;

std::optional<std::string> thumbnail_png(const std::string& bytes) {
  PixbufPtr loader_pixbuf;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                               nullptr);
  // Called even when the write failed, since a loader must be closed before its last reference
  // goes. A false result also catches a picture that was cut short.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) {
    // The loader owns the pixbuf it hands out, so a separate reference is taken before the loader
    // is released.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) loader_pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  g_object_unref(loader);
  if (!loader_pixbuf) return std::nullopt;
  const int w = gdk_pixbuf_get_width(loader_pixbuf.get()), h = gdk_pixbuf_get_height(loader_pixbuf.get());
  if (w <= 0 || h <= 0) return std::nullopt;
  PixbufPtr scaled;
  if (w > kThumbEdge || h > kThumbEdge) {
    // The smaller ratio fits both sides: 400x300 takes 0.32 over 0.427 and becomes 128x96. A
    // 2000x3 strip would round to a height of 0, which max lifts to 1.
    const double factor = std::min(double(kThumbEdge) / w, double(kThumbEdge) / h);
    const int sw = std::max(1, int(std::lround(w * factor))), sh = std::max(1, int(std::lround(h * factor)));
    scaled.reset(gdk_pixbuf_scale_simple(loader_pixbuf.get(), sw, sh, GDK_INTERP_BILINEAR));
    if (!scaled) return std::nullopt;
  } else {
    scaled = std::move(loader_pixbuf);
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(scaled.get(), &buffer, &size, "png", nullptr, nullptr)) return std::nullopt;
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

}  // namespace

std::optional<std::string> user_pfp_thumbnail(const layout::DataDir& data_dir) {
  const fs::path assets = data_dir / "user" / "USER" / "assets";
  for (const char* name : {"profile_picture.png", "profile_picture.jpg", "profile_picture.jpeg", "profile_picture.webp"}) {
    std::error_code ec;
    const fs::path path = assets / name;
    // The first name that exists decides: if that file is too large or does not decode, the later
    // names are not tried.
    if (!fs::is_regular_file(path, ec)) continue;
    if (fs::file_size(path, ec) > kPictureLimit || ec) return std::nullopt;
    auto bytes = fsio::read_file(path);
    if (!bytes) return std::nullopt;
    auto png = thumbnail_png(*bytes);
    if (!png) return std::nullopt;
    return "data:image/png;base64," + crypto::base64_encode(*png);
  }
  return std::nullopt;
}

std::optional<BackupIdentity> collect_identity(const layout::DataDir& data_dir) {
  auto auth = crypto::read_auth(data_dir);
  if (!auth) return std::nullopt;
  BackupIdentity identity;
  const user::UserConfig config = user::load_user_config(data_dir);
  // An empty display name is stored as absent.
  if (!config.display_name.empty()) identity.display_name = config.display_name;
  identity.first_name = auth->first_name;
  identity.username = auth->username;
  identity.pfp = user_pfp_thumbnail(data_dir);
  return identity;
}

}  // namespace quillmere::backup
