// One running instance per user and application data folder. The first start listens on an
// abstract Unix socket named after the user and that folder; a later start connects, hands over
// its arguments and working directory, waits for the running instance to acknowledge them, and
// then ends. Only peers of the same user are talked to, in both directions: a listener that
// belongs to another user (who took the name first) is never handed anything and never keeps
// the program from starting; the start then runs on its own, without the listener.
//
// The listener serves its connections on a thread of its own, each within a short time-out, so
// idle or slow connections neither hold the main loop nor delay one another; the later start's
// arguments reach the callback on the GLib main context.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_shell {

class SingleInstance {
 public:
  // Runs on the GLib main context of the first instance for every later start.
  using SecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The listener when this is the first instance (or one that does not listen, when another
  // user holds the name); nullptr when a running instance of this user took the start over (the
  // caller then ends); an error when neither works.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& name, const std::vector<std::string>& args,
                                                         SecondStart on_second_start);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another user holds the name, so this start serves no later start.
  bool listening() const { return fd_ >= 0; }

 private:
  SingleInstance(int fd, SecondStart on_second_start);
  void serve();

  int fd_;
  int wake_fd_ = -1;  // an eventfd that ends the serving thread
  std::shared_ptr<const SecondStart> on_second_start_;
  std::thread server_;
};

// "quillmere-<uid>-<16 hex digits of SHA-256 of the folder>".
std::string instance_name_for(const std::filesystem::path& app_data_dir);

}  // namespace quillmere::desktop_shell
