/*
 * Feeds the generate_pdf command malformed argument objects and checks the error text it answers
 * with. The fixture fills the command table, the single test walks a table of cases, and the
 * driver's error() yields the message to compare.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/command_driver.h"
#include "typst_pdf/commands.h"

namespace quillmere::typst_pdf {
namespace {

using Json = nlohmann::json;

class GeneratePdfArgs : public ::testing::Test, protected quillmere::testing::CommandDriver {
 protected:
  GeneratePdfArgs() {
    // Commands are added while the registration object is still in scope; it ends with the
    // constructor.
    app::ModuleRegistration registration(table_, "typst_pdf", {20});
    register_commands(table_);
  }
};

// Records are checked before any work: a missing field fails the call even though the export
// does not use it.
TEST_F(GeneratePdfArgs, MalformedRecordsFailNamingTheirKey) {
  struct Case {
    Json args;
    std::string starts;
  };
  // An empty data_b64 counts as present, so this record passes and the check moves on to the
  // fonts.
  const Json ok_image = {{"id", "a.png"}, {"data_b64", ""}, {"mime", "image/png"}};
  // In the positional record ["a", 5, "m"] the 5 lands in the second field, data_b64, hence the
  // complaint about that field and not about a missing one.
  const Case cases[] = {
      {{{"images", Json::array()}, {"fonts", Json::array()}}, "invalid args `typstMarkup` for command `generate_pdf`"},
      {{{"typstMarkup", "x"}, {"fonts", Json::array()}}, "invalid args `images` for command `generate_pdf`"},
      {{{"typstMarkup", "x"}, {"images", Json::array({{{"id", "a"}, {"data_b64", ""}}})}, {"fonts", Json::array()}},
       "invalid args `images` for command `generate_pdf`: image 0 is missing the field `mime`"},
      {{{"typstMarkup", "x"}, {"images", Json::array({ok_image})}, {"fonts", Json::array({{{"data_b64", ""}}})}},
       "invalid args `fonts` for command `generate_pdf`: font 0 is missing the field `name`"},
      {{{"typstMarkup", "x"}, {"images", Json::array({Json::array({"a", 5, "m"})})}, {"fonts", Json::array()}},
       "invalid args `images` for command `generate_pdf`: image 0 field `data_b64` is not a string"},
      {{{"typstMarkup", "x"}, {"images", "none"}, {"fonts", Json::array()}},
       "invalid args `images` for command `generate_pdf`: invalid type: string \"none\", expected a sequence"},
      {{{"typstMarkup", "x"}, {"images", Json::array()}, {"fonts", {{"name", "f"}}}},
       "invalid args `fonts` for command `generate_pdf`: invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    const std::string e = error("generate_pdf", c.args);
    // Only the beginning is compared, so the first two cases leave open what follows the command
    // name.
    EXPECT_TRUE(e.starts_with(c.starts)) << e;
  }
}

}  // namespace
}  // namespace quillmere::typst_pdf
