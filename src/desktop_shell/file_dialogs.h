// Native file and message dialogs behind a small interface: the desktop uses GTK's native
// choosers; tests script the answers with ScriptedFileDialogs. Every request is answered exactly
// once through its callback, on the thread that runs the dialogs (the main thread on the desktop).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::desktop_shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

struct OpenDialogOptions {
  std::string title;
  std::optional<std::string> default_path;  // a folder to start in, or a file to preselect
  std::vector<FileFilter> filters;
  bool directory = false;
  bool multiple = false;
};

struct SaveDialogOptions {
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen paths; nullopt when the user cancels.
  virtual void open(const OpenDialogOptions& options, std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
  // True for Ok / Yes.
  virtual void message(const MessageDialogOptions& options, std::function<void(bool)> done) = 0;
};

// Answers from a script, in order; an unscripted request is answered as cancelled. Records every
// request it got.
class ScriptedFileDialogs final : public FileDialogs {
 public:
  void script_open(std::optional<std::vector<std::string>> answer);
  void script_save(std::optional<std::string> answer);
  void script_message(bool answer);

  void open(const OpenDialogOptions& options, std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override;
  void message(const MessageDialogOptions& options, std::function<void(bool)> done) override;

  std::vector<OpenDialogOptions> opened() const;
  std::vector<SaveDialogOptions> saved() const;
  std::vector<MessageDialogOptions> messages() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::vector<std::string>>> open_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::deque<bool> message_answers_;
  std::vector<OpenDialogOptions> opened_;
  std::vector<SaveDialogOptions> saved_;
  std::vector<MessageDialogOptions> messages_;
};

}  // namespace quillmere::desktop_shell
