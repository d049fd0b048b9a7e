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
//
// The program's children (the executor, the confined shell, the PDF engine) are started from the
// running executable, so this one carries the program's child modes too: `qm-invoke executor
// --fd N` is the program's executor. Its own files are private and the children that write into
// the user's folders get the file-mode mask it started with, as in the program.
//
// A line nested deeper than the program's reader takes is never read into a tree (copying or
// printing one walks it recursively): its "cmd" and the text of its "args" are cut out of it, and
// the command gets that text as the window's page would send it, so the command layer refuses it
// in its own words.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "app/headless_app_handle.h"
#include "child_process/spawn.h"
#include "codec/text_reader.h"
#include "forge_release/forge_http.h"
#include "program/boot.h"
#include "program/child_modes.h"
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

// The members of a call line read without building its tree: the text of each value of the
// top-level object, by key. Iterative, so any depth is only a longer scan. None when the line is
// no object or breaks off.
struct CallText {
  std::optional<std::string> cmd;
  std::string args = "{}";
};

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// The end of the string that opens at `at` (just past its closing quote), or npos.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

// The end of the value that starts at `at`, or npos.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] == '{' || text[at] == '[') {
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i);
        if (i == std::string_view::npos) return i;
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  std::size_t i = at;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
         text[i] != '\n')
    ++i;
  return i;
}

std::optional<CallText> split_call(std::string_view line) {
  std::size_t at = skip_space(line, 0);
  if (at >= line.size() || line[at] != '{') return std::nullopt;
  CallText out;
  at = skip_space(line, at + 1);
  if (at < line.size() && line[at] == '}') return out;
  while (at < line.size()) {
    if (line[at] != '"') return std::nullopt;
    const std::size_t key_end = string_end(line, at);
    if (key_end == std::string_view::npos) return std::nullopt;
    auto key = json::parse(line.substr(at, key_end - at), nullptr, false);
    at = skip_space(line, key_end);
    if (at >= line.size() || line[at] != ':') return std::nullopt;
    const std::size_t start = skip_space(line, at + 1);
    const std::size_t end = value_end(line, start);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = line.substr(start, end - start);
    if (key == "cmd") {
      auto name = json::parse(value, nullptr, false);
      out.cmd = name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt;
    } else if (key == "args") {
      out.args = std::string(value);
    }
    at = skip_space(line, end);
    if (at < line.size() && line[at] == '}') return out;
    if (at >= line.size() || line[at] != ',') return std::nullopt;
    at = skip_space(line, at + 1);
  }
  return std::nullopt;
}

int usage() {
  std::fprintf(stderr, "usage: qm-invoke [--list] [--system-keyring]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = quillmere::program::run_child_mode(argc, argv)) return *status;
  // As the program does first: whatever it creates is its user's alone.
  quillmere::child_process::record_user_file_mode_mask(::umask(077));
  ::tzset();  // as the program does, before any thread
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
  // A test's forge stand-in answers for the forges' hosts (QUILLMERE_E2E_FORGE_HOSTS).
  quillmere::forge_release::route_hosts_from_environment();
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
    if (!quillmere::codec::TextReader::check_nesting(line)) {
      auto deep = split_call(line);
      if (!deep || !deep->cmd) {
        print_out(json{{"error", "qm-invoke: expected a JSON object with a string \"cmd\""}});
      } else {
        CommandAnswer answer = run_call(*deep->cmd, std::move(deep->args));
        print_out(answer.ok ? json{{"ok", answer.value}} : json{{"error", answer.value}});
      }
      continue;
    }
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
