/*
 * Plays back prepared dialog answers from first-in, first-out queues, one for each kind of
 * request. A request is recorded, takes the front answer of its queue and runs its callback before
 * returning, so an answer must be queued before the request that needs it. One mutex guards the
 * queues and the records, and the readers return copies.
 */
#include "desktop_shell/file_dialogs.h"

namespace quillmere::desktop_shell {

void ScriptedFileDialogs::script_open(std::optional<std::vector<std::string>> answer) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(answer));
}

void ScriptedFileDialogs::script_save(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(answer));
}

void ScriptedFileDialogs::script_message(bool answer) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(answer);
}

void ScriptedFileDialogs::open(const OpenDialogOptions& options,
                               std::function<void(std::optional<std::vector<std::string>>)> done) {
  // Stays empty when the queue has run out, which the caller can't tell from a scripted cancel.
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(options);
    if (!open_answers_.empty()) {
      answer = std::move(open_answers_.front());
      open_answers_.pop_front();
    }
  }
  // Called after the lock is released, so the callback may script more answers or open another
  // dialog; with the mutex held, that would deadlock.
  done(std::move(answer));
}

void ScriptedFileDialogs::save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    saved_.push_back(options);
    if (!save_answers_.empty()) {
      answer = std::move(save_answers_.front());
      save_answers_.pop_front();
    }
  }
  done(std::move(answer));
}

void ScriptedFileDialogs::message(const MessageDialogOptions& options, std::function<void(bool)> done) {
  bool answer = false;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(options);
    if (!message_answers_.empty()) {
      answer = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  done(answer);
}

std::vector<OpenDialogOptions> ScriptedFileDialogs::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<SaveDialogOptions> ScriptedFileDialogs::saved() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

std::vector<MessageDialogOptions> ScriptedFileDialogs::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace quillmere::desktop_shell
