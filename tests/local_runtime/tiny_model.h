// The real model server and a tiny random-weight model for the local runtime's tests.
//
// The server and the model-file writer come from the cache that scripts/install-deps.sh fills
// (their paths are fixed at configure time). A test that needs either and finds it missing fails
// with a sentence saying so: it never passes without having run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::testing {

inline const std::filesystem::path kLlamaServer = QM_LLAMA_SERVER;
inline const std::filesystem::path kGgufPy = QM_GGUF_PY;
inline const std::filesystem::path kTinyModelWriter =
    std::filesystem::path(QM_LOCAL_RUNTIME_TEST_SOURCES) / "make_tiny_gguf.py";

// Writes a tiny llama model with the given trained context into `out`; the failure in words.
inline std::optional<std::string> write_tiny_model(const std::filesystem::path& out, unsigned trained_ctx = 2048) {
  if (!std::filesystem::exists(kGgufPy / "gguf" / "__init__.py"))
    return "the model-file writer is missing at " + kGgufPy.string() + " (run scripts/install-deps.sh)";
  std::string cmd = "/usr/bin/python3 '" + kTinyModelWriter.string() + "' '" + kGgufPy.string() + "' '" +
                    out.string() + "' " + std::to_string(trained_ctx) + " 2>&1";
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out))
    return "writing the tiny model failed: " + cmd;
  return std::nullopt;
}

// The tiny model (trained context 2048), written once per test program.
inline const std::filesystem::path& tiny_model() {
  static TempDir* dir = new TempDir();  // kept for the whole program
  static std::optional<std::string> error;
  static std::once_flag once;
  std::call_once(once, [] { error = write_tiny_model(dir->path() / "tiny.gguf"); });
  if (error) ADD_FAILURE() << *error;
  static const std::filesystem::path path = dir->path() / "tiny.gguf";
  return path;
}

// Fails the test in words when the real server is not built.
inline bool have_llama_server() {
  if (std::filesystem::exists(kLlamaServer)) return true;
  ADD_FAILURE() << "the local model server is missing at " << kLlamaServer.string()
                << " (run scripts/install-deps.sh)";
  return false;
}

}  // namespace quillmere::testing
