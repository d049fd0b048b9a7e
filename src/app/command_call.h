// One UI command call as the shell hands it to the dispatcher, and its answer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::app {

// The answer to a call: the serialised result (ok) or the serialised error.
struct CommandAnswer {
  bool ok = false;
  nlohmann::json value;
};

// Answers a call. The glue calls it exactly once for every call it takes.
using Responder = std::function<void(CommandAnswer)>;

struct CommandCall {
  std::string name;           // the command name, exactly as received
  std::string payload;        // the keyed arguments as JSON text (an object), as the page sent them
  bool raw_bytes_payload = false;  // the page sent a bytes body rather than JSON
  std::string webview_label;  // the calling web view's label ("main", ...)
  Responder respond;
};

}  // namespace quillmere::app
