/*
 * Checks the default table of file associations and how a stored list is completed from it.
 * Reading keeps the usable stored entries in front, adds a default for each key they lack and
 * writes the result back, so a read can change the file. Saving stores the list as given.
 */
#include "user/file_associations.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "user_fixture.h"

namespace quillmere::user {
namespace {

using test::UserTest;
using Json = nlohmann::json;

std::filesystem::path assoc_path(const std::filesystem::path& data) {
  return data / "user/settings/file_associations.json";
}

TEST(FileAssociationTable, HoldsThe97DefaultsInOrder) {
  const auto table = default_file_associations();
  ASSERT_EQ(table.size(), 97u);
  EXPECT_EQ(table[0], (FileAssociation{"image/png", "image-viewer"}));
  EXPECT_EQ(table[23], (FileAssociation{"application/pdf", "pdf-viewer"}));
  EXPECT_EQ(table[24], (FileAssociation{"ext:docx", "onlyoffice"}));
  EXPECT_EQ(table[48], (FileAssociation{"ext:json", "code-editor"}));
  EXPECT_EQ(table[93], (FileAssociation{"ext:makefile", "code-editor"}));
  EXPECT_EQ(table[96], (FileAssociation{"ext:ics", "thunderbird"}));
  // A set drops repeats, so 97 keys left means no key occurs twice in the table.
  std::set<std::string> keys;
  for (const auto& a : table) keys.insert(a.mime_type);
  EXPECT_EQ(keys.size(), 97u);
}

TEST_F(UserTest, StoredListIsCompletedWithMissingDefaults) {
  const auto path = assoc_path(data_.data());
  // Missing, broken or non-array content counts as an empty list. In the last case the pair form
  // is accepted and the entry without an app_id is dropped, so 2 stored entries plus the 96 other
  // defaults make 98.
  const struct {
    const char* stored;  // nullptr: no file
    std::size_t size;
    const char* first_app;
  } cases[] = {
      {nullptr, 97, "image-viewer"},
      {R"({"not":"an array"})", 97, "image-viewer"},
      {"not json", 97, "image-viewer"},
      {"[]", 97, "image-viewer"},
      {R"([{"mime_type":"image/png","app_id":"my-viewer"}])", 97, "my-viewer"},
      {R"([["ext:foo","x"],{"mime_type":"ext:bar"},{"mime_type":"image/png","app_id":"v"}])", 98, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    // Each read leaves a completed file behind, which must go before the next case; removing a
    // file that does not exist is no error.
    std::filesystem::remove(path);
    if (c.stored) write(path, c.stored);
    auto list = get_file_associations();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), c.size);
    EXPECT_EQ(list->front().app_id, c.first_app);
    // The completed list is what the file now holds.
    const Json stored = Json::parse(read(path));
    ASSERT_EQ(stored.size(), c.size);
    EXPECT_EQ(stored[0]["app_id"], c.first_app);
  }
}

TEST_F(UserTest, CompleteStoredListIsReturnedInItsOwnOrderUntouched) {
  auto table = default_file_associations();
  std::reverse(table.begin(), table.end());
  // A second image/png entry must survive: completion looks for missing keys and does not remove
  // repeated ones.
  table.push_back({"image/png", "second"});
  ASSERT_TRUE(save_file_associations(table).has_value());
  const std::string before = read(assoc_path(data_.data()));
  auto list = get_file_associations();
  EXPECT_EQ(*list, table);
  EXPECT_EQ(read(assoc_path(data_.data())), before);
  // Pins the stored form: no final newline, two-space indent and mime_type ahead of app_id.
  EXPECT_NE(before.back(), '\n');
  EXPECT_TRUE(before.starts_with("[\n  {\n    \"mime_type\": ")) << before.substr(0, 40);
}

// An empty list cannot last: it is saved as it is, but the next read finds every key missing.
TEST_F(UserTest, SavingAnEmptyListStoresItAndTheNextReadRestoresDefaults) {
  ASSERT_TRUE(save_file_associations({}).has_value());
  EXPECT_EQ(read(assoc_path(data_.data())), "[]");
  EXPECT_EQ(get_file_associations()->size(), 97u);
}

}  // namespace
}  // namespace quillmere::user
