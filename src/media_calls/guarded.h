// The body of a media command: the blocking call, whose own failures are already in its result
// record; a call that throws instead answers the record's failure with "Task panicked: <why>".
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quillmere::media_calls {

// R has a static R failed(std::string error): success false, every payload field absent.
template <class R, class F>
R run_media_call(F&& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return R::failed(fmt::format("Task panicked: {}", e.what()));
  } catch (...) {
    return R::failed("Task panicked: unknown failure");
  }
}

}  // namespace quillmere::media_calls

namespace quillmere::media_calls {

// Registers `name` as a command taking its argument record under "args" and answering the
// record `sync_call` gives (or its "Task panicked" failure).
template <class Args, class Table, class SyncCall>
void add_media_command(Table& table, std::string_view name, SyncCall sync_call, const auto& args_kind) {
  using Result = decltype(sync_call(std::declval<Args>()));
  table.add(
      name, [sync_call](Args args) { return run_media_call<Result>([&] { return sync_call(std::move(args)); }); },
      args_kind);
}

}  // namespace quillmere::media_calls
