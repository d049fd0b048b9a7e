/*
 * Checks the pure helpers for paths, workspace ids and slugs. Paths are compared component by
 * component from their text, and fresh ids and slugs are checked for their exact form.
 */
#include "workspace_v1/paths.h"

#include <gtest/gtest.h>

#include <set>

namespace quillmere::workspace_v1 {
namespace {

// A ".." is not resolved, so /home/u/x/../Work differs from /home/u/Work, and letter case counts.
TEST(PathComparison, ComponentsIgnoreRepeatedAndTrailingSeparatorsAndDots) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/u/Work/", "/home/u/Work", true},
      {"/home//u/./Work", "/home/u/Work", true},
      {"/home/u/work", "/home/u/Work", false},
      {"/home/u/x/../Work", "/home/u/Work", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PathComparison, PrefixIsComponentWise) {
  EXPECT_TRUE(path_starts_with("/home/u/Work/src/a.txt", "/home/u/Work"));
  EXPECT_TRUE(path_starts_with("/home/u/Work", "/home/u/Work/"));
  // Workshop begins with the letters of Work but is another component; a plain text prefix test
  // would accept it.
  EXPECT_FALSE(path_starts_with("/home/u/Workshop", "/home/u/Work"));
  EXPECT_FALSE(path_starts_with("/home/u", "/home/u/Work"));
}

TEST(PathComparison, InstanceDataIsTouchedFromBothSides) {
  const layout::DataDir data = layout::DataDir::adopt("/srv/x/QuillmereData");
  EXPECT_TRUE(path_touches_instance_data(data, "/srv/x/QuillmereData/agents"));
  // A folder that contains the data directory touches it just as one inside it does.
  EXPECT_TRUE(path_touches_instance_data(data, "/srv/x"));
  EXPECT_TRUE(path_touches_instance_data(data, "/srv/x/QuillmereData/"));
  EXPECT_FALSE(path_touches_instance_data(data, "/srv/x/QuillmereDataOther"));
  EXPECT_FALSE(path_touches_instance_data(data, ""));
}

TEST(WorkspaceId, IsAVersion4UuidAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = uuid_v4_string();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[18], '-');
    EXPECT_EQ(id[23], '-');
    // The third group starts with the version, 4, and the fourth with one of 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// "  My  Project!! 2 " loses its ends, and each inner run of other characters becomes one hyphen:
// my-project-2. Accented letters are kept and lowered, and a label without letters or digits gives
// an empty slug.
TEST(Slug, MakesOneHyphenPerRunAndKeepsLetters) {
  struct Case {
    const char* label;
    const char* slug;
  } cases[] = {
      {"  My  Project!! 2 ", "my-project-2"},
      {"Client Work", "client-work"},
      {"Summer Trip 2024!!", "summer-trip-2024"},
      {"Études Été", "études-été"},
      {"!!!", ""},
      {"--a--", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify_label(c.label), c.slug) << c.label;
}

}  // namespace
}  // namespace quillmere::workspace_v1
