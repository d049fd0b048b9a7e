#include "office_bridge/send_to_chat.h"

#include <gtest/gtest.h>

namespace quillmere::office_bridge {
namespace {

using nlohmann::json;

json base() { return {{"schema", 1}, {"ts", "t"}, {"doc_title", "D"}, {"doc_id", ""}, {"doc_url", ""}}; }

std::vector<std::string> errors_of(const json& body) {
  auto r = validate_send(body);
  if (auto* e = std::get_if<std::vector<std::string>>(&r)) return *e;
  return {};
}

TEST(SendToChat, Validation) {
  auto with = [](json patch) {
    json b = base();
    b.merge_patch(patch);
    return b;
  };
  const std::string a256(256, 'a'), e200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\u00e9";
    return s;
  }();
  std::string e300;
  for (int i = 0; i < 300; ++i) e300 += "\u00e9";
  const std::vector<std::pair<json, std::vector<std::string>>> cases{
      {json::array(), {"body is not a JSON object"}},
      {base(), {}},
      {with({{"schema", 3}}), {"schema must be 1 or 2"}},
      {with({{"schema", 1.5}}), {"schema must be 1 or 2"}},
      {with({{"schema", 1.0}}), {"schema must be 1 or 2"}},
      {with({{"schema", "2"}}), {"schema must be 1 or 2"}},
      {with({{"ref", a256}}), {}},
      {with({{"ref", a256 + "a"}}), {"ref over the 256-char cap"}},
      {with({{"ref", e200}}), {}},  // 400 bytes, 200 characters
      {with({{"ref", e300}}), {"ref over the 256-char cap"}},
      {with({{"ref", 5}}), {}},
      {with({{"excerpt", std::string(4097, 'x')}}), {"field 'excerpt' over the 4096-char cap"}},
      {with({{"sheet", std::string(128, 'x')}}), {}},
      {with({{"sheet", std::string(129, 'x')}}), {"field 'sheet' over the 128-char cap"}},
      {with({{"location", 7}}), {"field 'location' must be a string"}},
      {with({{"object_type", "Text"}}), {"object_type must be one of text|cells|slide|image|shape|table|chart|oleObject|drawing"}},
      {with({{"object_type", std::string(17, 'x')}}), {"field 'object_type' over the 16-char cap"}},
      {with({{"geometry", json::array()}}), {}},
      {with({{"geometry", nullptr}}), {}},
      {with({{"geometry", {1, 2, 3}}}), {"geometry must be an array of 4 numbers"}},
      {with({{"geometry", {1, 2, 3, "4"}}}), {"geometry must be an array of 4 numbers"}},
      {with({{"geometry", "0,0,1,1"}}), {"geometry must be an array of 4 numbers"}},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(errors_of(body), expected) << body.dump().substr(0, 80);
  auto ok = std::get<SendToChatFields>(validate_send(with({{"geometry", {0, 0, 100.5, 20}}})));
  EXPECT_EQ(ok.geometry, (std::vector<double>{0, 0, 100.5, 20}));
}

TEST(SendToChat, PillTexts) {
  struct Case {
    std::string object_type, editor_type, location, excerpt, ref, expect;
  };
  const std::string u = "qmfile://office/R.docx";
  const std::string x41(41, 'x'), x40(40, 'x');
  const std::vector<Case> cases{
      {"", "", "", "", "", "[@R.docx](" + u + ")"},
      {"", "", "", "", "p(3)", "[@R.docx](" + u + "#p 3)"},
      {"text", "word", "3,4", "hello", "", "[@R.docx: \"hello\" \u00b7 \u00b64,5](" + u + "#L3-4)"},
      {"text", "word", "5,3", "hello", "", "[@R.docx: \"hello\" \u00b7 \u00b66,4](" + u + "#L5)"},
      {"text", "slide", "2", "hi", "", "[@R.docx: \"hi\" \u00b7 slide 3](" + u + "#slide=2)"},
      {"text", "cell", "2", "hi", "", "[@R.docx: \"hi\"](" + u + ")"},
      {"text", "", "2", "hi", "", "[@R.docx: \"hi\"](" + u + ")"},
      {"text", "word", "", "", "", "[@R.docx](" + u + ")"},
      {"text", "word", "", x41, "", "[@R.docx: \"" + x40 + "\u2026\"](" + u + ")"},
      {"text", "word", "", x40, "", "[@R.docx: \"" + x40 + "\"](" + u + ")"},
      {"cells", "", "A1:B3", "", "", "[@R.docx: A1:B3](" + u + "#A1:B3)"},
      {"cells", "", "", "", "C2", "[@R.docx: C2](" + u + "#C2)"},
      {"cells", "", "", "", "", "[@R.docx](" + u + ")"},
      {"slide", "", "2", "", "", "[@R.docx: slide 3](" + u + "#slide=2)"},
      {"slide", "", "2, 3", "", "", "[@R.docx: slides 3,4](" + u + "#slide=2, 3)"},
      {"slide", "", "x", "", "", "[@R.docx](" + u + ")"},
      {"chart", "", "", "", "", "[@R.docx: chart](" + u + ")"},
      {"image", "", "Logo (top)", "", "", "[@R.docx: image \"Logo top\"](" + u + ")"},
  };
  for (const auto& c : cases) {
    SendToChatFields f;
    f.doc_title = "R.docx";
    f.object_type = c.object_type;
    f.editor_type = c.editor_type;
    f.location = c.location;
    f.excerpt = c.excerpt;
    f.ref = c.ref;
    EXPECT_EQ(build_file_tag(f), c.expect) << c.object_type << "/" << c.location;
  }
}

TEST(SendToChat, UnsafeCharactersNeverBreakThePill) {
  SendToChatFields f;
  f.doc_title = "a](javascript:x)[\"#\n\t  b\u3000c";
  EXPECT_EQ(build_file_tag(f), "[@a javascript:x b c](qmfile://office/a javascript:x b c)");
  EXPECT_EQ(clip_label("x#y (z)"), "x#y z");
  EXPECT_EQ(neutralize_pill_text("x#y"), "x y");
}

TEST(SendToChat, PayloadLeavesOutWhatIsEmpty) {
  SendToChatFields f;
  f.doc_title = "T";
  f.ts = "1";
  EXPECT_EQ(build_payload(f).dump(),
            R"j({"windowLabel":"onlyoffice","fileTag":"[@T](qmfile://office/T)","joinMode":"inline","ts":"1"})j");
}

}  // namespace
}  // namespace quillmere::office_bridge
