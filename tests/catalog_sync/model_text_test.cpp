/*
 * Table checks for turning a model id into a display label and for lower-casing an id, both with
 * letters beyond ASCII.
 */
#include "catalog_sync/model_text.h"

#include <gtest/gtest.h>

namespace quillmere::catalog_sync {
namespace {

TEST(ModelText, LabelFromId) {
  struct Case {
    std::string id, label;
  };
  // The label is built from what follows the last slash, so "a/b/" gives an empty one.
  const Case cases[] = {
      {"org/glm-4-air", "Glm 4 Air"},
      {"GLM-4V-Plus", "GLM 4V Plus"},  // nothing is lowered
      {"glm--4", "Glm 4"},
      {"--x--y  z", "X Y Z"},
      {"a/b/", ""},
      {"", ""},
      {"deepSeek-ÿ", "DeepSeek Ÿ"},  // the first letter is raised beyond ASCII too
      {"org/éclair-7b", "Éclair 7b"},
      {"Systran/faster-whisper-large-v3", "Faster Whisper Large V3"},
  };
  for (const auto& c : cases) EXPECT_EQ(label_from_id(c.id), c.label) << c.id;
}

TEST(ModelText, LowerIdCoversMoreThanAscii) {
  EXPECT_EQ(lower_id("GLM-5.3-Ärger"), "glm-5.3-ärger");
}

}  // namespace
}  // namespace quillmere::catalog_sync
