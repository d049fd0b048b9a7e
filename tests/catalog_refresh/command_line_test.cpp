/*
 * Pins down how the argument list of the catalogue tool becomes a mode: regeneration by default,
 * or a probe with a provider and an output folder. The arguments go to read_command_line as plain
 * strings together with the default probe folder, so no process is started. The tables cover
 * repeated, missing and oddly placed values.
 */
#include "command_line.h"

#include <gtest/gtest.h>

namespace quillmere::catalog_refresh {
namespace {

TEST(CatalogRefreshCommandLine, ModesAndValues) {
  struct Case {
    std::vector<std::string> args;
    bool probe;
    std::string provider, folder;
  };
  const std::string d = "/src/catalog-probes";
  // Some rows look surprising but are intended. "--probe" does not take a following "--probe-out"
  // as its provider, yet it does take "-v". A second "--probe" without a value resets the provider
  // from "venice" to "all". In {"--probe-out", "--probe"} the second word is both the folder and
  // the switch. With two folders the last one wins, and a trailing "--probe-out" without a value
  // keeps the default.
  const std::vector<Case> cases = {
      {{}, false, "all", ""},
      {{"--probe-out", "/x"}, false, "all", ""},
      {{"--probe=venice"}, false, "all", ""},
      {{"--probe"}, true, "all", d},
      {{"--probe", "venice", "--probe-out", "/x"}, true, "venice", "/x"},
      {{"--probe", "--probe-out", "/x"}, true, "all", "/x"},
      {{"--probe", "venice", "--probe"}, true, "all", d},
      {{"--probe", "ALL"}, true, "ALL", d},
      {{"--probe", "-v"}, true, "-v", d},
      {{"--probe-out", "--probe"}, true, "all", "--probe"},
      {{"--probe", "venice", "extra"}, true, "venice", d},
      {{"--probe", "venice", "--probe-out"}, true, "venice", d},
      {{"--probe-out", "/a", "--probe", "mistral", "--probe-out", "/b"}, true, "mistral", "/b"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    auto mode = read_command_line(c.args, d);
    EXPECT_EQ(mode.probe, c.probe);
    // Outside probe mode provider and folder have no meaning, so the values in those rows are not
    // compared.
    if (!c.probe) continue;
    EXPECT_EQ(mode.provider, c.provider);
    EXPECT_EQ(mode.folder, c.folder);
    EXPECT_FALSE(mode.error);
  }
}

// An empty folder would mean the current directory; it is refused, also when a later switch
// gives it, and only in the probe mode that uses it.
TEST(CatalogRefreshCommandLine, AnEmptyProbeFolderIsRefused) {
  const std::vector<std::vector<std::string>> refused = {{"--probe", "venice", "--probe-out", ""},
                                                         {"--probe-out", "", "--probe"},
                                                         {"--probe-out", "/a", "--probe", "--probe-out", ""}};
  for (const auto& args : refused) {
    auto mode = read_command_line(args, "/src/catalog-probes");
    ASSERT_TRUE(mode.error) << args.size();
    EXPECT_EQ(*mode.error, kEmptyProbeFolder);
  }
  // The same empty value without "--probe" is accepted, since regeneration does not use the
  // folder.
  EXPECT_FALSE(read_command_line({"--probe-out", ""}, "/src/catalog-probes").error);
}

}  // namespace
}  // namespace quillmere::catalog_refresh
