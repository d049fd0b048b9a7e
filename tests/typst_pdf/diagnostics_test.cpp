#include <string>

#include <gtest/gtest.h>

#include "typst_pdf/pdf_export.h"

namespace quillmere::typst_pdf {
namespace {

TEST(DiagnosticLines, KeepOnlySeverityAndMessage) {
  struct Case {
    const char* output;
    const char* lines;
  };
  const Case cases[] = {
      {"main.typ:2:5: error: unknown variable: foo\n", "[error] unknown variable: foo"},
      {"downloading @preview/x:0.1.0\nmain.typ:1:8: error: failed to download package (x: refused)\n",
       "[error] failed to download package (x: refused)"},
      {"error: input file not found\r\n", "[error] input file not found"},
      {"main.typ:1:1: warning: unknown font family: x\nmain.typ:3:1: error: expected expression\n",
       "[warning] unknown font family: x\n[error] expected expression"},
      {"progress text only\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(diagnostic_lines(c.output), c.lines) << c.output;
}

}  // namespace
}  // namespace quillmere::typst_pdf
