// Device dialogs answering from a script, in order, recording what they were asked; an
// unscripted request is answered as cancelled.
#pragma once

#include <deque>
#include <mutex>

#include "thimra_editor/device_dialogs.h"

namespace quillmere::thimra_editor {

class ScriptedDeviceDialogs : public DeviceDialogs {
 public:
  std::deque<std::optional<std::string>> save_answers;
  std::deque<std::optional<std::vector<std::string>>> open_answers;
  std::vector<SaveDialogRequest> saves;
  std::vector<OpenDialogRequest> opens;

  std::optional<std::string> save(const SaveDialogRequest& r) override {
    std::lock_guard lock(m_);
    saves.push_back(r);
    if (save_answers.empty()) return std::nullopt;
    auto a = save_answers.front();
    save_answers.pop_front();
    return a;
  }
  std::optional<std::vector<std::string>> open(const OpenDialogRequest& r) override {
    std::lock_guard lock(m_);
    opens.push_back(r);
    if (open_answers.empty()) return std::nullopt;
    auto a = open_answers.front();
    open_answers.pop_front();
    return a;
  }

 private:
  std::mutex m_;
};

// Installs scripted dialogs for the lifetime of the object.
struct ScopedDialogs {
  std::shared_ptr<ScriptedDeviceDialogs> dialogs = std::make_shared<ScriptedDeviceDialogs>();
  ScopedDialogs() { set_device_dialogs(dialogs); }
  ~ScopedDialogs() { set_device_dialogs(nullptr); }
};

}  // namespace quillmere::thimra_editor
