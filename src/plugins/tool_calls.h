// Where tool calls run. A tool call can wait a long time: for the child that does its work (up
// to the executor's request limit), for a session's executor that is still starting. It must not
// hold a command worker meanwhile, or a few such calls would starve every other command. So
// plugin_execute_tool only hands the call to a thread of this module's group and returns; that
// thread runs the dispatch body and answers the call. The call's stop signal (the page aborted
// it, its view closed) reaches the plugin, and the group is stopped and joined at exit.
#pragma once

#include "app/app_handle.h"
#include "app/reply.h"
#include "plugins/records.h"

namespace quillmere::plugins {

// Runs one call on its own thread of the tool-call group and answers it through `reply` with
// the ToolResult. Never an error: an exception of the body, or a group that has stopped, answers
// "Task panicked: {e}" with category read, as a failed worker does.
void run_tool_call(app::Reply reply, app::AppHandlePtr handle, ToolCall call);

// Fires every running call's stop token and joins their threads; later calls are answered at once
// with the shutting-down failure (the program's exit sequence).
void stop_tool_calls();

}  // namespace quillmere::plugins
