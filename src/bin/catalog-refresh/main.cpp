// catalog-refresh: the developers' tool that regenerates the resource catalogue of the source
// tree it was built from (no arguments), or saves the providers' raw model-list answers
// ("--probe [provider] [--probe-out folder]").
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "catalog_sync/catalog_refresh.h"
#include "catalog_sync/probe.h"
#include "command_line.h"

#ifndef QM_CATALOG_SOURCE_DIR
#error "QM_CATALOG_SOURCE_DIR names the source folder the tool regenerates"
#endif

namespace {

// Records of level info and above as "[LEVEL] message" lines on standard error.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // The base sink calls this with its mutex held, so lines from several threads do not mix. Levels
  // below warn are labelled INFO, and the logger's own level keeps debug and trace records out.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const char* level = msg.level == spdlog::level::err || msg.level == spdlog::level::critical ? "ERROR"
                        : msg.level == spdlog::level::warn                                       ? "WARN"
                                                                                                 : "INFO";
    // The payload is a view without a terminating NUL, so its size must be passed along.
    std::string line = fmt::format("[{}] {}\n", level, std::string_view(msg.payload.data(), msg.payload.size()));
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Standard error is unbuffered by default, so there is nothing to flush.
  void flush_() override {}
};

// Replaces spdlog's default logger, which writes to standard output, so that stream is left for
// the tool's own result lines.
void install_stderr_logger() {
  auto logger = std::make_shared<spdlog::logger>("quillmere_engine", std::make_shared<StderrSink>());
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

void print(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  // Flushing each line keeps progress visible when standard output is a pipe or a file and
  // therefore buffered.
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmere;
  install_stderr_logger();
  const std::filesystem::path source_dir = QM_CATALOG_SOURCE_DIR;
  // Skips the program name. With argc 3 this takes argv[1] and argv[2]; with argc 0 the range is
  // empty instead of starting past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto mode = catalog_refresh::read_command_line(args, source_dir / "catalog-probes");
  if (mode.probe) {
    if (mode.error) {
      print(stderr, "\u274C Probe failed: " + *mode.error);
      return 1;
    }
    print(stdout, "=== Probe: " + mode.provider + " -> " + mode.folder.string() + " ===");
    std::optional<std::string> provider;
    // The word "all" is passed on as no provider; any other id goes through unchanged.
    if (mode.provider != "all") provider = mode.provider;
    if (auto done = catalog_sync::probe_catalog_for_dev(provider, mode.folder); !done) {
      print(stderr, "\u274C Probe failed: " + done.error());
      return 1;
    }
    print(stdout, "\u2705 Probe complete \u2014 payloads written to " + mode.folder.string());
    return 0;
  }
  if (auto done = catalog_sync::catalog_refresh_for_dev(source_dir); !done) {
    print(stderr, "\u274C Catalog update failed: " + done.error());
    return 1;
  }
  return 0;
}
