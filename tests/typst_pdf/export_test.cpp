/*
 * Runs real PDF exports through generate_pdf and reads the results back with poppler's command
 * line tools. Most tests adjust the fixture's setup, export a small piece of markup, then look for
 * text or font names in the PDF, or for the wording of the error. One test starts the confined
 * engine child directly, and the last covers kernels that cannot confine it. Tests that need a
 * kernel feature, a font or time-zone data skip themselves where it is absent.
 */
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "executor/landlock.h"
#include "support/temp_dir.h"
#include "typst_pdf/engine_child.h"
#include "typst_pdf/pdf_export.h"

namespace quillmere::typst_pdf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The output of a shell command line, and its wait status.
std::pair<std::string, int> run_capture(const std::string& cmd) {
  std::string out;
  // Stays -1 with empty output when the shell cannot be started, so a caller that expects success
  // or text still notices.
  int status = -1;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // This is the raw wait status and not the exit code, so compare it with 0 only.
    status = ::pclose(p);
  }
  return {out, status};
}

// Runs a poppler tool over the PDF and gives its output.
std::string poppler(const char* tool, const std::string& pdf) {
  // Must outlive the tool's run, since the PDF handed to it lies in this folder.
  quillmere::testing::TempDir dir;
  const fs::path file = dir.path() / "out.pdf";
  quillmere::testing::write_file(file, pdf);
  // Without the "-" pdftotext writes a text file beside the PDF and prints nothing. The status is
  // dropped: a tool that is not installed shows up as empty output, which fails the caller's
  // search.
  return run_capture(std::string(tool) + " '" + file.string() + "'" + (std::string(tool) == "pdftotext" ? " -" : "")).first;
}

// GoogleTest builds a new fixture object for each test, so a test may change setup_ freely without
// affecting the next one.
class PdfExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without Landlock the engine is never run (AnUnconfinableEngineIsNotRun covers that).
    if (executor::kernel_landlock_abi() == 0) GTEST_SKIP() << "no Landlock on this kernel";
  }
  PdfExportTest() {
    setup_.engine = QM_TYPST_ENGINE_PATH;
    setup_.child_exe = QM_ENGINE_PATH;
    setup_.font_dirs = user_font_folders();
  }
  // Takes raw bytes and encodes them, so a test that needs malformed base64 has to build its
  // ImageAsset by hand.
  static ImageAsset image(std::string id, std::string_view bytes) {
    return {std::move(id), crypto::base64_encode(bytes), "text/plain"};
  }
  // An export that unexpectedly succeeds is recorded as a failure and gives an empty string, so
  // the caller's own checks run on without reading an absent error.
  std::string error_of(std::string_view markup, const std::vector<ImageAsset>& images = {}) {
    auto r = generate_pdf(setup_, markup, images, {});
    EXPECT_FALSE(r.has_value()) << markup;
    return r ? std::string() : r.error();
  }
  EngineSetup setup_;
};

TEST_F(PdfExportTest, ADocumentBecomesAPdfWithItsText) {
  auto pdf = generate_pdf(setup_, "= Quarterly notes\n\nSome *bold* words and $x^2$.\n#pagebreak()\nPage two", {}, {});
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  const std::string text = poppler("pdftotext", *pdf);
  EXPECT_NE(text.find("Quarterly notes"), std::string::npos) << text;
  EXPECT_NE(text.find("Some bold words"), std::string::npos) << text;
  EXPECT_NE(text.find("Page two"), std::string::npos) << text;
  EXPECT_NE(text.find('\f'), std::string::npos);  // two pages
}

TEST_F(PdfExportTest, ImagesAreReachedUnderAssetsOnly) {
  // Eight characters carry exactly six bytes, so "c2Vjb25k" is complete, while the single byte in
  // "YQ" would need two padding characters.
  const std::vector<ImageAsset> images = {image("note.txt", "first"), image("note.txt", "second"),
                                          image("sub/deep.txt", "deep"),
                                          {"bad.txt", "c2Vjb25k", "text/plain"},  // no padding needed: valid
                                          {"unpadded.txt", "YQ", "text/plain"},   // lacks its "=="
                                          image("../escape.txt", "out")};
  // Success here also shows that the undecodable entry and the one climbing out of the folder do
  // not fail the export as a whole.
  auto pdf = generate_pdf(setup_, "#read(\"assets/note.txt\") #read(\"/assets/note.txt\") #read(\"assets/sub/deep.txt\")",
                          images, {});
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  // The later of two images with one id is served, by either spelling.
  EXPECT_NE(poppler("pdftotext", *pdf).find("second second deep"), std::string::npos);

  // One export per path, because the first failed read ends a compilation and would hide the
  // others.
  for (const char* reads : {"#read(\"note.txt\")", "#read(\"assets/unpadded.txt\")", "#read(\"assets/../escape.txt\")",
                            "#read(\"escape.txt\")"}) {
    const std::string e = error_of(reads, images);
    // This heading marks an error reported by the engine about the markup; trouble with running
    // the engine comes under "PDF export failed:" instead.
    EXPECT_TRUE(e.starts_with("Typst compilation failed:\n[error] ")) << reads << ": " << e;
    EXPECT_FALSE(e.ends_with("\n")) << e;
  }
}

TEST_F(PdfExportTest, FailuresCarryTheEnginesMessage) {
  struct Case {
    const char* markup;
    const char* message_part;
  };
  const Case cases[] = {
      {"#foo", "unknown variable: foo"},
      {"#include \"other.typ\"", "file not found"},
      // No network: a package cannot be fetched.
      {"#import \"@preview/cetz:0.1.0\": canvas", "failed to download package"},
  };
  for (const Case& c : cases) {
    const std::string e = error_of(c.markup);
    EXPECT_TRUE(e.starts_with("Typst compilation failed:\n[error] ")) << e;
    EXPECT_NE(e.find(c.message_part), std::string::npos) << e;
  }
}

TEST_F(PdfExportTest, TheSystemsFontsAreUsed) {
  if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf")) GTEST_SKIP() << "no DejaVu Serif on this machine";
  auto pdf = generate_pdf(setup_, "#set text(font: \"DejaVu Serif\")\nSerif text", {}, {});
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  // The PDF carries the font's PostScript name, written without a space and often behind a subset
  // prefix, hence a search for a part.
  EXPECT_NE(poppler("pdffonts", *pdf).find("DejaVuSerif"), std::string::npos);
}

TEST_F(PdfExportTest, RequestFontsAreAddedAndBadOnesSkipped) {
  const fs::path serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  if (!fs::exists(serif)) GTEST_SKIP() << "no DejaVu Serif on this machine";
  // With the system folders left in, the installed copy could satisfy the check even if the
  // request's font were lost.
  setup_.font_dirs.clear();  // only the request's fonts (and the engine's own)
  // The broken entry comes first, to show that skipping it does not stop the fonts after it.
  const std::vector<FontAsset> fonts = {{"broken", "not base64!"},
                                        {"DejaVu Serif", crypto::base64_encode(quillmere::testing::read_file(serif))}};
  auto pdf = generate_pdf(setup_, "#set text(font: \"DejaVu Serif\")\nSerif text", {}, fonts);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_NE(poppler("pdffonts", *pdf).find("DejaVuSerif"), std::string::npos);
}

// Today is the date of the user's time zone. Of these two zones (UTC-11 and UTC+14) at least one
// is on another date than UTC at any hour.
TEST_F(PdfExportTest, TodayIsTheLocalDate) {
  // At 05:00 UTC Pago Pago is still on the previous day (18:00) and Kiritimati on the same one; at
  // 12:00 UTC Kiritimati is already on the next day (02:00) and Pago Pago on the same one.
  for (const char* zone : {"Pacific/Pago_Pago", "Pacific/Kiritimati"}) {
    if (!fs::exists(fs::path("/usr/share/zoneinfo") / zone)) GTEST_SKIP() << "no time-zone data";
    quillmere::testing::ScopedEnv tz("TZ", zone);
    auto pdf = generate_pdf(setup_, "#datetime.today().display()", {}, {});
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    // The date tool gives the expected day as YYYY-MM-DD for the same zone; its final newline has
    // to go before the search.
    std::string expected = run_capture(std::string("TZ=") + zone + " date +%F").first;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_NE(poppler("pdftotext", *pdf).find(expected), std::string::npos) << zone << " " << expected;
  }
}

TEST_F(PdfExportTest, AnEngineThatRunsTooLongIsStopped) {
  setup_.limit = 1s;
  // Ten billion loop steps keep the engine busy far beyond the one-second limit.
  const std::string e = error_of("#for i in range(100000) { for j in range(100000) { } }");
  EXPECT_TRUE(e.starts_with("PDF export failed:\n[error] the Typst engine took longer than")) << e;
}

// The engine reads only its own folder and the fonts: a link in its folder that leads to a file
// outside is refused by the confinement, although the engine itself would follow it.
TEST_F(PdfExportTest, TheEngineCannotReadOutsideItsFolder) {
  quillmere::testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root);
  quillmere::testing::write_file(dir.path() / "secret.txt", "outside secret");
  fs::create_symlink(dir.path() / "secret.txt", root / "link.txt");
  quillmere::testing::write_file(root / "main.typ", "#read(\"link.txt\")");
  // The child is started by hand because generate_pdf takes markup and assets, which offers no way
  // to plant a link in the engine's folder.
  std::string cmd = std::string(QM_ENGINE_PATH) + " " + kEngineChildMode;
  for (const auto& a : engine_child_args(root, setup_.engine, {})) cmd += " '" + a + "'";
  // popen passes on standard output alone, so the error stream is merged in to catch the refusal.
  const auto [out, status] = run_capture(cmd + " 2>&1");
  EXPECT_NE(status, 0) << out;
  // A nonzero status could come from any failure; this wording ties it to the refused read.
  EXPECT_NE(out.find("access denied"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(root / "out.pdf"));
}

TEST_F(PdfExportTest, AMissingEngineIsReportedInWords) {
  setup_.engine = "/nonexistent/typst";
  EXPECT_EQ(error_of("hi"), "PDF export failed:\n[error] the Typst engine is not installed (/nonexistent/typst)");
}

// Does not use the fixture, whose SetUp skips on exactly those kernels where this test has to run.
TEST(PdfExportConfinement, AnUnconfinableEngineIsNotRun) {
  if (executor::kernel_landlock_abi() != 0) GTEST_SKIP() << "this kernel confines the engine";
  EngineSetup setup{QM_TYPST_ENGINE_PATH, QM_ENGINE_PATH, {}, std::chrono::seconds(60)};
  auto r = generate_pdf(setup, "hi", {}, {});
  ASSERT_FALSE(r.has_value());
  // The reason after the colon is left open.
  EXPECT_TRUE(r.error().starts_with("PDF export failed:\n[error] the Typst engine was not run, since it could not be confined: "))
      << r.error();
}

}  // namespace
}  // namespace quillmere::typst_pdf
