// One UI command call as the shell hands it to the dispatcher, and its answer.
#pragma once

#include <cstdint>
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
  // Set by the glue of a command that answers later, through its Reply (reply.h): there is no
  // answer yet, and the call stays open until the reply gives one.
  bool later = false;
};

// Answers a call. The glue calls it exactly once for every call it takes.
using Responder = std::function<void(CommandAnswer)>;

struct CommandCall {
  std::string name;           // the command name, exactly as received
  std::string payload;        // the keyed arguments as JSON text (an object), as the page sent them
  bool raw_bytes_payload = false;  // the page sent a bytes body rather than JSON
  std::string webview_label;  // the calling web view's label ("main", ...)
  ViewId view = 0;            // the calling web view's number (the scope of its channel ids)
  std::uint64_t call_id = 0;  // the page's number for the call (what its abort names); 0: none
  Responder respond;
};

}  // namespace quillmere::app
