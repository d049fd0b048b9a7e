#include "desktop_shell/gl_drivers.h"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillmere::desktop_shell {

namespace {

constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS

}  // namespace

void keep_gl_drivers_out_of_process() {
  // GDK reads this once, when GTK is initialised; a choice made by the user stands.
  ::setenv("GDK_GL", "disable", 0);

  // The EGL dispatcher is loaded already (the web engine links it); it reads its vendor list once,
  // on the first call. Make that first call now with an empty list, then put the variable back.
  void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(void*, int);
  auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"));
  if (query != nullptr) {
    std::optional<std::string> saved;
    if (const char* value = std::getenv(kEglVendorFiles)) saved = value;
    ::setenv(kEglVendorFiles, "/nonexistent/quillmere-no-egl-vendor.json", 1);
    query(nullptr, kEglExtensions);
    if (saved) {
      ::setenv(kEglVendorFiles, saved->c_str(), 1);
    } else {
      ::unsetenv(kEglVendorFiles);
    }
  }
  ::dlclose(egl);
}

}  // namespace quillmere::desktop_shell
