// The tests' language server (stand_in_server.py) and what it received.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/types.h"

namespace quillmere::lsp::testing {

inline LspServerConfig stand_in_config(const std::string& language, const std::filesystem::path& log,
                                       const std::string& caps = "") {
  std::vector<std::string> args{QM_LSP_STAND_IN, log.string()};
  if (!caps.empty()) args.push_back(caps);
  return {language, "python3", args};
}

// Every message the stand-in logged, in order. A last line still without its line feed is being
// written by the stand-in at this moment: it is left for the next look.
inline std::vector<nlohmann::json> received(const std::filesystem::path& log) {
  std::vector<nlohmann::json> out;
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  }
  return out;
}

inline std::vector<nlohmann::json> received_method(const std::filesystem::path& log, const std::string& method) {
  std::vector<nlohmann::json> out;
  for (auto& m : received(log)) {
    if (m.value("method", "") == method) out.push_back(m);
  }
  return out;
}

// Polls until `done` holds; false after a generous limit (a hung peer, not a slow machine).
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace quillmere::lsp::testing
