# Third-party libraries, all from Debian packages (scripts/install-deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
# Boost.Asio and Boost.Beast (header-only): the WebSocket module and the loopback test servers.
find_package(Boost 1.74 REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL 7.80 REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# Runtime archives (tar.gz), read entry by entry so the member rules stay the program's own.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# Backups: ZIP archives with Deflate, written and read entry by entry; the owner's picture in a
# backup's manifest is scaled with gdk-pixbuf.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
# The desktop assistant's window tools and system report speak the X11 protocol.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr)
# The binding ring is a shaped window: a ring-shaped outline with an empty input region.
pkg_check_modules(XCB_SHAPE REQUIRED IMPORTED_TARGET xcb-shape)
# wlroots compositors tell the window tracker of their toplevels over the Wayland protocol; the
# protocol code is generated from the project's own protocol files.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
# The thumbnail cache's picture codecs (their own libraries keep 16-bit and grey layouts).
pkg_check_modules(PICTURE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg libwebp libwebpdemux libgif)
# GDBus, for the desktop portals.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

if(QM_BUILD_DESKTOP AND NOT QM_BUILD_FUZZ)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()

if(QM_BUILD_TESTS AND NOT QM_BUILD_FUZZ)
  find_package(GTest REQUIRED)
  # zstd-compressed answers for the HTTP client's decoding tests.
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
endif()
if(QM_BUILD_BENCH AND NOT QM_BUILD_FUZZ)
  find_package(benchmark REQUIRED)
endif()

# ONNX Runtime (the injection classifier): only its C API header is needed at build time; the
# library is loaded at run time with dlopen, so the program starts without it. Both come from
# the cache that scripts/install-deps.sh fills.
if(DEFINED ENV{QM_DEPS_CACHE})
  set(QM_DEPS_CACHE_DIR "$ENV{QM_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(QM_DEPS_CACHE_DIR "$ENV{XDG_CACHE_HOME}/quillmere-deps")
else()
  set(QM_DEPS_CACHE_DIR "$ENV{HOME}/.cache/quillmere-deps")
endif()
set(QM_ORT_ROOT "${QM_DEPS_CACHE_DIR}/onnxruntime-1.31.1" CACHE PATH "ONNX Runtime header and library cache")
find_path(QM_ORT_INCLUDE_DIR onnxruntime_c_api.h HINTS "${QM_ORT_ROOT}/include" NO_DEFAULT_PATH REQUIRED)
set(QM_ORT_LIBRARY "${QM_ORT_ROOT}/lib/libonnxruntime.so.1" CACHE FILEPATH "ONNX Runtime library loaded at run time")

# The Typst engine of the PDF export (a command-line program run as a confined child), from the
# same cache; the program reports its absence when an export is asked for.
set(QM_LSP_PACKAGES "${QM_DEPS_CACHE_DIR}/lsp-managed-1" CACHE PATH "Pinned packages the language-server provisioning tests serve")
set(QM_TYPST_ENGINE "${QM_DEPS_CACHE_DIR}/typst-0.10.0-8/typst" CACHE FILEPATH "Typst engine run by the PDF export")
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

# The local model server (built from source by scripts/install-deps.sh) and the model-file writer
# of its sources, from the same cache: the local runtime's tests run the real server on a tiny
# model they write. Neither is needed to build; the tests that need them fail in words without.
set(QM_LLAMA_ROOT "${QM_DEPS_CACHE_DIR}/llama-server-3.21.1" CACHE PATH "Local model server build cache")
set(QM_LLAMA_SERVER "${QM_LLAMA_ROOT}/bin/llama-server" CACHE FILEPATH "Local model server run by the tests")
set(QM_GGUF_PY "${QM_LLAMA_ROOT}/gguf-py" CACHE PATH "Model-file writer the tests write their tiny model with")

# SQLCipher 4.5.5 (SQLite 3.42 with page encryption): the amalgamation from the cache that
# scripts/install-deps.sh fills, compiled into the program by src/database. Debian's plain
# libsqlite3 is only used by tests, to look at our files from outside.
set(QM_SQLCIPHER_ROOT "${QM_DEPS_CACHE_DIR}/sqlcipher-4.5.5" CACHE PATH "SQLCipher amalgamation cache")
find_file(QM_SQLCIPHER_SOURCE sqlite3.c HINTS "${QM_SQLCIPHER_ROOT}" NO_DEFAULT_PATH REQUIRED)
if(QM_BUILD_TESTS AND NOT QM_BUILD_FUZZ)
  pkg_check_modules(PLAIN_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
endif()
# The statistical language detector of the voice output (Debian ships no pkg-config file for it).
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)
