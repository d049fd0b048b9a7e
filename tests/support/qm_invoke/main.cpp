// qm-invoke: runs UI commands through the program's command table and glue without a display.
//
//   qm-invoke --list               the registered command names, one a line, in table order
//   qm-invoke [--system-keyring]   JSON lines on standard input, {"cmd": "<name>", "args": {...}},
//                                  run in order in this one process; one line per call on standard
//                                  output, {"ok": <result>} or {"error": <error value>}
//
// Events and channel messages go to standard error as {"event": "<name>", "payload": ...} and
// {"channel": <id>, "message": ...}; log records go there too. An argument "onStream": true is
// replaced by a fresh channel whose messages are printed. The data directory comes from
// QUILLMERE_DATA_DIR, the home folder from HOME; the OS keyring is an in-memory one unless
// --system-keyring is given. The boot sequence runs first (without shell plugins or an
// application data directory) and the exit sequence last, as in the window.
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/headless_app_handle.h"
#include "program/boot.h"
#include "program/lifecycle.h"
#include "program/program.h"
#include "crypto/keyring.h"

namespace {

using nlohmann::json;
using quillmere::app::ChannelId;
using quillmere::app::CommandAnswer;
using quillmere::app::CommandCall;
using quillmere::app::HeadlessAppHandle;

std::mutex stderr_mutex;

template <class Json>
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Channel messages are printed with their keys in the order they were sent.
template <class Json>
void print_err(const Json& line) {
  std::lock_guard lock(stderr_mutex);
  std::fprintf(stderr, "%s\n", dump(line).c_str());
  std::fflush(stderr);
}

void print_out(const json& line) {
  std::fprintf(stdout, "%s\n", dump(line).c_str());
  std::fflush(stdout);
}

void install_stderr_log() {
  auto logger = std::make_shared<spdlog::logger>("quillmere_engine", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

// One call: the answer it got, or the shell's answer to an unknown name.
CommandAnswer run_call(const std::string& name, std::string payload) {
  auto answer = std::make_shared<std::promise<CommandAnswer>>();
  std::future<CommandAnswer> done = answer->get_future();
  CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  call.webview_label = "main";
  call.respond = [answer](CommandAnswer a) { answer->set_value(std::move(a)); };
  if (!quillmere::program::dispatch_command(std::move(call))) {
    return CommandAnswer{false, "Command " + name + " not found"};
  }
  return done.get();
}

int usage() {
  std::fprintf(stderr, "usage: qm-invoke [--list] [--system-keyring]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::umask(077);  // as the program does first: whatever it creates is its user's alone
  bool list = false;
  bool system_keyring = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--system-keyring") {
      system_keyring = true;
    } else {
      return usage();
    }
  }
  if (list) {
    for (auto name : quillmere::program::command_table().names()) std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
    return 0;
  }
  if (!system_keyring) quillmere::crypto::set_default_keyring(std::make_shared<quillmere::crypto::InMemoryKeyring>());

  install_stderr_log();
  // Printed, not kept: a session of many streamed turns must not hold every message it printed.
  auto handle = std::make_shared<HeadlessAppHandle>(
      [](const HeadlessAppHandle::Record& r) {
        if (r.channel) {
          print_err(nlohmann::ordered_json{{"channel", *r.channel}, {"message", r.message}});
        } else {
          print_err(json{{"event", r.event}, {"payload", r.payload}});
        }
      },
      HeadlessAppHandle::Keep::kNothing);
  quillmere::program::set_shell_hooks({});
  // Commands are read once the whole boot sequence has run.
  quillmere::program::run_boot_sequence(handle, {});
  quillmere::program::wait_for_boot();

  ChannelId next_channel = 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json input = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (input.is_discarded() || !input.is_object() || !input.contains("cmd") || !input["cmd"].is_string()) {
      print_out(json{{"error", "qm-invoke: expected a JSON object with a string \"cmd\": " + line}});
      continue;
    }
    json args = input.value("args", json::object());
    if (args.is_object()) {
      auto on_stream = args.find("onStream");
      if (on_stream != args.end() && on_stream->is_boolean() && on_stream->get<bool>()) {
        *on_stream = "__CHANNEL__:" + std::to_string(next_channel++);
      }
    }
    CommandAnswer answer = run_call(input["cmd"].get<std::string>(), dump(args));
    print_out(answer.ok ? json{{"ok", answer.value}} : json{{"error", answer.value}});
  }

  quillmere::program::run_exit_sequence();
  return 0;
}
