// Runs a command body so that an escaped exception becomes the command's error text
// "Task panicked: {what}" instead of ending the program.
#pragma once

#include <exception>
#include <string>

#include "utils/result.h"

namespace quillmere::utils {

template <class F>
auto run_guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string("Task panicked: ") + e.what());
  } catch (...) {
    return fail("Task panicked: unknown error");
  }
}

}  // namespace quillmere::utils
