// The modules this program is built from and what each adds to it: its UI commands, its plugins
// and its managed state. The boot and exit steps are in steps.cpp; the wiring between modules (a lower
// module calling into a higher one through hooks) in wiring.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/command_catalog.h"
#include "app/command_table.h"
#include "app/managed_state.h"
#include "plugins/registry.h"

namespace quillmere::program {

struct Module {
  std::string_view name;
  // The subsystems (catalogue owner numbers) the module owns: it registers every command of them.
  std::vector<std::uint8_t> subsystems;
  // Commands of other subsystems it registers, by name: those it serves on another subsystem's
  // behalf, or the few of a subsystem of its own built so far. The table refuses any command
  // that is neither.
  std::vector<std::string_view> commands;
  void (*register_commands)(app::CommandTable&) = nullptr;
  // The plugins the module serves (plugins/plugin.h), handed to the plugin registry.
  void (*register_plugins)(plugins::PluginRegistry&) = nullptr;
};

// The modules that add commands, in build order.
std::span<const Module> built_modules();

// The module of this name; stops the program when there is none (a programming error).
const Module& module_named(std::string_view name);

// Registers one module's commands under its ownership check.
void register_module_commands(app::CommandTable& table, const Module& module);
void register_module_commands(app::CommandTable& table, std::string_view module_name);

// Every built module's commands.
void register_all_commands(app::CommandTable& table);

// Every built module's plugins, into this registry.
void register_all_plugins(plugins::PluginRegistry& registry);

// True when a built module serves this catalogue entry: what a table with every module's
// commands holds (tests compare against it).
bool is_built_command(const app::CommandInfo& info);

// Registers the managed state of every built owner, in the fixed order of start-up.
void register_managed_state(app::ManagedState& state);

}  // namespace quillmere::program
