// The settings screen's five internet commands. A body that throws answers "Task panicked: {e}".
#pragma once

#include <exception>
#include <string>

#include "app/command_table.h"
#include "internet_api/settings.h"
#include "internet_api/web_search.h"

namespace quillmere::internet_api {

// Runs body at once and gives back its answer. The failure must convert to the body's own return
// type, so body has to return a Result or Status. Only exceptions derived from std::exception are
// caught.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string("Task panicked: ") + e.what());
  }
}

// Binds the command names to their bodies; the text given to arg names the argument a handler
// takes.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("internet_get_settings", [] { return guarded([] { return internet_get_settings(); }); });
  // The handler owns its input, and the inner lambda may hold it by reference because guarded
  // finishes before the handler returns.
  table.add(
      "internet_save_settings",
      [](SaveInternetSettingsInput input) { return guarded([&] { return internet_save_settings(input); }); },
      arg<SaveInternetSettingsInput>("input"));
  table.add(
      "internet_set_api_key",
      [](SetInternetApiKeyInput input) { return guarded([&] { return internet_set_api_key(input); }); },
      arg<SetInternetApiKeyInput>("input"));
  table.add(
      "internet_remove_api_key",
      [](std::string provider) { return guarded([&] { return internet_remove_api_key(provider); }); },
      arg<std::string>("provider"));
  table.add("internet_test_search", [] { return guarded([] { return internet_test_search(); }); });
}

}  // namespace quillmere::internet_api
