// The uninstall declaration: its defaults, what counts as a valid stored one, and a set read back.
#include <gtest/gtest.h>

#include "backup/uninstall.h"
#include "support/temp_dir.h"

namespace quillmere::backup {
namespace {

TEST(UninstallDeclarationTest, DefaultsForWhatIsNoValidDeclaration) {
  quillmere::testing::TempDataDir dd;
  // Without a valid stored declaration, data is purged, workspaces are kept, and there is no
  // declaration time.
  const UninstallDeclaration defaults{true, false, std::nullopt};
  EXPECT_EQ(uninstall_get_declaration_sync()->declaration, defaults);
  // One text lacks a field, one is not JSON, and one has a number where a boolean belongs. The
  // fallback is for the whole record: in the third text, the well-formed "purge_workspaces": true
  // is dropped too.
  for (const char* text : {R"({"purge_data": false})", "not json", R"({"purge_data": 1, "purge_workspaces": true})"}) {
    quillmere::testing::write_file(uninstall_marker_path(dd.located()), text);
    EXPECT_EQ(read_declaration(dd.located()), defaults) << text;
  }
  // Both flags are enough. An unknown field is ignored, and a missing declared_at reads as none.
  quillmere::testing::write_file(uninstall_marker_path(dd.located()),
                                 R"({"purge_data": false, "purge_workspaces": true, "extra": 1})");
  EXPECT_EQ(read_declaration(dd.located()), (UninstallDeclaration{false, true, std::nullopt}));
}

TEST(UninstallDeclarationTest, SetThenGetAnswersTheSameDeclaration) {
  quillmere::testing::TempDataDir dd;
  auto set = uninstall_set_declaration_sync(false, true);
  ASSERT_TRUE(set) << set.error();
  EXPECT_FALSE(set->purge_data);
  EXPECT_TRUE(set->purge_workspaces);
  ASSERT_TRUE(set->declared_at);
  EXPECT_TRUE(set->declared_at->ends_with("+00:00"));
  EXPECT_EQ(uninstall_get_declaration_sync()->declaration, *set);
  // Pins the stored file byte for byte: two-space indentation, this field order, no final newline.
  EXPECT_EQ(quillmere::testing::read_file(uninstall_marker_path(dd.located())),
            "{\n  \"purge_data\": false,\n  \"purge_workspaces\": true,\n  \"declared_at\": \"" + *set->declared_at +
                "\"\n}");
}

}  // namespace
}  // namespace quillmere::backup
