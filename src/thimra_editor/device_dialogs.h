// The native file dialogs the editor window's device commands show, behind a small blocking
// interface: the desktop installs one on its native choosers at start-up (the call waits on its
// worker thread while the dialog is open); tests install scripted ones. Without one installed
// (the headless runner) a command that needs a dialog fails with kNoDialogs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::thimra_editor {

inline constexpr const char* kNoDialogs = "No file dialog is available in this session.";

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveDialogRequest {
  std::string title;
  std::optional<std::string> start_dir;
  std::optional<std::string> file_name;  // the proposed name
  std::vector<DialogFilter> filters;
};

struct OpenDialogRequest {
  std::string title;
  std::optional<std::string> start_dir;
  std::vector<DialogFilter> filters;
  bool multiple = false;
};

class DeviceDialogs {
 public:
  virtual ~DeviceDialogs() = default;
  // The chosen path, or none when the user cancelled. Blocks until the dialog closes.
  virtual std::optional<std::string> save(const SaveDialogRequest& request) = 0;
  // The chosen paths, or none when the user cancelled.
  virtual std::optional<std::vector<std::string>> open(const OpenDialogRequest& request) = 0;
};

// Process-wide (null uninstalls).
void set_device_dialogs(std::shared_ptr<DeviceDialogs> dialogs);
std::shared_ptr<DeviceDialogs> device_dialogs();

}  // namespace quillmere::thimra_editor
