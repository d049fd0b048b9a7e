// The editor window's device dialogs on the desktop shell's native file dialogs: a command's
// worker posts the dialog to the thread that owns the dialogs (the GTK main thread) and waits
// there for its answer, which the shell gives exactly once.
#pragma once

#include <future>
#include <memory>

#include "desktop_shell/file_dialogs.h"
#include "thimra_editor/device_dialogs.h"

namespace quillmere::program::desktop {

class ShellDeviceDialogs : public thimra_editor::DeviceDialogs {
 public:
  using Post = std::function<void(std::function<void()>)>;

  ShellDeviceDialogs(desktop_shell::FileDialogs& dialogs, Post post) : dialogs_(dialogs), post_(std::move(post)) {}

  std::optional<std::string> save(const thimra_editor::SaveDialogRequest& request) override {
    desktop_shell::SaveDialogOptions options;
    options.title = request.title;
    // A folder, a name, or both (the shell starts in the folder with the name proposed).
    if (request.start_dir && request.file_name) {
      options.default_path = (std::filesystem::path(*request.start_dir) / *request.file_name).string();
    } else if (request.start_dir) {
      options.default_path = *request.start_dir;
    } else if (request.file_name) {
      options.default_path = *request.file_name;
    }
    for (const auto& f : request.filters) options.filters.push_back({f.name, f.extensions});
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    post_([this, options, answer] {
      dialogs_.save(options, [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
    });
    return future.get();
  }

  std::optional<std::vector<std::string>> open(const thimra_editor::OpenDialogRequest& request) override {
    desktop_shell::OpenDialogOptions options;
    options.title = request.title;
    options.default_path = request.start_dir;
    options.multiple = request.multiple;
    for (const auto& f : request.filters) options.filters.push_back({f.name, f.extensions});
    auto answer = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
    auto future = answer->get_future();
    post_([this, options, answer] {
      dialogs_.open(options, [answer](std::optional<std::vector<std::string>> paths) { answer->set_value(std::move(paths)); });
    });
    return future.get();
  }

 private:
  desktop_shell::FileDialogs& dialogs_;
  Post post_;
};

}  // namespace quillmere::program::desktop
