// Office selection pills: cell grammar, classification and the references that replace them.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "attachments/office_pills.h"

namespace quillmere::attachments {
namespace {

using Json = nlohmann::json;

const std::vector<ExpansionDoc> kDocs = {{"budget.xlsx", "cell", "17"}, {"Deck.pptx", "", "4"}};

TEST(OfficePills, CellGrammar) {
  struct Case {
    const char* text;
    bool coord, selection;
  };
  // A coordinate is letters followed by digits and nothing else. A selection is a comma-separated
  // list of coordinates or two-cornered ranges, so "A1:B2,C3" is a selection but no coordinate,
  // while a second colon, a space or an empty part after "," or ":" spoils the whole text.
  const Case cases[] = {{"B7", true, true},     {"AA100", true, true}, {"7B", false, false}, {"B", false, false},
                        {"7", false, false},    {"$B$7", false, false}, {"B7 ", false, false}, {"", false, false},
                        {"A1:B2,C3", false, true}, {"A1:B2:C3", false, false}, {"A1,", false, false},
                        {"A1, B2", false, false}, {"A1:", false, false}, {"L12", true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_cell_coord(c.text), c.coord) << c.text;
    EXPECT_EQ(is_cell_selection(c.text), c.selection) << c.text;
  }
}

TEST(OfficePills, ReferencesByDocumentAndSelection) {
  // Shared by an open and an unknown document: the cell note comes from the pill alone, so it
  // follows even when no doc_id is found.
  const std::string cells_note = " [Selection: B2:D9 — cells. The range is the direct address: use it as the range parameter.]";
  struct Case {
    std::string text;
    std::string expanded;
  };
  // Slide fragments count from 0 and the text shown counts from 1, so "#slide=0,2" reads "slides
  // 1,3" and keeps the raw indexes beside it. Without a fragment the label decides: a quoted label
  // is selected text, and a word before a quoted name is an object. The label "charts" with "#A1"
  // fits none of these and gives the reference alone.
  const Case cases[] = {
      {"see [@Budget.xlsx: B2:D9](qmfile://office/docs/Budget.xlsx#B2:D9) now",
       "see [Reference: Budget.xlsx — the open cell document, doc_id 17]" + cells_note + " now"},
      {"[@Other.xlsx: B2:D9](qmfile://office/Other.xlsx#B2:D9)",
       "[Reference: Other.xlsx — not currently open (the reference may be stale — verify or ask the user)]" + cells_note},
      {"[@Deck.pptx](qmfile://office/Deck.pptx#slide=0,2)",
       "[Reference: Deck.pptx — the open document, doc_id 4] [Selection: slides 1,3 (0-based index 0,2) — slide. The index is the direct address.]"},
      {"[@Deck.pptx: slide 4](qmfile://office/Deck.pptx#slide=3)",
       "[Reference: Deck.pptx — the open document, doc_id 4] [Selection: slide 4 (0-based index 3) — slide. The index is the direct address.]"},
      {"[@Deck.pptx: \"hello world\"](qmfile://office/Deck.pptx)",
       "[Reference: Deck.pptx — the open document, doc_id 4] [Selection: « hello world » — text. The user selected this text; resolve it live with word_search, then act on that paragraph (in_text anchor).]"},
      {"[@Deck.pptx: chart \"Sales\"](qmfile://office/Deck.pptx)",
       "[Reference: Deck.pptx — the open document, doc_id 4] [Selection: a chart \"Sales\" — object. Objects are not text-addressable; use the name/geometry if the tool family supports it, or state the limitation.]"},
      {"[@Deck.pptx: charts](qmfile://office/Deck.pptx#A1)", "[Reference: Deck.pptx — the open document, doc_id 4]"},
      // Brackets before the pill are copied; a label holding "]" is no pill; a missing ")" ends the scan.
      {"- [x] done [@Deck.pptx](qmfile://office/Deck.pptx)", "- [x] done [Reference: Deck.pptx — the open document, doc_id 4]"},
      {"[@a]b](qmfile://office/x)", "[@a]b](qmfile://office/x)"},
      {"[@Deck.pptx](qmfile://office/x [@Deck.pptx](qmfile://office/y", "[@Deck.pptx](qmfile://office/x [@Deck.pptx](qmfile://office/y"},
      {"[@W](qmworkspace://w) plain", "[@W](qmworkspace://w) plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_office_pills(c.text, kDocs), c.expanded) << c.text;
}

TEST(OfficePills, RewritersCountAndStopAt32) {
  std::string many;
  // One pill more than the limit, so the last must come out unchanged.
  for (int i = 0; i < 33; ++i) many += "[@Deck.pptx](qmfile://office/Deck.pptx) ";
  const std::string expanded = expand_office_pills(many, kDocs);
  EXPECT_TRUE(expanded.ends_with("[@Deck.pptx](qmfile://office/Deck.pptx) ")) << expanded.substr(expanded.size() - 80);
  // The first pill still unexpanded is also the last one in the text, which proves that the 32
  // before it were all replaced.
  EXPECT_EQ(expanded.find("[@Deck.pptx]"), expanded.size() - std::string("[@Deck.pptx](qmfile://office/Deck.pptx) ").size());

  std::vector<ivra_chat::ChatMessage> chat = {{.role = "user", .content = many, .ts = "1"},
                                              {.role = "assistant", .content = "[@Deck.pptx](qmfile://office/Deck.pptx)", .ts = "1"}};
  // The count takes in all 33 pills of the user message, one more than expand_office_pills
  // replaces; the assistant's pill adds nothing.
  EXPECT_EQ(expand_office_pills_in_chat_messages(chat, kDocs), 33u);
  EXPECT_EQ(chat[1].content, "[@Deck.pptx](qmfile://office/Deck.pptx)");

  // The second message has array content that names the scheme without holding a pill, and the
  // third has no pill at all, so only the first counts.
  std::vector<Json> values = {{{"role", "user"}, {"content", "[@Deck.pptx](qmfile://office/Deck.pptx)"}},
                              {{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", "qmfile://office/"}}})}},
                              {{"role", "user"}, {"content", "plain"}}};
  EXPECT_EQ(expand_office_pills_in_value_messages(values, kDocs), 1u);
  EXPECT_EQ(values[0]["content"], "[Reference: Deck.pptx — the open document, doc_id 4]");
  EXPECT_TRUE(values[1]["content"].is_array());
}

}  // namespace
}  // namespace quillmere::attachments
