// One command call as its glue works on it: the registered command name, the arguments body
// (parsed from the JSON text once, on first use, so a command that reads no key never parses it),
// the calling web view, and what the application injects (handle, managed state).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/command_call.h"
#include "app/stop_signal.h"
#include "codec/text_reader.h"
#include "codec/value.h"

namespace quillmere::app {

class CancelRegistry;
class ManagedState;
class OnceResponder;
class WorkerPool;

// What the application lends every call: the running application's handle, its managed state,
// the async runtime that runs the asynchronous commands, and the cancel registry the call's stop
// signal is enrolled in (none: the call can only be stopped through its own signal).
struct CommandContext {
  AppHandlePtr handle;
  ManagedState* state = nullptr;
  WorkerPool* runtime = nullptr;
  CancelRegistry* cancels = nullptr;
};

class Invocation {
 public:
  Invocation(std::string_view command, CommandCall&& call, CommandContext context)
      : command_(command),
        payload_(std::move(call.payload)),
        raw_bytes_(call.raw_bytes_payload),
        webview_(std::move(call.webview_label)),
        view_(call.view),
        context_(std::move(context)) {}
  Invocation(std::string_view command, CommandCall&& call, CommandContext context, StopSignalPtr stop,
             std::shared_ptr<OnceResponder> responder)
      : Invocation(command, std::move(call), std::move(context)) {
    stop_ = std::move(stop);
    responder_ = std::move(responder);
  }

  // The command's registered name (static text).
  std::string_view command() const { return command_; }
  // True when the page sent a bytes body: no keyed argument can be read from it.
  bool raw_bytes_payload() const { return raw_bytes_; }
  // The arguments body as a JSON value. Text that does not parse counts as a body that is no
  // object; body_error() then holds the reader's error, which keyed arguments report.
  const codec::Value& body() const {
    if (!parsed_) {
      auto value = codec::parse(payload_);
      if (!value) body_error_ = std::move(value.error());
      parsed_ = value ? std::move(*value) : codec::Value();
    }
    return *parsed_;
  }
  // The reader's error when the body text does not parse (too deep, truncated, not JSON).
  const std::optional<std::string>& body_error() const {
    (void)body();
    return body_error_;
  }
  const std::string& webview_label() const { return webview_; }
  ViewId view() const { return view_; }
  const CommandContext& context() const { return context_; }
  // The call's stop signal (stop_signal.h): aborted by the page, its view closed, program exit.
  const StopSignalPtr& stop() const { return stop_; }
  // The call's answer, for a command that answers later (reply.h).
  const std::shared_ptr<OnceResponder>& responder() const { return responder_; }

 private:
  std::string_view command_;
  std::string payload_;
  bool raw_bytes_;
  std::string webview_;
  ViewId view_;
  CommandContext context_;
  StopSignalPtr stop_ = std::make_shared<StopSignal>();
  std::shared_ptr<OnceResponder> responder_;
  mutable std::optional<codec::Value> parsed_;
  mutable std::optional<std::string> body_error_;
};

}  // namespace quillmere::app
