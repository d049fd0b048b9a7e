// One running instance per user and application data folder. The first start listens on an
// abstract Unix socket named after the user and that folder; a later start connects, hands over
// its arguments and working directory, waits for the running instance to acknowledge them, and
// then ends. Only peers of the same user are talked to, in both directions.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_shell {

class SingleInstance {
 public:
  // Runs on the GLib main context of the first instance for every later start.
  using SecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The listener when this is the first instance; nullptr when a running instance took the start
  // over (the caller then ends); an error when neither works.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& name, const std::vector<std::string>& args,
                                                         SecondStart on_second_start);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Accepts one pending connection (the main-context watch calls it; tests may too).
  void accept_one();

 private:
  SingleInstance(int fd, SecondStart on_second_start);

  int fd_;
  unsigned watch_ = 0;
  SecondStart on_second_start_;
};

// "quillmere-<uid>-<16 hex digits of SHA-256 of the folder>".
std::string instance_name_for(const std::filesystem::path& app_data_dir);

}  // namespace quillmere::desktop_shell
