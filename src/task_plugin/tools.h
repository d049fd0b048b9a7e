// The bodies of the task-manager tools: each gets the data directory, the trimmed calling agent
// and the call's parameters, and answers a JSON value or an error text for the agent. Every
// check of a call runs before its one write, so a refused call changes nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app/app_handle.h"
#include "base/result.h"
#include "codec/value.h"
#include "layout/data_folders.h"
#include "task_manager/task_database.h"

namespace quillmere::task_plugin {

namespace fs = std::filesystem;

using ToolBody = Result<codec::Value> (*)(const layout::DataDir& data, const std::string& agent, const codec::Value& params);

// Runs work on the data directory's task database and waits for it; an exception it throws
// becomes an error text.
Result<codec::Value> on_task_store(const layout::DataDir& data,
                                   std::function<Result<codec::Value>(task_manager::TaskManagerStore&)> work);

Result<codec::Value> task_list_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
Result<codec::Value> task_get_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
Result<codec::Value> task_create_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
Result<codec::Value> task_update_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
Result<codec::Value> task_assign_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
Result<codec::Value> task_complete_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
// Fires the task through the scheduler's gates; `app` (may be null) receives "task-fire".
Result<codec::Value> task_run_now(app::AppHandle* app, const std::string& agent, const codec::Value& params);

Result<codec::Value> event_list_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
Result<codec::Value> event_create_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
Result<codec::Value> event_update_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);
Result<codec::Value> event_delete_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params);

}  // namespace quillmere::task_plugin
