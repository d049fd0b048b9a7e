// The native open-file dialog the profile-picture picker shows. The desktop shell installs its
// implementation at start-up; tests install a scripted one. Without one installed the picker
// fails with "No file dialog is available.". The dialog answers through a callback, so no command
// worker waits while it is open.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::user {

struct FileDialogFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // without dots
};

struct OpenFileRequest {
  std::string title;
  std::vector<FileDialogFilter> filters;
  std::optional<std::filesystem::path> start_dir;
};

class PictureFileDialog {
 public:
  virtual ~PictureFileDialog() = default;
  using Chosen = std::function<void(std::optional<std::filesystem::path>)>;
  // Opens the dialog and returns; `chosen` runs once when it closes (on the thread that owns the
  // dialogs), with the chosen file, or nothing when the user cancelled.
  virtual void pick_single_file(const OpenFileRequest& request, Chosen chosen) = 0;
};

// Process-wide: the dialog the picker uses (null uninstalls it).
void set_picture_file_dialog(std::shared_ptr<PictureFileDialog> dialog);
std::shared_ptr<PictureFileDialog> picture_file_dialog();

}  // namespace quillmere::user
