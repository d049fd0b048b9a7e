// The catalogue document on the shared codec: exact written forms, the array forms, and the
// faults that reject a whole document.
#include <gtest/gtest.h>

#include <string>

#include "model_catalog/catalog_records.h"

namespace quillmere::model_catalog {
namespace {

// A document around one model row (object or array text).
std::string with_row(const std::string& row) {
  // Everything around the row is valid and minimal, so when a test's document is refused the cause
  // lies in the row. The text is pasted in unchecked, which lets the fault cases pass a bare
  // string or a short array.
  return R"({"catalog_version":"1","updated_at":"t","providers":{},"categories":{},"models":[)" + row + "]}";
}

// Parses a document holding the given row, writes it compactly and cuts the row's text out again.
// The surrounding document must be written exactly as with_row spells it, since the cut is made by
// length and not by searching.
std::string rewritten_row(const std::string& row) {
  auto c = parse_catalog(with_row(row));
  EXPECT_TRUE(c.has_value()) << row << ": " << (c ? "" : c.error());
  // The failed check above does not stop the function, and gtest's fatal assertions cannot be used
  // in a function that returns a value. This return keeps the empty result from being
  // dereferenced.
  if (!c) return {};
  std::string text = write_catalog_compact(*c);
  const std::string head = R"({"catalog_version":"1","updated_at":"t","providers":{},"categories":{},"models":[)";
  EXPECT_TRUE(text.starts_with(head));
  // What follows the head is the row plus the closing "]}", so two characters are taken off the
  // end. With a head of H characters and a row of R, the text is H + R + 2 long and exactly R
  // remain.
  return text.substr(head.size(), text.size() - head.size() - 2);
}

TEST(CatalogRecords, EmptyCatalogueIsWrittenCompactWithEveryKey) {
  ModelCatalog c;
  c.catalog_version = "0.0.0";
  c.updated_at = "2024-03-01T00:00:00Z";
  // Empty maps and an empty model list are still written at the top level, unlike an empty
  // capability_entries list inside a row, which is left out.
  EXPECT_EQ(write_catalog_compact(c),
            R"({"catalog_version":"0.0.0","updated_at":"2024-03-01T00:00:00Z","providers":{},"categories":{},"models":[]})");
}

// The comparison is on whole texts, so it pins key order, number form and which keys are omitted.
// Any change to the field table or its order shows up here.
TEST(CatalogRecords, RowsAreWrittenBackExactly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Long rows are split into adjacent raw literals that the compiler joins, so a split adds no
  // characters. In the third case the input keys stand in reverse order and the output still
  // follows the table: "icon" comes first going in and last coming out. The whole price 3 becomes
  // 3.0, the capability given as an array comes back as an object, and the unknown nested keys
  // "currency" and "language" are dropped.
  const Case cases[] = {
      // the four required keys: ten keys written, company and description as null
      {R"({"model_id":"m","provider_id":"p","label":"L","category":"chat"})",
       R"({"model_id":"m","provider_id":"p","company":null,"label":"L","description":null,"category":"chat",)"
       R"("input_modalities":[],"output_modalities":[],"capabilities":[],"status":"active"})"},
      // an empty status stays empty; null optionals are absent and not written; unknown and
      // camel-case keys are dropped; an empty capability_entries list is not written
      {R"({"model_id":"m","provider_id":"p","label":"L","category":"chat","status":"","context_window":null,)"
       R"("pricing":null,"icon":null,"aliases":["x"],"contextWindow":5,"capability_entries":[]})",
       R"({"model_id":"m","provider_id":"p","company":null,"label":"L","description":null,"category":"chat",)"
       R"("input_modalities":[],"output_modalities":[],"capabilities":[],"status":""})"},
      // every optional key present, in table order; a whole price as a float; an empty pricing
      // object in a nested record
      {R"({"icon":"i","reasoning_metadata":{},"capability_entries":[["vision","api",true]],)"
       R"("default_reasoning_effort":"high","privacy":"private","tts_constraints":{"supports_speed":false,)"
       R"("supports_top_p":null,"voices":[{"voice_id":"v","name":"n","language":"de"}]},"released_at":"r",)"
       R"("status":"active","capabilities":["tools"],"pricing":{"input_per_1m_tokens":3,"per_image":null,)"
       R"("currency":"USD"},"max_output_tokens":16384,"context_window":131072,"output_modalities":["text"],)"
       R"("input_modalities":["text","image"],"category":"chat","description":"d","label":"L","company":"C",)"
       R"("provider_id":"p","model_id":"m"})",
       R"({"model_id":"m","provider_id":"p","company":"C","label":"L","description":"d","category":"chat",)"
       R"("input_modalities":["text","image"],"output_modalities":["text"],"context_window":131072,)"
       R"("max_output_tokens":16384,"pricing":{"input_per_1m_tokens":3.0},"capabilities":["tools"],)"
       R"("status":"active","released_at":"r","tts_constraints":{"supports_speed":false,)"
       R"("voices":[{"voice_id":"v","name":"n"}]},"privacy":"private","default_reasoning_effort":"high",)"
       R"("capability_entries":[{"capability":"vision","source":"api","verified":true}],)"
       R"("reasoning_metadata":{"supported_efforts":[],"default_enabled":false},"icon":"i"})"},
      // the array form of 14 values; the later six take their defaults
      {R"(["m","p",null,"L",null,"chat",[],[],null,null,null,[],"active",null])",
       R"({"model_id":"m","provider_id":"p","company":null,"label":"L","description":null,"category":"chat",)"
       R"("input_modalities":[],"output_modalities":[],"capabilities":[],"status":"active"})"},
      // reasoning: mandatory true stays and comes last, empty accepted_efforts and null default dropped
      {R"({"model_id":"m","provider_id":"p","label":"L","category":"c","reasoning_metadata":{"mandatory":true,)"
       R"("accepted_efforts":[],"default_effort":null,"default_enabled":true,"supported_efforts":["low"]}})",
       R"({"model_id":"m","provider_id":"p","company":null,"label":"L","description":null,"category":"c",)"
       R"("input_modalities":[],"output_modalities":[],"capabilities":[],"status":"active",)"
       R"("reasoning_metadata":{"supported_efforts":["low"],"default_enabled":true,"mandatory":true}})"},
      // an empty speech-constraints object, a capability with a verdict, all nine prices by array
      {R"({"model_id":"m","provider_id":"p","label":"L","category":"c","tts_constraints":{},)"
       R"("capability_entries":[{"capability":"x","source":"override","verified":true,"value":false}],)"
       R"("pricing":[1,2,null,null,null,null,null,null,0.5]})",
       R"({"model_id":"m","provider_id":"p","company":null,"label":"L","description":null,"category":"c",)"
       R"("input_modalities":[],"output_modalities":[],"pricing":{"input_per_1m_tokens":1.0,)"
       R"("output_per_1m_tokens":2.0,"per_second":0.5},"capabilities":[],"status":"active",)"
       R"("tts_constraints":{},"capability_entries":[{"capability":"x","source":"override","verified":true,)"
       R"("value":false}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewritten_row(c.in), c.out) << c.in;
}

// One bad value anywhere, even deep inside a nested record, makes the whole parse fail: no row is
// skipped and no partial catalogue is returned.
TEST(CatalogRecords, FaultsRejectTheWholeDocument) {
  // The document is an owned string because with_row builds it at run time. The error is given as
  // a fragment, so a case does not depend on the rest of the message.
  struct Case {
    std::string doc;
    const char* error_part;
  };
  // A valid row for the last case, where the text stops before the closing "]}". As the row itself
  // is sound, the error must come from the missing end.
  const std::string ok_row = R"({"model_id":"m","provider_id":"p","label":"L","category":"c"})";
  // Several cases mark a border with a form accepted above. A status may be absent but not null,
  // while null is fine for context_window. 131072.0 is refused for an integer field although it is
  // whole. An array row of 13 values is one short of the 14 that are accepted. The nested records
  // need their full length in array form: pricing takes nine values and refuses two.
  const Case cases[] = {
      {with_row(R"({"model_id":"m","provider_id":"p","category":"c"})"), "missing field `label`"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":null})"), "invalid type: null"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","status":null})"), "invalid type: null"},
      {with_row(R"({"model_id":"m","model_id":"n","provider_id":"p","label":"L","category":"c"})"),
       "duplicate field `model_id`"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","context_window":131072.0})"),
       "invalid type: floating point"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","context_window":-1})"),
       "invalid value: integer `-1`"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","capabilities":null})"), "invalid type: null"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","pricing":{"per_image":"3"}})"),
       "invalid type: string"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","tts_constraints":{"voices":null}})"),
       "invalid type: null"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","tts_constraints":{"voices":[{"voice_id":"v"}]}})"),
       "missing field `name`"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","capability_entries":[{"capability":"x","source":"api"}]})"),
       "missing field `verified`"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","reasoning_metadata":"x"})"),
       "expected struct ReasoningMetadata"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","tts_constraints":[true]})"),
       "expected struct TtsConstraints with 7 elements"},
      {with_row(R"({"model_id":"m","provider_id":"p","label":"L","category":"c","pricing":[1,2]})"),
       "expected struct CatalogModelPricing with 9 elements"},
      {with_row(R"(["m","p",null,"L",null,"chat",[],[],null,null,null,[],"active"])"),
       "invalid length 13, expected struct CatalogModel with 20 elements"},
      {with_row("\"row\""), "expected struct CatalogModel"},
      {R"({"catalog_version":"1","updated_at":"t","providers":{"a":{"label":"A","website":"w","type":"api","base_url":"b"}},"categories":{},"models":[]})",
       "missing field `key_scope`"},
      {R"({"catalog_version":"1","updated_at":"t","providers":null,"categories":{},"models":[]})", "invalid type: null"},
      {R"({"catalog_version":"1","updated_at":"t","providers":{},"categories":{},"models":[)" + ok_row, "EOF"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_catalog(c.doc);
    // This must be fatal, because asking a successful result for its error is undefined.
    ASSERT_FALSE(parsed.has_value()) << c.doc;
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.doc << " -> " << parsed.error();
  }
}

// A repeated key in a map is not a fault: the later entry replaces the earlier one, so "mistral"
// ends up with label B. That differs from a repeated field of a record, which rejects the
// document.
TEST(CatalogRecords, MapsKeepTheLaterRowAndIgnoreUnknownTopLevelKeys) {
  auto c = parse_catalog(
      R"({"note":"x","catalog_version":"1","updated_at":"t","providers":{"mistral":{"label":"A","website":"","type":"api","base_url":"","key_scope":""},)"
      R"("mistral":{"label":"B","website":"","type":"api","base_url":"","key_scope":""}},"categories":{},"models":[]})");
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_EQ(c->providers.size(), 1u);
  EXPECT_EQ(c->providers.at("mistral").label, "B");
  // Unknown keys are ignored when reading and not kept, so a load followed by a save loses them.
  EXPECT_EQ(write_catalog_compact(*c).find("note"), std::string::npos);
  // The pretty form reads back to the same catalogue.
  auto again = parse_catalog(write_catalog_pretty(*c));
  ASSERT_TRUE(again.has_value());
  // The compact text stands in for equality of the two catalogues, since it covers each key that
  // gets written.
  EXPECT_EQ(write_catalog_compact(*again), write_catalog_compact(*c));
}

// Walks through the states in turn: no constraints at all, constraints without the flag, the flag
// false, and the flag true. Both optionals must be set before the answer is yes, so an unknown
// flag counts as no support.
TEST(CatalogRecords, VoiceCloningOnlyWhenTheFlagIsTrue) {
  CatalogModel row;
  EXPECT_FALSE(supports_voice_cloning(row));
  // The constraints have to be created before the flag can be set through them.
  row.tts_constraints = TtsConstraints{};
  EXPECT_FALSE(supports_voice_cloning(row));
  row.tts_constraints->supports_voice_cloning = false;
  EXPECT_FALSE(supports_voice_cloning(row));
  row.tts_constraints->supports_voice_cloning = true;
  EXPECT_TRUE(supports_voice_cloning(row));
}

TEST(CatalogRecords, ANotFinitePriceIsWrittenAsNullAndReadsBackAbsent) {
  ModelCatalog c;
  CatalogModel row;
  row.model_id = "m";
  row.pricing = CatalogModelPricing{};
  // JSON has no way to write infinity, so this value cannot survive a round trip.
  row.pricing->per_minute = std::numeric_limits<double>::infinity();
  c.models.push_back(row);
  const std::string text = write_catalog_compact(c);
  // The price is set, so its key is written, with null as the value. A price that is not set
  // leaves no key at all.
  EXPECT_NE(text.find(R"("pricing":{"per_minute":null})"), std::string::npos) << text;
  auto back = parse_catalog(text);
  ASSERT_TRUE(back.has_value());
  // Reading null gives an absent price, so the second written form would drop the key. The pricing
  // object itself remains, which is why it can be reached through here.
  EXPECT_FALSE(back->models[0].pricing->per_minute.has_value());
}

}  // namespace
}  // namespace quillmere::model_catalog
