// The boot and exit sequences as tables of steps, in their fixed order. Each step names the
// function that runs it, or what of it this build lacks and why (the missing services), or both
// when only part of it is built. Adding a module's step is one entry (or one function filled in)
// in these tables, in steps.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app/app_handle.h"
#include "base/result.h"
#include "program/boot.h"

namespace quillmere::program {

// What every boot step may use: the application's handle, the shell's hooks, and the resource
// root (resolved once, before step 1).
struct BootContext {
  app::AppHandlePtr handle;
  const ShellHooks& hooks;
  std::optional<std::filesystem::path> resources;
};

struct BootStep {
  int number;
  // Runs the step (or its built part); null when nothing of it is built. Only a `fatal` step's
  // error ends start-up; the others log their own failures and go on.
  Status (*run)(BootContext&) = nullptr;
  bool fatal = false;
  // What of the step is not built, logged after `run` as
  // "boot step <number>: <skipped> skipped (<missing> not part of this build)"; empty when all of
  // it is built.
  std::string_view skipped;
  std::string_view missing;
  // When set, the step reaches its unbuilt part only when this holds (tested before `run`), so
  // the skip record is written only then.
  bool (*skip_applies)(const BootContext&) = nullptr;
  // After this step the account's records and the vault's state are what the page's first
  // questions find for the rest of the boot: those questions are answered from then on, while
  // the later steps still run (see serves_before_boot_ends).
  bool settles_account = false;
};

struct ExitStep {
  int number;
  void (*run)() = nullptr;
  // Logged as "exit step <number>: <skipped> skipped (<missing> not part of this build)".
  std::string_view skipped;
  std::string_view missing;
};

// A thread a module owns (started by its boot step), stopped and joined after the exit steps.
struct ThreadStop {
  std::string_view name;
  void (*stop)();
};

std::span<const BootStep> boot_steps();
std::span<const ExitStep> exit_steps();
std::span<const ThreadStop> thread_stops();

}  // namespace quillmere::program
