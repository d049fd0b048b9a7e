// The command table: the registered commands, each at its catalogue position with its mode, and
// the dispatch of a call to its command's glue.
//
// Each module registers its commands with a few lines each, in its register_commands function:
//
//   table.add("qm_trace", &qm_trace, arg<std::string>("kind"), arg<std::string>("level"),
//             arg<std::string>("message"));
//   table.add("get_secret", [](std::shared_ptr<crypto::MasterKeyVault> v, std::string key) {
//     return crypto::get_secret(*v, key);
//   }, state<crypto::MasterKeyVault>("vault"), arg<std::string>("key"));
//
// The program (src/program/modules.cpp) calls each built module's register_commands inside a
// ModuleRegistration naming the module and the subsystems it owns.
//
// The name must be in the catalogue, registered once, and owned (catalogue owner) by a subsystem
// of the module registering it, or named among the module's commands of other subsystems (those
// it serves on another subsystem's behalf, or the few of a subsystem built so far); anything else is a programming error that stops the program at
// registration, so it is caught by any start. Registration happens before the first dispatch;
// afterwards the table is only read, and dispatch takes no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "app/cancel_registry.h"
#include "app/command_args.h"
#include "app/command_call.h"
#include "app/command_catalog.h"
#include "app/invocation.h"

namespace quillmere::app {

// Takes the built call and gives its answer. It runs on the delivering thread for synchronous
// commands and on the async runtime for asynchronous ones.
using Glue = std::function<CommandAnswer(const Invocation&)>;

// Answers a call exactly once. A responder destroyed unanswered (its task dropped, or the glue
// ended without an answer) answers with an error, so no call is left pending.
class OnceResponder {
 public:
  OnceResponder(Responder respond, std::string_view command)
      : respond_(std::move(respond)), command_(command) {}
  OnceResponder(Responder respond, std::string_view command, CancelRegistry::Ticket ticket)
      : respond_(std::move(respond)), command_(command), ticket_(std::move(ticket)) {}
  ~OnceResponder();
  OnceResponder(const OnceResponder&) = delete;
  OnceResponder& operator=(const OnceResponder&) = delete;

  // False when the call was answered already (the answer is dropped). The call leaves the cancel
  // registry before its answer goes out.
  bool answer(CommandAnswer answer);

 private:
  Responder respond_;
  std::string_view command_;
  CancelRegistry::Ticket ticket_;
  std::atomic<bool> answered_{false};
};

class CommandTable {
 public:
  CommandTable() = default;
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Registers `name` with its function and one argument kind per parameter (command_args.h).
  template <class Fn, class... Kinds>
  void add(std::string_view name, Fn fn, Kinds... kinds) {
    add_glue(name, [fn = std::move(fn), kinds...](const Invocation& inv) {
      return invoke_command(inv, fn, kinds...);
    });
  }

  // Registers a hand-written glue.
  void add_glue(std::string_view name, Glue glue);

  // Finds the command by exact name. When it is registered, the call moves into its glue, which
  // answers it (before this returns for synchronous commands, from the runtime later for
  // asynchronous ones), and the result is true. Otherwise the call is left untouched, unanswered,
  // and the result is false: the caller answers it with "Command {} not found". A context without
  // a runtime runs asynchronous commands inline as well.
  //
  // Every call gets a stop signal; with a cancel registry in the context it is enrolled there
  // until the call is answered: under the name {"call", call_cancel_id(view, call_id)} when the
  // page numbered the call (so that its abort reaches it), and under its view's scope.
  bool dispatch(CommandCall&& call, const CommandContext& context) const;

  bool contains(std::string_view name) const;
  // Registered names in table order.
  std::vector<std::string_view> names() const;

 private:
  friend class ModuleRegistration;

  // The module registering now (ModuleRegistration); add refuses every command outside one.
  std::string_view module_;
  std::vector<std::uint8_t> module_owners_;
  std::vector<std::string_view> module_commands_;
  bool registering_ = false;

  // Indexed by catalogue position (1..540); null where the command is not registered.
  std::array<std::shared_ptr<const Glue>, 541> glue_{};
};

// While alive, `table` takes the commands of the module `module`, which owns the subsystems
// `owners` (catalogue owner numbers) and also serves the named `commands` of other subsystems: any
// other command stops the program. Scopes do not nest.
class ModuleRegistration {
 public:
  ModuleRegistration(CommandTable& table, std::string_view module, std::vector<std::uint8_t> owners,
                     std::vector<std::string_view> commands = {});
  ModuleRegistration(CommandTable& table, std::string_view module, std::initializer_list<std::uint8_t> owners)
      : ModuleRegistration(table, module, std::vector<std::uint8_t>(owners)) {}
  ~ModuleRegistration();
  ModuleRegistration(const ModuleRegistration&) = delete;
  ModuleRegistration& operator=(const ModuleRegistration&) = delete;

 private:
  CommandTable& table_;
};

}  // namespace quillmere::app
