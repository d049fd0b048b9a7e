// The program's icon in the desktop's tray, where the desktop offers one: a StatusNotifierItem on
// the session bus, registered with the desktop's StatusNotifierWatcher, with its menu served as a
// dbusmenu object. A desktop without a watcher has no tray: then nothing is shown and nothing
// fails. Clicking the icon runs `activate`; each menu entry runs its action. Callbacks run on the
// thread that runs the default main context (the GTK main thread in the program).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::desktop_shell {

struct TrayEntry {
  std::string label;
  std::function<void()> action;
};

struct TrayOptions {
  std::string id = "quillmere";
  std::string title = "Quillmere";
  std::string icon_name = "io.quillmere.engine";
  std::function<void()> activate;
  std::vector<TrayEntry> menu;
};

class StatusTray {
 public:
  // Connects to the session bus and registers with its watcher. Nothing (no tray) when there is
  // no bus or no watcher; the reason is logged.
  static std::unique_ptr<StatusTray> show(TrayOptions options);
  ~StatusTray();
  StatusTray(const StatusTray&) = delete;
  StatusTray& operator=(const StatusTray&) = delete;

  struct State;

 private:
  explicit StatusTray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::desktop_shell
