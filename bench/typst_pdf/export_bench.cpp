// The PDF export of a 20-page document (the private folder, the confined child, the engine, the
// PDF read back) beside the engine alone compiling the same source in a folder of its own, run
// the same way every iteration. The goal is at most 1.3 times the engine's time.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "typst_pdf/pdf_export.h"

// Times two ways of turning one generated Typst source into a PDF. Both benchmarks take the text
// from the same builder and the font folders from the same call, so their ratio reflects the work
// around the engine, not different input. One calls the export function; the other writes the
// source once, then starts the engine and waits for it in each iteration.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quillmere;

// Yields 20 sections of 6 paragraphs, 120 in all; the explicit breaks keep sections from sharing a
// page.
std::string twenty_pages() {
  std::string doc = "#set page(paper: \"a4\")\n#set heading(numbering: \"1.\")\n";
  for (int p = 1; p <= 20; ++p) {
    doc += fmt::format("= Section {}\n\n", p);
    for (int para = 0; para < 6; ++para)
      doc += fmt::format("Paragraph {} of section {}: *quarterly* figures, $a^2 + b^2 = c^2$, and a list of "
                         "observations that fills the line and wraps onto the next one as text does.\n\n",
                         para, p);
    doc += "#pagebreak()\n";
  }
  return doc;
}

void BM_GeneratePdf(benchmark::State& state) {
  typst_pdf::EngineSetup setup{QM_TYPST_ENGINE_PATH, QM_ENGINE_PATH, typst_pdf::user_font_folders(),
                               std::chrono::seconds(60)};
  // Built before the timed loop, so formatting the text is not measured.
  const std::string doc = twenty_pages();
  std::size_t size = 0;
  for (auto _ : state) {
    auto pdf = typst_pdf::generate_pdf(setup, doc, {}, {});
    if (!pdf) {
      state.SkipWithError(pdf.error().c_str());
      return;
    }
    size = pdf->size();
  }
  state.counters["pdf_bytes"] = static_cast<double>(size);
}

void BM_EngineAlone(benchmark::State& state) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "main.typ", twenty_pages());
  std::vector<std::string> args = {"typst", "compile", "main.typ", "out.pdf", "--root", dir.path().string()};
  for (const auto& f : typst_pdf::user_font_folders()) {
    args.push_back("--font-path");
    args.push_back(f.string());
  }
  // These pointers refer into the strings of args, which must therefore be complete here and
  // outlive every spawn; the null entry ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in the temporary folder, where the relative main.typ and out.pdf resolve;
    // the benchmark's own working directory stays unchanged.
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, QM_TYPST_ENGINE_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      state.SkipWithError("the engine did not start");
      return;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Waiting inside the loop counts the engine's whole run and reaps it before the next one
    // writes the same out.pdf.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

BENCHMARK(BM_EngineAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GeneratePdf)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
