// Calls commands of a command table through its argument glue, as the window does: keyed
// arguments in, a JSON answer out, events recorded on a headless handle. A fixture derives from
// it beside its own test base and registers its module's commands into table_; one that keeps its
// own table starts its calls with start_command.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/headless_app_handle.h"

namespace quillmere::testing {

// Starts one call of `table` on `handle` with the payload `args`; its answer, which may come later
// from another thread, arrives on the future. The call must be known to the table.
inline std::future<app::CommandAnswer> start_command(app::CommandTable& table,
                                                     const std::shared_ptr<app::HeadlessAppHandle>& handle,
                                                     const std::string& name, const nlohmann::json& args) {
  auto promise = std::make_shared<std::promise<app::CommandAnswer>>();
  auto future = promise->get_future();
  app::CommandCall c;
  c.name = name;
  c.payload = args.dump();
  c.webview_label = "main";
  c.respond = [promise](app::CommandAnswer a) { promise->set_value(std::move(a)); };
  EXPECT_TRUE(table.dispatch(std::move(c), app::CommandContext{handle, nullptr, nullptr})) << name;
  return future;
}

class CommandDriver {
 protected:
  using Json = nlohmann::json;

  // The answer of one call; the call must be known and answered before it returns.
  app::CommandAnswer call(const std::string& name, const Json& args = Json::object()) {
    app::CommandAnswer out;
    bool answered = false;
    app::CommandCall c;
    c.name = name;
    c.payload = args.dump();
    c.webview_label = "main";
    c.respond = [&](app::CommandAnswer a) {
      out = std::move(a);
      answered = true;
    };
    EXPECT_TRUE(table_.dispatch(std::move(c), app::CommandContext{handle_, nullptr, nullptr})) << name;
    EXPECT_TRUE(answered) << name;
    return out;
  }
  // The value of a call that must succeed.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  // The error text of a call that must fail (its JSON text when the error is not a string).
  std::string error(const std::string& name, const Json& args = Json::object()) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  // The names of the events emitted so far, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& r : handle_->records()) out.push_back(r.event);
    return out;
  }

  app::CommandTable table_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
};

}  // namespace quillmere::testing
