// A tiny classifier built for the test run (the real model cannot be downloaded here) with a
// tokenizer file of our own: the process's guard uses it, and tests can build variants.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "injection_guard/classifier.h"
#include "support/temp_dir.h"

namespace quillmere::injection_guard::testing_support {

// Token id of "exfiltrate" in data/tokenizer.json: the tiny model flags windows that hold it.
inline constexpr int kFlagId = 9;

inline void write_text(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

inline std::string default_classifier_config() {
  return R"({"calibration":{"temperature":1.0,"highRiskThreshold":0.9},)"
         R"("multihead_presets":{"Medium":{"auxThreshold":0.5,"mainThreshold":0.9}}})";
}

// Writes a model folder: the tiny model with `heads` outputs, the tokenizer, the two configs.
inline void make_model_dir(const std::filesystem::path& dir, int heads = 2, double aux_logit = -4.0,
                           const std::string& classifier_config = default_classifier_config(),
                           const std::string& model_config = R"({"max_position_embeddings":512})") {
  std::filesystem::create_directories(dir);
  const std::string cmd = "/usr/bin/python3 '" + std::string(QM_GUARD_TEST_DATA) + "/../make_tiny_model.py' '" +
                          (dir / "model_quantized.onnx").string() + "' " + std::to_string(heads) + " " +
                          std::to_string(kFlagId) + " " + std::to_string(aux_logit);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::filesystem::copy_file(std::string(QM_GUARD_TEST_DATA) + "/tokenizer.json", dir / "tokenizer.json",
                             std::filesystem::copy_options::overwrite_existing);
  write_text(dir / "classifier_config.json", classifier_config);
  write_text(dir / "config.json", model_config);
}

// Installs the tiny model as the process's classifier model before any scan.
class GuardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDir>();
    make_model_dir(dir_->path() / "injection-defender");
    const std::filesystem::path dir = dir_->path() / "injection-defender";
    classifier::set_model_store({.load_path = [dir] { return std::optional(dir); }, .ensure_system = [] {}});
  }

 private:
  std::unique_ptr<testing::TempDir> dir_;
};

}  // namespace quillmere::injection_guard::testing_support
