// Local model rows from the store's manifests, the served context size, the GPU line, and the
// three look-ups with their precedence.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "model_catalog/inventory.h"
#include "model_catalog/local_rows.h"
#include "model_catalog/local_services.h"
#include "model_catalog/lookups.h"

namespace quillmere::model_catalog {
namespace {

namespace fs = std::filesystem;

// Fixture for tests that write store manifests under data() and then read them back as rows or
// limits. The local services are set through a free function, so they outlive a test object: SetUp
// installs a stub and TearDown puts an empty set back, or the next test would inherit the stub.
class LocalTest : public CatalogFixture {
 protected:
  void SetUp() override {
    LocalServices s;
    // A single id is known. For the others the nullopt makes the row fall back to what its
    // manifest says, with the id as the label.
    s.suggested_by_id = [](std::string_view id) -> std::optional<SuggestedModel> {
      if (id == "known-vision") return SuggestedModel{"Known Vision", {"tools", "vision"}, "gemma"};
      return std::nullopt;
    };
    set_local_services(std::move(s));
  }
  void TearDown() override { set_local_services({}); }

  // The folder name and the id inside the JSON are independent, so a test can make them differ:
  // folder "b" below holds the id "voice".
  void manifest(const std::string& lane, const std::string& folder, const std::string& json) {
    testing::write_file(data() / "models" / lane / folder / "store-manifest.json", json);
  }
};

TEST_F(LocalTest, RowsFollowTheManifests) {
  EXPECT_TRUE(local_catalog_rows(data()).empty());
  manifest("user", "plain-chat", R"({"id":"plain-chat","model_type":"chat","params":{"max_output_tokens":4096,"runtime_ctx_size":8192}})");
  manifest("user", "b", R"({"id":"voice","model_type":"tts","params":{"max_output_tokens":4096.0}})");
  manifest("user", "c", R"({"id":"ears","model_type":"asr"})");
  manifest("user", "d", R"({"id":"known-vision","model_type":"asr"})");
  manifest("user", "e", R"({"id":"emb","model_type":"embedding"})");
  manifest("user", "f", R"({"id":"shout","model_type":"Chat"})");
  manifest("user", "g", R"(not json)");
  manifest("user", "h", R"({"id":5,"model_type":"chat"})");
  // The same id in the second lane is neither merged nor dropped. Its negative limit leaves the
  // field absent but keeps the row.
  manifest("system", "x", R"({"id":"plain-chat","model_type":"chat","params":{"max_output_tokens":-1}})");
  testing::write_file(data() / "models" / "user" / "plain-file", "x");
  fs::create_directories(data() / "models" / "user" / "empty");

  std::map<std::string, std::vector<CatalogModel>> by_id;
  std::vector<std::string> order;
  // The id is copied into the order list before the row is moved away, since a moved-from row no
  // longer has a dependable id.
  for (CatalogModel& r : local_catalog_rows(data())) {
    order.push_back(r.model_id);
    by_id[r.model_id].push_back(std::move(r));
  }
  // Nine manifests give five rows: the embedding model, the capitalised "Chat", the broken JSON
  // and the numeric id are left out, as are the plain file and the empty folder. The assertion is
  // fatal because back() on an empty vector is undefined.
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order.back(), "plain-chat");  // the system lane comes after the user lane

  const CatalogModel& chat = by_id["plain-chat"][0];
  EXPECT_EQ(chat.label, "plain-chat");
  EXPECT_EQ(chat.company, "Quillmere");
  EXPECT_EQ(chat.capabilities, std::vector<std::string>{"tools"});
  EXPECT_EQ(chat.context_window, 8192u);
  EXPECT_EQ(chat.max_output_tokens, 4096u);
  EXPECT_EQ(chat.privacy, "local");
  EXPECT_FALSE(chat.icon.has_value());
  EXPECT_FALSE(by_id["plain-chat"][1].max_output_tokens.has_value());

  const CatalogModel& voice = by_id["voice"][0];
  EXPECT_EQ(voice.category, "text-to-speech");
  EXPECT_EQ(voice.capabilities, std::vector<std::string>{"tools"});
  EXPECT_EQ(voice.input_modalities, std::vector<std::string>{"text"});
  EXPECT_EQ(voice.output_modalities, std::vector<std::string>{"audio"});
  EXPECT_FALSE(voice.context_window.has_value());
  // The manifest says 4096.0, and a limit written as a floating-point number is not taken even
  // when it is whole.
  EXPECT_FALSE(voice.max_output_tokens.has_value());

  const CatalogModel& ears = by_id["ears"][0];
  EXPECT_TRUE(ears.capabilities.empty());
  EXPECT_EQ(ears.input_modalities, std::vector<std::string>{"audio"});

  // The two sources mix here. Label, icon and the image input come from the suggested model, while
  // the category still follows the manifest's "asr".
  const CatalogModel& vision = by_id["known-vision"][0];
  EXPECT_EQ(vision.label, "Known Vision");
  EXPECT_EQ(vision.input_modalities, (std::vector<std::string>{"text", "image"}));
  EXPECT_EQ(vision.icon, "preset:gemma");
  EXPECT_EQ(vision.category, "speech-to-text");

  const CatalogProvider p = local_provider_entry();
  EXPECT_EQ(p.label, "Local");
  EXPECT_EQ(p.type, "local");
  EXPECT_EQ(p.base_url, "http://127.0.0.1");
  EXPECT_EQ(p.key_scope, "");
}

TEST_F(LocalTest, ServedContextComesFromTheManifest) {
  // A runtime_ctx_size of 0 counts as not set, so context_window answers with 32768.
  manifest("user", "sized", R"({"id":"sized","model_type":"chat","params":{"runtime_ctx_size":0,"context_window":32768}})");
  manifest("user", "bare", R"({"id":"bare","model_type":"chat"})");
  manifest("user", "tts", R"({"id":"tts","model_type":"tts","params":{"runtime_ctx_size":100}})");
  EXPECT_EQ(served_ctx_for(data(), "sized"), 32768u);
  // With no size in the manifest there is still an answer. Only its presence is checked.
  EXPECT_TRUE(served_ctx_for(data(), "bare").has_value());
  EXPECT_FALSE(served_ctx_for(data(), "tts").has_value());
  // An empty id, the two dot names and an id with a separator cannot name a single model folder,
  // and they give no value, just like an id that has no manifest.
  for (const char* id : {"", ".", "..", "a/b", "missing"}) EXPECT_FALSE(served_ctx_for(data(), id).has_value()) << id;
  LocalServices fitted;
  fitted.fit_context = [](const fs::path&, std::optional<std::uint64_t> ceiling) {
    // The manifest's 32768 arrives as the ceiling, so the result is min(32768, 16384) = 16384. The
    // template argument is spelled out because the operands have different integer types.
    return std::min<std::uint64_t>(ceiling.value_or(1u << 20), 16384);
  };
  set_local_services(std::move(fitted));
  EXPECT_EQ(served_ctx_for(data(), "sized"), 16384u);
}

TEST(GpuLine, ParsesTheManagementToolsLine) {
  GpuInfo g = parse_gpu_line("NVIDIA GeForce RTX 3060, 12288, 8.6");
  EXPECT_TRUE(g.present);
  EXPECT_EQ(g.name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(g.vram_mb, 12288u);
  EXPECT_EQ(GpuInfoWire::from(g).compute_cap, "8.6");
  EXPECT_EQ(resolve_variant(g), "cuda");
  // One unusable field rejects the whole line: missing fields, memory that is not a number, or a
  // capability that is not a number.
  for (const char* bad : {"", "garbage", "GPU, lots, 8.6", "GPU, 100, eight"}) EXPECT_FALSE(parse_gpu_line(bad).present) << bad;
  EXPECT_EQ(GpuInfoWire::from(GpuInfo{}).compute_cap, "0.0");
  struct Case {
    std::uint64_t mb;
    std::uint8_t major, minor;
    const char* variant;
  };
  // Both limits must hold. 2048 MB is just enough and 2047 is not, while capability 3.7 fails
  // however much memory there is.
  for (const Case& c : {Case{2048, 5, 0, "cuda"}, Case{2047, 5, 0, "cpu"}, Case{8192, 3, 7, "cpu"}})
    EXPECT_EQ(resolve_variant({true, "g", c.mb, c.major, c.minor}), c.variant);
  EXPECT_EQ(resolve_variant({}), "cpu");
}

class LookupTest : public LocalTest {
 protected:
  // Both rows share the model id, so only the provider tells them apart. The local row's 777 and
  // 999 occur nowhere else, which shows when a look-up has used it.
  ModelCatalog cat() {
    CatalogModel m1 = row("openai", "m1");
    m1.context_window = 128000;
    m1.max_output_tokens = 16384;
    CatalogModel local = row("local", "m1");
    local.max_output_tokens = 777;
    local.context_window = 999;
    return catalogue("t", {m1, local});
  }
};

TEST_F(LookupTest, OverridesComeFirstThenLocalSourcesThenTheCatalogue) {
  const ModelCatalog c = cat();
  EXPECT_EQ(lookup_model_context_window(c, "openai", "m1"), 128000u);
  EXPECT_EQ(lookup_model_max_output_tokens(c, "openai", "m1"), 16384u);
  EXPECT_FALSE(lookup_model_context_window(c, "OpenAI", "m1").has_value());
  EXPECT_FALSE(lookup_model_pricing(c, "OpenAI", "m1").has_value());

  ASSERT_TRUE(upsert_model_override(data(), {"openai", "m1", 32000, std::nullopt, "t"}).has_value());
  EXPECT_EQ(lookup_model_context_window(c, "openai", "m1"), 32000u);
  // Each field falls through by itself: the override sets only the context window, so the output
  // limit still comes from the catalogue.
  EXPECT_EQ(lookup_model_max_output_tokens(c, "openai", "m1"), 16384u);
  // Zero is a real override value, not a sign for "unset", so both look-ups return 0 instead of
  // falling back.
  ASSERT_TRUE(upsert_model_override(data(), {"openai", "m1", 0, 0, "t"}).has_value());
  EXPECT_EQ(lookup_model_context_window(c, "openai", "m1"), 0u);
  EXPECT_EQ(lookup_model_max_output_tokens(c, "openai", "m1"), 0u);

  // Local with a data directory: the manifests decide, never the catalogue row.
  EXPECT_FALSE(lookup_model_max_output_tokens(c, "local", "m1").has_value());
  EXPECT_FALSE(lookup_model_context_window(c, "local", "m1").has_value());
  manifest("system", "m1", R"({"id":"m1","model_type":"chat","params":{"max_output_tokens":4096}})");
  EXPECT_EQ(lookup_model_max_output_tokens(c, "local", "m1"), 4096u);
  // A user manifest that cannot be parsed is passed over, and the system lane's 4096 still
  // answers.
  manifest("user", "m1", R"(not json)");
  EXPECT_EQ(lookup_model_max_output_tokens(c, "local", "m1"), 4096u);
  // A readable user manifest settles the matter even without a limit: the search does not go on to
  // the system lane.
  manifest("user", "m1", R"({"id":"m1","model_type":"chat","params":{}})");
  EXPECT_FALSE(lookup_model_max_output_tokens(c, "local", "m1").has_value());
  manifest("user", "m1", R"({"id":"m1","model_type":"chat","params":{"max_output_tokens":4096.0}})");
  EXPECT_FALSE(lookup_model_max_output_tokens(c, "local", "m1").has_value());

  // Without a data directory the catalogue alone answers, for the local provider too.
  testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", (dir_.root() / "nowhere").string());
  testing::ScopedEnv no_home("HOME", (dir_.root() / "nowhere").string());
  // The zero override lives in the data directory, so it disappears with it and 128000 is back.
  EXPECT_EQ(lookup_model_context_window(c, "openai", "m1"), 128000u);
  EXPECT_EQ(lookup_model_max_output_tokens(c, "local", "m1"), 777u);
  EXPECT_EQ(lookup_model_context_window(c, "local", "m1"), 999u);
}

TEST_F(LookupTest, PricesComeFromTheFirstRowAlone) {
  ModelCatalog c = cat();
  CatalogModel priced = row("openai", "m1");
  priced.pricing = CatalogModelPricing{};
  priced.pricing->input_per_1m_tokens = 2.5;
  priced.pricing->output_per_1m_tokens = 10;
  c.models.push_back(priced);
  EXPECT_FALSE(lookup_model_pricing(c, "openai", "m1").has_value());  // the first row has none
  // This leaves the local row and the priced one, so the priced row is now the first for openai
  // and m1.
  c.models.erase(c.models.begin());
  // An override of the two token limits neither hides nor changes the price.
  ASSERT_TRUE(upsert_model_override(data(), {"openai", "m1", 1, 1, "t"}).has_value());
  auto p = lookup_model_pricing(c, "openai", "m1");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->input_per_1m_tokens, 2.5);
}

}  // namespace
}  // namespace quillmere::model_catalog
