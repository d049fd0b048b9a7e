/*
 * Compares the text printed after a catalogue update with the exact wording and layout expected.
 * refresh_summary takes the previous catalogue as a pointer, which may be null, then the new
 * catalogue and the path to show. The tests build small catalogues by hand, so every count in the
 * text can be checked against the rows.
 */
#include "catalog_sync/catalog_refresh.h"

#include <gtest/gtest.h>

#include "model_catalog/catalog_fixture.h"

namespace quillmere::catalog_sync {
namespace {

using model_catalog::catalogue;
using model_catalog::row;

const std::string kBox =
    "\n"
    "╔══════════════════════════════════════════════════════════════════╗\n"
    "║         MODEL CATALOG UPDATE SUMMARY                           ║\n"
    "╚══════════════════════════════════════════════════════════════════╝\n"
    "\n";

TEST(RefreshSummary, AgainstAPreviousCatalogue) {
  // "moved" changes provider from venice to deepseek. A model is identified by provider and id
  // together, so this counts as one addition and one removal. With "x" added and "gone" removed,
  // that gives +2 and -2.
  auto before = catalogue("t0", {row("mistral", "kept"), row("mistral", "gone"), row("venice", "moved")});
  auto after = catalogue("t1", {row("mistral", "kept"), row("deepseek", "moved"), row("a-very-long-provider-id", "x")});
  // The positions follow the order of the rows above: 1 is deepseek's "moved" and 2 is "x". Only
  // "moved" gets a bracketed list of modalities in the text, and the empty category of "x" is
  // shown as a dash.
  after.models[1].input_modalities = {"text", "image"};
  after.models[2].category = "";
  // The breakdown lists the providers of the new catalogue only. venice has no rows left, so its
  // loss appears just in the removed list, and the Removed column adds up to 1 while the total
  // says 2. Names longer than the column are not cut but push the numbers to the right. A net
  // change of 0 gets its own wording, so that it does not read as if nothing had happened.
  const std::string want = kBox +
                           "  Total models: 3\n"
                           "  Previous:     3\n"
                           "  Added:        +2\n"
                           "  Removed:      -2\n"
                           "  Net change:   0 (models added and removed)\n"
                           "\n"
                           "  Per-provider breakdown:\n"
                           "  Provider                Total      New  Removed\n"
                           "  ────────────────────  ───────  ───────  ───────\n"
                           "  a-very-long-provider-id (a-very-long-provider-id)        1        1        0\n"
                           "  deepseek (deepseek)         1        1        0\n"
                           "  Mistral (mistral)           1        0        1\n"
                           "\n"
                           "  New models fetched:\n"
                           "  ─ a-very-long-provider-id (1) ─\n"
                           "    • x (—) — x\n"
                           "  ─ deepseek (1) ─\n"
                           "    • moved (chat) [text,image] — moved\n"
                           "\n"
                           "  Removed models (no longer in catalog):\n"
                           "  ─ mistral (1) ─\n"
                           "    ✗ gone (chat) — gone\n"
                           "  ─ venice (1) ─\n"
                           "    ✗ moved (chat) — moved\n"
                           "\n"
                           "  Catalog written to: /src/resources/catalog/model_catalog.json\n"
                           "\n";
  EXPECT_EQ(refresh_summary(&before, after, "/src/resources/catalog/model_catalog.json"), want);
}

TEST(RefreshSummary, NetChangeSignsAndNoPreviousCatalogue) {
  auto one = catalogue("t", {row("mistral", "a")});
  auto two = catalogue("t", {row("mistral", "a"), row("mistral", "b")});
  // The sign is written for growth too: from one row to two is +1, and the swapped call gives -1.
  EXPECT_NE(refresh_summary(&one, two, "f").find("  Net change:   +1\n"), std::string::npos);
  EXPECT_NE(refresh_summary(&two, one, "f").find("  Net change:   -1\n"), std::string::npos);
  const auto same = refresh_summary(&one, one, "f");
  EXPECT_NE(same.find("  No new models since last update.\n"), std::string::npos);
  EXPECT_NE(same.find("  No models removed.\n"), std::string::npos);

  // With no previous catalogue there is nothing to compare with, so both comparison lines are left
  // out and all models are listed as new.
  const auto first = refresh_summary(nullptr, two, "f");
  EXPECT_EQ(first.find("Previous:"), std::string::npos);
  EXPECT_EQ(first.find("Net change"), std::string::npos);
  EXPECT_NE(first.find("  New models fetched:\n  ─ mistral (2) ─\n    • a (chat) — a\n    • b (chat) — b\n"),
            std::string::npos);
  EXPECT_NE(first.find("  No models removed.\n"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::catalog_sync
