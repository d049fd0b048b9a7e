/*
 * Binds libcurl at run time: the first call to either public function opens the shared library,
 * looks up each function by name and keeps the outcome in a function-local static. The table
 * handed out is either complete or all null, never partly filled, and the reason for a failure is
 * kept beside it.
 */
#include "http_client/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace quillmere::http_client {

namespace {

struct Loaded {
  CurlLibrary api{};
  std::string missing;  // empty once loaded
};

// Fn is deduced from the table's member, whose type comes from curl's own header. The compiler
// cannot check that the name matches the member, so each pair must be kept right by hand.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& out) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

std::string cannot_load() {
  // dlerror() clears the error it returns, so it is called once and its answer kept.
  const char* why = ::dlerror();
  return std::string("cannot load ") + QM_CURL_SONAME + ": " + (why != nullptr ? why : "the loader gave no reason");
}

Loaded load() {
  Loaded out;
  // Kept loaded until the process ends: the client's thread uses it until then.
  void* library = ::dlopen(QM_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    out.missing = cannot_load();
  } else {
    CurlLibrary& api = out.api;
    // The chain stops at the first function not found, so no later lookup runs before the reason
    // is read.
    const bool all = resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                     resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                     resolve(library, "curl_easy_init", api.easy_init) &&
                     resolve(library, "curl_easy_pause", api.easy_pause) &&
                     resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                     resolve(library, "curl_easy_strerror", api.easy_strerror) &&
                     resolve(library, "curl_global_init", api.global_init) &&
                     resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
                     resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
                     resolve(library, "curl_multi_info_read", api.multi_info_read) &&
                     resolve(library, "curl_multi_init", api.multi_init) &&
                     resolve(library, "curl_multi_perform", api.multi_perform) &&
                     resolve(library, "curl_multi_poll", api.multi_poll) &&
                     resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                     resolve(library, "curl_multi_wakeup", api.multi_wakeup) &&
                     resolve(library, "curl_share_cleanup", api.share_cleanup) &&
                     resolve(library, "curl_share_init", api.share_init) &&
                     resolve(library, "curl_share_setopt", api.share_setopt) &&
                     resolve(library, "curl_slist_append", api.slist_append) &&
                     resolve(library, "curl_slist_free_all", api.slist_free_all);
    if (!all) {
      // The reason is read before dlclose(), which could replace it, and the table is cleared
      // because its pointers may dangle once the library is unloaded.
      out.missing = cannot_load();
      out.api = {};
      ::dlclose(library);
    }
  }
  if (!out.missing.empty()) std::fprintf(stderr, "quillmere-engine: %s; no HTTP transfer can be made\n", out.missing.c_str());
  return out;
}

const Loaded& loaded() {
  // The language runs this initialiser once; threads arriving meanwhile wait for it. A failed load
  // is therefore not tried again.
  static const Loaded library = load();
  return library;
}

}  // namespace

const std::string* curl_missing() {
  const Loaded& l = loaded();
  // Points into the static, so it stays valid after the call.
  return l.missing.empty() ? nullptr : &l.missing;
}

const CurlLibrary& curl() { return loaded().api; }

}  // namespace quillmere::http_client
