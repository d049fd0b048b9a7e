// The task and calendar commands of the interface: each opens the task database of the data
// directory, runs one store or scheduler operation on the database's own sequence (never on the
// command runtime's threads), and gives the store's record, list or error text unchanged. A
// change that succeeded is announced with "tasks-changed" (tasks and their runs) or
// "events-changed" (calendar events), both with a null payload, so every open view reloads;
// a failed command announces nothing.
#pragma once

#include <memory>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "base/result.h"
#include "task_manager/task_database.h"

namespace quillmere::task_manager {

// The task database of the data directory; "QuillmereData directory not found." without one.
Result<std::shared_ptr<TaskDatabase>> open_store();

// Announce a change to every window; a missing handle or a failed emit is ignored.
void emit_tasks_changed(const app::AppHandlePtr& app);
void emit_events_changed(const app::AppHandlePtr& app);

// Registers the task commands and the calendar-event commands.
void register_commands(app::CommandTable& table);

}  // namespace quillmere::task_manager
