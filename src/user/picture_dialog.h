// The native open-file dialog the profile-picture picker shows. The desktop shell installs its
// implementation at start-up; tests install a scripted one. Without one installed the picker
// fails with "No file dialog is available.".
#pragma once

#include <filesystem>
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
  // Blocks until the dialog closes; the chosen file, or nothing when the user cancelled.
  virtual std::optional<std::filesystem::path> pick_single_file(const OpenFileRequest& request) = 0;
};

// Process-wide: the dialog the picker uses (null uninstalls it).
void set_picture_file_dialog(std::shared_ptr<PictureFileDialog> dialog);
std::shared_ptr<PictureFileDialog> picture_file_dialog();

}  // namespace quillmere::user
