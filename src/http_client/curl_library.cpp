#include "http_client/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace quillmere::http_client {

namespace {

[[noreturn]] void cannot_load(const char* what) {
  std::fprintf(stderr, "quillmere-engine: cannot load %s: %s\n", QM_CURL_SONAME, what);
  std::abort();
}

template <typename Fn>
void resolve(void* library, const char* name, Fn& out) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) cannot_load(name);
  out = reinterpret_cast<Fn>(symbol);
}

CurlLibrary load() {
  // Kept loaded until the process ends: the client's thread uses it until then.
  void* library = ::dlopen(QM_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) cannot_load(::dlerror());
  CurlLibrary api{};
  resolve(library, "curl_easy_cleanup", api.easy_cleanup);
  resolve(library, "curl_easy_getinfo", api.easy_getinfo);
  resolve(library, "curl_easy_init", api.easy_init);
  resolve(library, "curl_easy_pause", api.easy_pause);
  resolve(library, "curl_easy_setopt", api.easy_setopt);
  resolve(library, "curl_easy_strerror", api.easy_strerror);
  resolve(library, "curl_global_init", api.global_init);
  resolve(library, "curl_multi_add_handle", api.multi_add_handle);
  resolve(library, "curl_multi_cleanup", api.multi_cleanup);
  resolve(library, "curl_multi_info_read", api.multi_info_read);
  resolve(library, "curl_multi_init", api.multi_init);
  resolve(library, "curl_multi_perform", api.multi_perform);
  resolve(library, "curl_multi_poll", api.multi_poll);
  resolve(library, "curl_multi_remove_handle", api.multi_remove_handle);
  resolve(library, "curl_multi_wakeup", api.multi_wakeup);
  resolve(library, "curl_share_cleanup", api.share_cleanup);
  resolve(library, "curl_share_init", api.share_init);
  resolve(library, "curl_share_setopt", api.share_setopt);
  resolve(library, "curl_slist_append", api.slist_append);
  resolve(library, "curl_slist_free_all", api.slist_free_all);
  return api;
}

}  // namespace

const CurlLibrary& curl() {
  static const CurlLibrary api = load();
  return api;
}

}  // namespace quillmere::http_client
