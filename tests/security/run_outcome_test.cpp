// Reading the run outcome record, object and array forms.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "security/run_outcome.h"

namespace quillmere::security {
namespace {

// Decodes run outcomes from JSON text and checks which alternative results and what its fields
// hold, or what a refusal says. An object names the alternative by its kind key, wherever the
// fields stand; an array names it by its first element and gives the fields by position. Keys an
// alternative does not use are ignored, as with the reason on a completed run.
TEST(RunOutcome, Reads) {
  auto c = codec::decode_text<RunOutcome>(R"({"kind":"completed","class":"ok","reason":"ignored"})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(std::get<RunCompleted>(*c).class_, "ok");
  // The largest value of 32 unsigned bits; the refusals below try one more.
  auto i = codec::decode_text<RunOutcome>(R"({"kind":"interrupted","class":"x","attempts":4294967295})");
  ASSERT_TRUE(i) << i.error();
  EXPECT_EQ(std::get<RunInterrupted>(*i).attempts, 4294967295u);
  EXPECT_TRUE(std::holds_alternative<RunAborted>(*codec::decode_text<RunOutcome>(R"({"kind":"aborted","class":"x"})")));
  auto f = codec::decode_text<RunOutcome>(R"(["failed","c","r"])");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(std::get<RunFailed>(*f).reason, "r");
  EXPECT_TRUE(codec::decode_text<RunOutcome>(R"(["aborted"])"));
}

TEST(RunOutcome, Refusals) {
  struct Case {
    const char* json;
    // An empty string is found in any message, so those cases check the refusal alone.
    const char* contains;
  } cases[] = {
      {R"("completed")", "internally tagged enum RunOutcome"},
      {R"({"kind":"Completed","class":"x"})", "unknown variant"},
      {R"({"class":"x"})", "missing field `kind`"},
      {R"({"kind":3})", "variant identifier"},
      {R"({"kind":"failed","class":"x"})", "missing field `reason`"},
      {R"({"kind":"interrupted","class":"x"})", "missing field `attempts`"},
      {R"({"kind":"interrupted","class":"x","attempts":-1})", ""},
      {R"({"kind":"interrupted","class":"x","attempts":4294967296})", ""},
      {R"({"kind":"interrupted","class":"x","attempts":2.5})", ""},
      {R"({"kind":"completed","class":null})", ""},
      {R"(["completed"])", "struct variant RunOutcome::Completed with 1 element"},
      {R"(["interrupted","x"])", "struct variant RunOutcome::Interrupted with 2 elements"},
      {R"(["failed","x"])", "struct variant RunOutcome::Failed with 2 elements"},
      {R"(["aborted",1])", ""},
      {R"([])", "missing field `kind`"},
  };
  // The element counts in the messages include the name: ["interrupted","x"] has 2, with attempts
  // missing. An aborted run takes no fields, so its array may hold nothing after the name.
  for (const auto& c : cases) {
    auto r = codec::decode_text<RunOutcome>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.json << " -> " << r.error();
  }
}

}  // namespace
}  // namespace quillmere::security
