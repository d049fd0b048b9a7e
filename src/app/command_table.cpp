/*
 * Keeps the glue of every registered command at its catalogue position and carries calls to it.
 * While a ModuleRegistration is open, add_glue checks each name against the catalogue and the
 * module's claims, and a mistake aborts the process. Later, dispatch wraps the call's respond
 * function in a OnceResponder, enrolls its stop signal when a registry is given, and runs the glue
 * inline or posts it to the runtime. Both ways end in run_glue, which turns exceptions into error
 * answers.
 */
#include "app/command_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "app/worker_pool.h"

namespace quillmere::app {

namespace {

// Views carry no terminating zero, so each is printed with an explicit length.
[[noreturn]] void registration_fault(std::string_view name, std::string_view what) {
  std::fprintf(stderr, "quillmere-engine: command `%.*s` %.*s\n", static_cast<int>(name.size()), name.data(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// A glue whose answer is marked later is left alone here: whoever still holds the invocation's
// responder must answer, and releasing the last reference unanswered sends the error from the
// destructor.
void run_glue(const Glue& glue, const Invocation& inv, OnceResponder& responder) {
  try {
    CommandAnswer answer = glue(inv);
    if (!answer.later) responder.answer(std::move(answer));
  } catch (const std::exception& e) {
    responder.answer({false, fmt::format("command {} failed: {}", inv.command(), e.what())});
  } catch (...) {
    responder.answer({false, fmt::format("command {} failed", inv.command())});
  }
}

}  // namespace

OnceResponder::~OnceResponder() {
  answer({false, fmt::format("command {} ended without an answer", command_)});
}

bool OnceResponder::answer(CommandAnswer answer) {
  // The atomic exchange lets a single caller through, even when answers race from several threads;
  // the destructor's own attempt ends here too once an answer went out.
  if (answered_.exchange(true)) return false;
  ticket_.release();
  if (respond_) respond_(std::move(answer));
  // Frees whatever the function captured now, instead of when the last holder drops the responder.
  respond_ = nullptr;
  return true;
}

void CommandTable::add_glue(std::string_view name, Glue glue) {
  const CommandInfo* info = find_command_info(name);
  if (!info) registration_fault(name, "is not in the command catalogue");
  if (!registering_) registration_fault(name, "is registered outside a module's registration");
  // Fails only when both tests miss: a module owning subsystems 3 and 5 may register a command of
  // owner 7 only if it listed that name.
  if (std::find(module_owners_.begin(), module_owners_.end(), info->owner) == module_owners_.end() &&
      std::find(module_commands_.begin(), module_commands_.end(), info->name) == module_commands_.end()) {
    registration_fault(name, fmt::format("belongs to subsystem {}, not to module {}", info->owner, module_));
  }
  if (glue_[info->position]) registration_fault(name, "is registered twice");
  glue_[info->position] = std::make_shared<const Glue>(std::move(glue));
}

ModuleRegistration::ModuleRegistration(CommandTable& table, std::string_view module, std::vector<std::uint8_t> owners,
                                       std::vector<std::string_view> commands)
    : table_(table) {
  if (table_.registering_) {
    std::fprintf(stderr, "quillmere-engine: module `%.*s` registers inside module `%.*s`\n",
                 static_cast<int>(module.size()), module.data(), static_cast<int>(table_.module_.size()),
                 table_.module_.data());
    std::abort();
  }
  // module_ and the listed commands are views, so their text must outlive the scope.
  table_.module_ = module;
  table_.module_owners_ = std::move(owners);
  table_.module_commands_ = std::move(commands);
  table_.registering_ = true;
}

ModuleRegistration::~ModuleRegistration() {
  table_.registering_ = false;
  table_.module_owners_.clear();
  table_.module_commands_.clear();
  table_.module_ = {};
}

bool CommandTable::contains(std::string_view name) const {
  const CommandInfo* info = find_command_info(name);
  return info && glue_[info->position];
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  for (const auto& info : command_catalog()) {
    if (glue_[info.position]) out.push_back(info.name);
  }
  return out;
}

bool CommandTable::dispatch(CommandCall&& call, const CommandContext& context) const {
  const CommandInfo* info = find_command_info(call.name);
  if (!info) return false;
  std::shared_ptr<const Glue> glue = glue_[info->position];
  if (!glue) return false;

  auto stop = std::make_shared<StopSignal>();
  CancelRegistry::Ticket ticket;
  if (context.cancels) {
    CancelName name{std::string(kCallCancelKind), call.call_id != 0 ? call_cancel_id(call.view, call.call_id) : ""};
    ticket = context.cancels->enroll(std::move(name), view_scope(call.view), stop);
  }
  // Uses the catalogue's info->name, not call.name, because the call is moved away below and the
  // responder keeps just a view.
  auto responder = std::make_shared<OnceResponder>(std::move(call.respond), info->name, std::move(ticket));
  if (info->mode == CommandMode::Sync || !context.runtime) {
    Invocation inv(info->name, std::move(call), context, std::move(stop), responder);
    run_glue(*glue, inv, *responder);
    return true;
  }
  // The main thread only moves the call into a task; parsing, the command and the answer all run
  // on the runtime. A task the runtime refuses is destroyed, and its responder answers the error.
  context.runtime->post([glue = std::move(glue),
                         inv = Invocation(info->name, std::move(call), context, std::move(stop), responder),
                         responder]() mutable { run_glue(*glue, inv, *responder); });
  return true;
}

}  // namespace quillmere::app
