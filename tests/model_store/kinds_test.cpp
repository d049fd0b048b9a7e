/*
 * Checks the small value types of the model store and the registry of suggested models, with no
 * disk and no network. The first tests pin the text forms of the enums, which are matched exactly,
 * and the way a fetch spec joins its primary files with an optional extra set. The registry tests
 * then look rows up by id, compare the default parameters each row gives, and build install specs
 * against a hub address passed in by the caller. A row carries the settings and icon for a model
 * id, and an install spec turns that same id into file addresses and local names.
 */
#include "model_store_core/kinds.h"

#include <gtest/gtest.h>

#include "model_store_core/registry/suggested.h"

namespace quillmere::model_store {
namespace {

TEST(ModelStoreKinds, TextFormsReadBackExactlyAndNothingElseReads) {
  for (auto type : {ModelType::Chat, ModelType::Tts, ModelType::Asr, ModelType::Embedding, ModelType::Vision,
                    ModelType::Image}) {
    // Goes out through as_str and back in through the JSON reader, so the two tables cannot drift
    // apart for these six types.
    auto back = model_type_from_json(nlohmann::json(std::string(as_str(type))));
    ASSERT_TRUE(back) << as_str(type);
    EXPECT_EQ(*back, type);
  }
  struct Case {
    nlohmann::json input;
    std::string error;
  };
  // Matching is case-sensitive and the refused text is echoed in backticks, so an empty string
  // gives an empty pair. A number is refused by its JSON kind, before any name is compared.
  for (const Case& c : {Case{"classifier", "unknown variant `classifier`"}, Case{"Chat", "unknown variant `Chat`"},
                        Case{"", "unknown variant ``"}, Case{3, "invalid type: number, expected a variant name"}}) {
    auto read = model_type_from_json(c.input);
    ASSERT_FALSE(read) << c.input.dump();
    EXPECT_EQ(read.error(), c.error);
  }
  // The text form and the enumerator's name differ here: `ollama` is what is read, while
  // debug_name below gives `OllamaLibrary`.
  EXPECT_EQ(source_from_str("ollama"), Source::OllamaLibrary);
  EXPECT_EQ(source_from_str("Ollama"), std::nullopt);
  // One trailing space is enough to refuse the text, since nothing is trimmed.
  EXPECT_EQ(source_from_str("huggingface "), std::nullopt);
  EXPECT_FALSE(source_from_json("GitHub"));
  EXPECT_EQ(debug_name(Source::OllamaLibrary), "OllamaLibrary");
  EXPECT_EQ(as_str(EngineLane::MossFork), "moss-fork");
  EXPECT_EQ(as_str(Lane::System), "system");
}

TEST(ModelStoreKinds, ExtraSetComesAfterThePrimaryAndCountsInTheTotal) {
  FetchedModelSpec wanted;
  wanted.base_url = "http://a/";
  wanted.files = {{"x", "x", "", 10}, {"y", "d/y", "", 20}};
  EXPECT_EQ(wanted.file_sets().size(), 1u);
  // Without an extra set the total is 10 + 20 = 30; the extra file of 5 bytes added below brings
  // it to 35.
  EXPECT_EQ(wanted.total_bytes(), 30u);
  wanted.extra_set = FileSet{"http://b/", {{"z", "z", "", 5}}};
  auto sets = wanted.file_sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].base_url, "http://a/");
  EXPECT_EQ(sets[1].base_url, "http://b/");
  auto all = wanted.all_files();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].remote, "x");
  // all_files keeps the order of the sets, so x and y of the primary come first and z lands at
  // index 2.
  EXPECT_EQ(all[2].remote, "z");
  EXPECT_EQ(wanted.total_bytes(), 35u);
}

TEST(SuggestedRegistry, LookupsAndDefaults) {
  using registry::default_params_for;
  // The count is pinned, so adding or removing a row means changing this number too.
  EXPECT_EQ(registry::suggested_models().size(), 20u);
  // Ids are compared with their case: the same id in lower case is a row, as the defaults below
  // show.
  EXPECT_EQ(registry::suggested_by_id("QWEN3.5-0.8B-Q4_K_M"), nullptr);
  ASSERT_NE(registry::suggested_by_id("smolvlm2-500m-video-q8_0"), nullptr);
  EXPECT_EQ(registry::suggested_by_id("smolvlm2-500m-video-q8_0")->native_ctx(), 16384u);
  // A row without a context size answers with an empty optional, not with zero.
  EXPECT_EQ(registry::suggested_by_id("pocket-tts-q8")->native_ctx(), std::nullopt);

  struct Case {
    std::string id;
    ModelType type;
    nlohmann::json expected;
  };
  // An empty object is the answer both for a row without defaults of its own and for an id that is
  // in no row.
  const Case cases[] = {
      {"qwen3.5-0.8b-q4_k_m", ModelType::Chat, {{"context_window", 262144}, {"max_output_tokens", 8192}}},
      {"supertonic-3", ModelType::Tts, {{"voice_style", "F1"}}},
      {"whisper-large-v3-q4_k_m", ModelType::Asr, nlohmann::json::object()},
      {"not-a-row", ModelType::Chat, nlohmann::json::object()},
      {"flux-3-image-klein-ad-q4_k",
       ModelType::Image,
       {{"sd_slots",
         {{"diffusion_model", "FLUX-3-Image-Klein-AD-Q4_K.gguf"},
          {"vae", "ae.safetensors"},
          {"llm", "Qwen3-VL-4B-Instruct-Uncensored-AD-Q4_K.gguf"}}},
        {"image_steps", 16},
        {"image_cfg", 1.0},
        {"image_max_side", 1024}}},
  };
  for (const Case& c : cases) EXPECT_EQ(default_params_for(c.id, c.type), c.expected) << c.id;
  // The JSON library finds 1 and 1.0 equal, so the comparison above would pass with an integer;
  // the number's kind needs its own check.
  EXPECT_TRUE(default_params_for("flux-3-image-klein-ad-q4_k", ModelType::Image)["image_cfg"].is_number_float());

  EXPECT_EQ(registry::icon_preset_for("pocket-tts-q8"), "preset:kyutai");
  EXPECT_EQ(registry::icon_preset_for("nope"), std::nullopt);
}

TEST(SuggestedRegistry, InstallSpecsNameTheirFilesUnderTheHub) {
  auto flux = registry::user_installable_spec("flux-3-image-klein-ad-q4_k", "http://127.0.0.1:9");
  ASSERT_TRUE(flux);
  EXPECT_EQ(flux->base_url, "http://127.0.0.1:9/AtomicChat/FLUX-3-Image-Klein-GGUF/resolve/main/");
  ASSERT_EQ(flux->files.size(), 2u);
  // The remote name keeps the repository's subfolder, while the local name drops it and the file
  // lands flat in the model's folder.
  EXPECT_EQ(flux->files[1].remote, "vae/ae.safetensors");
  EXPECT_EQ(flux->files[1].local, "ae.safetensors");
  ASSERT_TRUE(flux->extra_set);
  EXPECT_EQ(flux->extra_set->files.at(0).remote, "Qwen3-VL-4B-Instruct-Uncensored-AD-Q4_K.gguf");
  EXPECT_EQ(registry::user_installable_spec("supertonic-3", "h")->files.size(), 17u);
  // all_files is counted here, so files in an extra set are included in the 12.
  EXPECT_EQ(registry::user_installable_spec("moss-tts-nano", "h")->all_files().size(), 12u);
  EXPECT_FALSE(registry::user_installable_spec("nope", "h"));
  // The digest has the 64 characters of a SHA-256 in hex, which leaves the unknown file name as
  // the reason for the refusal; the next line does the same with an unknown id.
  EXPECT_FALSE(registry::set_install_pin("supertonic-3", "not-a-file", std::string(64, 'a'), 1));
  EXPECT_FALSE(registry::set_install_pin("nope", "x", std::string(64, 'a'), 1));
}

}  // namespace
}  // namespace quillmere::model_store
