// libcurl, loaded when the first transfer is made rather than with the program: with the TLS,
// directory and SSH libraries it brings it was one of the largest costs between the program's
// start and its window, and a start makes no transfer before the window shows. The client calls
// libcurl only through the table here.
#pragma once

#include <string>

#include <curl/curl.h>

namespace quillmere::http_client {

struct CurlLibrary {
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Loads the library on the first call (from any thread); the outcome holds for the process. Null
// when it is loaded, else why not: "cannot load {soname}: {the loader's reason}" (a missing file,
// or a library without a function the client calls), said once on standard error too. Without it
// no transfer can be made, and everything else goes on.
const std::string* curl_missing();
// The table; only once curl_missing() has answered null.
const CurlLibrary& curl();

}  // namespace quillmere::http_client
