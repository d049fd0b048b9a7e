// One command call as its glue works on it: the registered command name, the arguments body
// (parsed from the JSON text once, on first use, so a command that reads no key never parses it),
// the calling web view, and what the application injects (handle, managed state).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/command_call.h"
#include "codec/text_reader.h"
#include "codec/value.h"

namespace quillmere::app {

class ManagedState;
class WorkerPool;

// What the application lends every call: the running application's handle, its managed state
// and the async runtime that runs the asynchronous commands.
struct CommandContext {
  AppHandlePtr handle;
  ManagedState* state = nullptr;
  WorkerPool* runtime = nullptr;
};

class Invocation {
 public:
  Invocation(std::string_view command, CommandCall&& call, CommandContext context)
      : command_(command),
        payload_(std::move(call.payload)),
        raw_bytes_(call.raw_bytes_payload),
        webview_(std::move(call.webview_label)),
        context_(std::move(context)) {}

  // The command's registered name (static text).
  std::string_view command() const { return command_; }
  // True when the page sent a bytes body: no keyed argument can be read from it.
  bool raw_bytes_payload() const { return raw_bytes_; }
  // The arguments body as a JSON value. Text that does not parse counts as a body that is no
  // object (so every required key is missing).
  const codec::Value& body() const {
    if (!parsed_) {
      auto value = codec::parse(payload_);
      parsed_ = value ? std::move(*value) : codec::Value();
    }
    return *parsed_;
  }
  const std::string& webview_label() const { return webview_; }
  const CommandContext& context() const { return context_; }

 private:
  std::string_view command_;
  std::string payload_;
  bool raw_bytes_;
  std::string webview_;
  CommandContext context_;
  mutable std::optional<codec::Value> parsed_;
};

}  // namespace quillmere::app
