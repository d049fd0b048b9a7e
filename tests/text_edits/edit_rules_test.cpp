/*
 * Runs lists of text replacements through apply_edits and compares the resulting text, or the
 * exact error message, with a table row. The edits are written as JSON, which edits_of turns into
 * the array that apply_edits takes. They are applied in order, each to the text the one before it
 * left, and messages count them from 0. SingleFile honours replace_all and refuses an equal pair
 * or a missing new_text; Batch ignores replace_all, lets an equal pair through and treats a
 * missing new_text as a deletion.
 */
#include "text_edits/edit_rules.h"

#include <gtest/gtest.h>

#include "codec/text_reader.h"

namespace quillmere::text_edits {
namespace {

// The array is returned by value, so it outlives the parsed document it came from. The text must
// be a JSON array.
codec::Value::Array edits_of(std::string_view json) {
  auto v = codec::parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  return v->as_array();
}

struct EditCase {
  const char* name;
  EditFamily family;
  const char* original;
  const char* edits;  // JSON array
  const char* expected;  // the edited text, or the error when `fails`
  bool fails = false;
  bool alias = false;
};

class EditCases : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditCases, GiveTheTextOrTheMessage) {
  const EditCase& c = GetParam();
  auto out = apply_edits(c.original, edits_of(c.edits), c.family);
  // A failed call holds no text, so these rows end here, and their alias field is not looked at.
  if (c.fails) {
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.expected);
    return;
  }
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->text, c.expected);
  EXPECT_EQ(out->used_alias, c.alias);
}

constexpr auto S = EditFamily::SingleFile;
constexpr auto B = EditFamily::Batch;

// An empty old_text matches before each character and at the end, so ab with x gives xaxbx, while
// without replace_all it matches only at the start. Matches do not overlap: aaaa holds aa twice,
// not three times. Line endings are compared as they stand, so \n in old_text does not match \r\n.
// Only a real true switches replace_all on; the string "true" does not.
INSTANTIATE_TEST_SUITE_P(
    Rules, EditCases,
    ::testing::Values(
        EditCase{"first_only", S, "a a a", R"([{"old_text":"a","new_text":"b"}])", "b a a"},
        EditCase{"replace_all", S, "a a a", R"([{"old_text":"a","new_text":"b","replace_all":true}])", "b b b"},
        EditCase{"replace_all_as_text_is_false", S, "a a", R"([{"old_text":"a","new_text":"b","replace_all":"true"}])",
                 "b a"},
        EditCase{"in_sequence", S, "x", R"([{"old_text":"x","new_text":"y"},{"old_text":"y","new_text":"z"}])", "z"},
        EditCase{"empty_old_prepends", S, "ab", R"([{"old_text":"","new_text":"x"}])", "xab"},
        EditCase{"empty_old_everywhere", S, "ab", R"([{"old_text":"","new_text":"x","replace_all":true}])", "xaxbx"},
        // Between characters, never inside one.
        EditCase{"empty_old_utf8", S, "\xc3\xa9z", R"([{"old_text":"","new_text":"-","replace_all":true}])",
                 "-\xc3\xa9-z-"},
        EditCase{"replace_all_no_overlap", S, "aaaa", R"([{"old_text":"aa","new_text":"b","replace_all":true}])", "bb"},
        EditCase{"identical_refused", S, "abc", R"([{"old_text":"b","new_text":"b"}])",
                 "Edit 0: old_text and new_text are identical (no-op)", true},
        EditCase{"both_empty_refused_by_index", S, "abc", R"([{"old_text":"a","new_text":"A"},{"old_text":"","new_text":""}])",
                 "Edit 1: old_text and new_text are identical (no-op)", true},
        EditCase{"not_found", S, "abc", R"([{"old_text":"B","new_text":"x"}])",
                 "Edit 0: old_text not found in file. The content may have changed.", true},
        EditCase{"crlf_needs_crlf", S, "a\r\nb\r\n", R"([{"old_text":"a\nb","new_text":"x"}])",
                 "Edit 0: old_text not found in file. The content may have changed.", true},
        EditCase{"crlf_matches_crlf", S, "a\r\nb\r\n", R"([{"old_text":"a\r\nb","new_text":"x"}])", "x\r\n"},
        EditCase{"aliases", S, "foo", R"([{"old_string":"foo","new_string":"bar"}])", "bar", false, true},
        EditCase{"canonical_key_wins", S, "foo", R"([{"old_text":"foo","old_string":"zzz","new_text":"bar"}])", "bar"},
        EditCase{"alias_of_wrong_type", S, "foo", R"([{"old_string":5,"new_text":"x"}])",
                 "Edit 0: expected old_text/new_text: got old_string/new_string (the edit family's one grammar is "
                 "old_text/new_text)",
                 true},
        EditCase{"no_keys", S, "foo", R"([{}])", "Edit 0: missing old_text", true},
        EditCase{"not_an_object", S, "foo", R"(["foo"])", "Edit 0: missing old_text", true},
        EditCase{"missing_new_single", S, "foo", R"([{"old_text":"foo"}])", "Edit 0: missing new_text", true},
        EditCase{"missing_new_batch_deletes", B, "foo bar", R"([{"old_text":"foo "}])", "bar"},
        EditCase{"batch_ignores_replace_all", B, "a a", R"([{"old_text":"a","new_text":"b","replace_all":true}])", "b a"},
        EditCase{"batch_equal_pair_applies", B, "abc", R"([{"old_text":"b","new_text":"b"}])", "abc"},
        EditCase{"batch_not_found", B, "abc", R"([{"old_text":"a","new_text":"A"},{"old_text":"q","new_text":"x"}])",
                 "Edit 1: old_text not found in file", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list is a success and not an error, so the caller gets the text back with a count of 0.
TEST(EditRules, EmptyListKeepsTheTextAndCountsNothing) {
  auto out = apply_edits("same", {}, EditFamily::SingleFile);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->text, "same");
  EXPECT_EQ(out->edits_applied, 0u);
}

TEST(EditRules, CountsEveryEditOnce) {
  // The first edit turns a a a into b b b, and the second replaces the first b b, which leaves c
  // b. The count is 2, because it counts edits and not the four replacements they made.
  auto out = apply_edits("a a a", edits_of(R"([{"old_text":"a","new_text":"b","replace_all":true},{"old_text":"b b","new_text":"c"}])"),
                         EditFamily::SingleFile);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->text, "c b");
  EXPECT_EQ(out->edits_applied, 2u);
}

}  // namespace
}  // namespace quillmere::text_edits
