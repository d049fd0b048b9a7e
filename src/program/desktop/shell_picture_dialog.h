// The profile-picture dialog on the desktop shell's native file dialogs, joining the user module
// and the shell; the desktop entry installs it at start-up with
//   user::set_picture_file_dialog(std::make_shared<ShellPictureDialog>(dialogs, post));
// where `post` runs a task on the thread that owns the dialogs (the GTK main thread), which also
// gets the dialog's answer.
#pragma once

#include <memory>

#include "desktop_shell/file_dialogs.h"
#include "user/picture_dialog.h"

namespace quillmere::program::desktop {

class ShellPictureDialog : public user::PictureFileDialog {
 public:
  using Post = std::function<void(std::function<void()>)>;

  ShellPictureDialog(desktop_shell::FileDialogs& dialogs, Post post) : dialogs_(dialogs), post_(std::move(post)) {}

  void pick_single_file(const user::OpenFileRequest& request, Chosen chosen) override {
    desktop_shell::OpenDialogOptions options;
    options.title = request.title;
    if (request.start_dir) options.default_path = request.start_dir->string();
    for (const auto& f : request.filters) options.filters.push_back({f.name, f.extensions});
    post_([this, options, chosen = std::move(chosen)] {
      dialogs_.open(options, [chosen](std::optional<std::vector<std::string>> paths) {
        if (paths && !paths->empty()) chosen(std::filesystem::path(paths->front()));
        else chosen(std::nullopt);
      });
    });
  }

 private:
  desktop_shell::FileDialogs& dialogs_;
  Post post_;
};

}  // namespace quillmere::program::desktop
