// The hub window for the desktop integration's start-up sizing, over the shell's window "main";
// the desktop entry installs it once the shell's windows exist:
//   desktop_integration::set_hub_window(std::make_shared<ShellHubWindow>(windows, post));
// Each call runs on the shell's main thread and waits for it at most a few seconds, so a stuck
// window never holds the boot; on the main thread itself (before the window's first show) `post`
// runs the call at once. Sizes and positions are physical here; the shell's window commands
// take logical pixels, so they are divided by the window's scale.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "desktop_integration/hub_window.h"
#include "desktop_shell/shell_plugins.h"

namespace quillmere::program::desktop {

class ShellHubWindow final : public desktop_integration::HubWindow {
 public:
  using Post = std::function<void(std::function<void()>)>;
  ShellHubWindow(desktop_shell::WindowControl& windows, Post post) : windows_(windows), post_(std::move(post)) {}

  bool exists() override { return command("title", nlohmann::json::object()).has_value(); }

  std::optional<desktop_integration::HubMonitor> current_monitor() override {
    auto area = command("current_work_area", nlohmann::json::object());
    if (!area || !area->is_object()) return std::nullopt;
    try {
      desktop_integration::HubMonitor monitor;
      monitor.scale = area->at("scaleFactor").get<double>();
      monitor.work_area = {area->at("x").get<std::int32_t>(), area->at("y").get<std::int32_t>(),
                           area->at("width").get<std::uint32_t>(), area->at("height").get<std::uint32_t>()};
      scale_ = monitor.scale > 0 ? monitor.scale : 1.0;
      return monitor;
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  }

  Status set_size(std::uint32_t width, std::uint32_t height) override {
    auto done = command("set_size", {{"width", logical(width)}, {"height", logical(height)}});
    if (!done) return fail(done.error());
    return {};
  }

  Status set_position(std::int32_t x, std::int32_t y) override {
    auto done = command("set_position", {{"x", logical(x)}, {"y", logical(y)}});
    if (!done) return fail(done.error());
    return {};
  }

  void center() override { (void)command("center", nlohmann::json::object()); }

 private:
  long logical(double physical) const { return std::lround(physical / scale_); }

  Result<nlohmann::json> command(const char* name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
    auto answer = promise->get_future();
    post_([this, promise, name, args = std::move(args)] { promise->set_value(windows_.window_command("main", name, args)); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return fail("the window did not answer within 5 seconds");
    return answer.get();
  }

  desktop_shell::WindowControl& windows_;
  Post post_;
  double scale_ = 1.0;
};

}  // namespace quillmere::program::desktop
