// Turning a Typst document into a PDF: the markup, the images it may read (as assets/<id>) and
// extra fonts are laid out in a fresh private folder, the engine compiles it there as a confined
// child with a time limit, and the PDF's bytes come back. The folder is removed afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/stop_signal.h"
#include "base/result.h"
#include "codec/value.h"

namespace quillmere::typst_pdf {

struct FontAsset {
  std::string name;      // as the page knows it; not used
  std::string data_b64;  // the font file's bytes
};

struct ImageAsset {
  std::string id;        // the document reads it as assets/<id> (or /assets/<id>)
  std::string data_b64;  // the image file's bytes
  std::string mime;      // as the page knows it; not used
};

// A list of records, each an object with the keys above or an array of the values in that order.
// Errors name what is missing or of the wrong kind.
Result<std::vector<FontAsset>> parse_fonts(const codec::Value& value);
Result<std::vector<ImageAsset>> parse_images(const codec::Value& value);

struct EngineSetup {
  std::filesystem::path engine;      // the Typst command-line program
  std::filesystem::path child_exe;   // quillmere-engine, which confines itself and runs the engine
  std::vector<std::filesystem::path> font_dirs;  // readable by the engine
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

// The program's own setup: the engine the build was pointed at, this executable, the user's font
// folders and a limit of 60 seconds.
EngineSetup default_setup();

// The font folders fontconfig is configured with (the system's and the user's own) that exist,
// read afresh; and the same looked up once per process.
std::vector<std::filesystem::path> fontconfig_font_folders();
const std::vector<std::filesystem::path>& user_font_folders();

// The PDF's bytes. Failures: "Typst compilation failed:\n[error] <msg>..." (one line per
// diagnostic of the engine, no file or position), "PDF export failed:\n[error] <why>" when the
// engine cannot run, is not confined, exceeds the limit or writes no PDF, and the texts of the
// folder's writes. Images and fonts whose Base64 does not decode are left out, as are images whose
// id would lead out of assets/.
Result<std::string> generate_pdf(const EngineSetup& setup, std::string_view markup, const std::vector<ImageAsset>& images,
                                 const std::vector<FontAsset>& fonts, const app::StopSignal* stop = nullptr);

// The engine's diagnostics ("main.typ:2:5: error: msg", "error: msg") as "[error] msg" lines.
std::string diagnostic_lines(std::string_view engine_output);

}  // namespace quillmere::typst_pdf
