/*
 * Tests finding a text-to-speech model on disk and reading its settings and voice packs.
 * Resolution takes an id, looks under the user root and then the system root, checks the manifest,
 * the required files and the packs, and returns the paths as a stack. Choosing a style works on
 * that stack alone, while the two JSON loaders take a path. Most checks compare exact error texts,
 * since these also show which check fired first.
 */
#include "ort_tts/stack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::ort_tts {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The order matters: when several files are missing, the error names the one that comes first in
// this table.
constexpr const char* kFiles[] = {"onnx/duration_predictor.onnx", "onnx/text_encoder.onnx", "onnx/vector_estimator.onnx",
                                  "onnx/vocoder.onnx",            "onnx/tts.json",          "onnx/unicode_indexer.json"};

// A model folder with every file of the stack (empty: resolution reads none of them) and the packs.
fs::path install(const fs::path& data, const char* root, const std::string& id, const std::string& manifest,
                 std::initializer_list<const char*> packs = {"F1.json"}) {
  // Both roots share this layout, so the same id can be installed under "user" and "system" side
  // by side.
  const fs::path folder = data / "models" / root / id;
  fs::create_directories(folder / "voice_styles");
  write_file(folder / "store-manifest.json", manifest);
  for (const char* f : kFiles) write_file(folder / f, "");
  for (const char* p : packs) write_file(folder / "voice_styles" / p, "{}");
  return folder;
}

constexpr const char* kTts = R"({"model_type": "tts"})";

TEST(SupertonicStack, IdsAndStyleCodesRefuseSeparatorsDotsAndEmpty) {
  quillmere::testing::TempDataDir dir;
  for (const char* bad : {"", "a/b", "a\\b", "x..y", ".hidden"}) {
    auto got = resolve_supertonic_stack_in(dir.located(), bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), "local_runtime: invalid model id") << bad;
    EXPECT_EQ(validate_style_code(bad).error(), "local_runtime: invalid voice style code") << bad;
  }
  // A refused id must not leave folders behind.
  EXPECT_FALSE(fs::exists(dir.data() / "models"));
  EXPECT_TRUE(validate_model_id("supertonic-3"));
}

TEST(SupertonicStack, TheUserRootWinsAndAnUnreadableManifestFallsThrough) {
  quillmere::testing::TempDataDir dir;
  const fs::path user = install(dir.data(), "user", "st", kTts);
  // Only the system copy names a default style, so default_style as well as the path tells which
  // copy was picked.
  const fs::path system = install(dir.data(), "system", "st", R"({"model_type": "tts", "params": {"voice_style": "F1"}})");
  auto got = resolve_supertonic_stack_in(dir.located(), "st");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->vocoder, user / "onnx/vocoder.onnx");
  EXPECT_FALSE(got->default_style);

  // Broken JSON makes the user copy count as absent, so the search goes on instead of stopping
  // with an error.
  write_file(user / "store-manifest.json", "{not json");
  got = resolve_supertonic_stack_in(dir.located(), "st");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->vocoder, system / "onnx/vocoder.onnx");
  EXPECT_EQ(got->default_style, "F1");

  auto none = resolve_supertonic_stack_in(dir.located(), "other");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "local_runtime: ort tts model 'other' is not installed");
}

TEST(SupertonicStack, OnlyATtsManifestWithEveryFileAndAPackResolves) {
  struct Case {
    const char* manifest;
    const char* remove;  // files taken away, in table order
    const char* remove2;
    const char* want;
  };
  // The type must be exactly the string "tts": other case, another type, a missing field and a
  // number all get the same refusal. In the last row two files are gone, and text_encoder is named
  // because it comes earlier in kFiles, not because of the order of removal.
  const Case cases[] = {
      {R"({"model_type": "TTS"})", nullptr, nullptr, "local_runtime: 'm' is not a TTS model (the ort lane serves the ONNX TTS stacks)"},
      {R"({"model_type": "llm"})", nullptr, nullptr, "local_runtime: 'm' is not a TTS model (the ort lane serves the ONNX TTS stacks)"},
      {R"({"params": {}})", nullptr, nullptr, "local_runtime: 'm' is not a TTS model (the ort lane serves the ONNX TTS stacks)"},
      {R"({"model_type": 3})", nullptr, nullptr, "local_runtime: 'm' is not a TTS model (the ort lane serves the ONNX TTS stacks)"},
      {kTts, "onnx/vocoder.onnx", nullptr, "local_runtime: the supertonic stack is incomplete \u2014 missing onnx/vocoder.onnx"},
      {kTts, "onnx/unicode_indexer.json", "onnx/text_encoder.onnx",
       "local_runtime: the supertonic stack is incomplete \u2014 missing onnx/text_encoder.onnx"},
  };
  for (const auto& c : cases) {
    // A fresh data folder for each case keeps files removed in one from affecting the next.
    quillmere::testing::TempDataDir dir;
    const fs::path folder = install(dir.data(), "user", "m", c.manifest);
    for (const char* r : {c.remove, c.remove2})
      if (r) fs::remove(folder / r);
    auto got = resolve_supertonic_stack_in(dir.located(), "m");
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error(), c.want);
  }

  // A folder in place of a file is not a file; a link to a file is.
  quillmere::testing::TempDataDir dir;
  const fs::path folder = install(dir.data(), "user", "m", kTts);
  fs::remove(folder / "onnx/tts.json");
  // The name exists but is a folder, so a bare existence check would wrongly accept it.
  fs::create_directory(folder / "onnx/tts.json");
  EXPECT_THAT(resolve_supertonic_stack_in(dir.located(), "m").error(), HasSubstr("missing onnx/tts.json"));
  fs::remove(folder / "onnx/tts.json");
  write_file(dir.root() / "elsewhere.json", "{}");
  // The link is followed to its target, even though that lies outside the model folder.
  fs::create_symlink(dir.root() / "elsewhere.json", folder / "onnx/tts.json");
  EXPECT_TRUE(resolve_supertonic_stack_in(dir.located(), "m"));
}

TEST(SupertonicStack, PacksAreTheJsonEntriesInByteOrder) {
  quillmere::testing::TempDataDir dir;
  // The extension is compared exactly, so a.JSON and notes.txt drop out. Byte order puts upper
  // case first, hence B.json before b.json.
  const fs::path folder = install(dir.data(), "user", "m", kTts, {"b.json", "B.json", "a.JSON", "notes.txt"});
  // Packs are chosen by name alone, so even a folder called dir.json is listed.
  fs::create_directory(folder / "voice_styles" / "dir.json");
  auto got = resolve_supertonic_stack_in(dir.located(), "m");
  ASSERT_TRUE(got) << got.error();
  EXPECT_THAT(got->styles, ElementsAre(folder / "voice_styles/B.json", folder / "voice_styles/b.json",
                                       folder / "voice_styles/dir.json"));

  quillmere::testing::TempDataDir none;
  // Neither name passes the filter, which leaves an empty list. That is a different error from the
  // missing folder tested next.
  const fs::path f2 = install(none.data(), "user", "m", kTts, {"a.JSON", "x.txt"});
  EXPECT_EQ(resolve_supertonic_stack_in(none.located(), "m").error(),
            "local_runtime: no voice styles in " + f2.string() + " (the ort lane needs the native packs)");
  fs::remove_all(f2 / "voice_styles");
  EXPECT_THAT(resolve_supertonic_stack_in(none.located(), "m").error(),
              StartsWith("local_runtime: voice_styles unreadable in " + f2.string() + ": "));
}

TEST(SupertonicStack, StyleChoiceRequestedThenDefaultThenFirst) {
  SupertonicStack stack;
  // These paths need not exist: the choice compares file names without their extension and never
  // opens a pack.
  stack.styles = {"/m/voice_styles/F1.json", "/m/voice_styles/M1.json"};
  EXPECT_EQ(*resolve_style_path(stack, std::nullopt), "/m/voice_styles/F1.json");
  EXPECT_EQ(*resolve_style_path(stack, "M1"), "/m/voice_styles/M1.json");
  // Codes are compared with case, and the error lists the installed ones so the caller can pick.
  EXPECT_EQ(resolve_style_path(stack, "m1").error(),
            "local_runtime: voice style 'm1' is not one of the installed packs (F1, M1)");
  // A requested code is validated before it is compared, so this error differs from the one for an
  // unknown pack.
  EXPECT_EQ(resolve_style_path(stack, "../x").error(), "local_runtime: invalid voice style code");
  stack.default_style = "M1";
  EXPECT_EQ(*resolve_style_path(stack, std::nullopt), "/m/voice_styles/M1.json");
  // A default is only compared, never validated.
  stack.default_style = "../x";
  EXPECT_EQ(resolve_style_path(stack, std::nullopt).error(),
            "local_runtime: voice style '../x' is not one of the installed packs (F1, M1)");
}

TEST(SupertonicStack, StylePacksLoadAsSingleBatchTensors) {
  quillmere::testing::TempDir dir;
  struct Case {
    const char* json;
    const char* error;  // nullptr: loads
  };
  // Values are flattened, so only their number has to fit the dims: [[1,2,3],[4,5,6]] and
  // [[1,2,3,4,5,6]] load alike. Objects may also be arrays in field order, and unknown fields are
  // ignored. The dims must be three with a leading 1, and are checked before the count: [2, 4, 8]
  // with one value reports the dims. Five values against 1·2·3 = 6 report the count.
  const Case cases[] = {
      {R"({"style_ttl": {"data": [[[1,2,3],[4,5,6]]], "dims": [1,2,3]}, "style_dp": {"data": [[[7]]], "dims": [1,1,1]}, "x": 0})", nullptr},
      {R"({"style_ttl": {"data": [[[1,2,3,4,5,6]]], "dims": [1,2,3]}, "style_dp": [[[[7]]], [1,1,1]]})", nullptr},
      {R"([{"data": [[[1,2,3,4,5,6]]], "dims": [1,2,3]}, {"data": [[[7]]], "dims": [1,1,1]}])", nullptr},
      {R"({"style_ttl": {"data": [[[1,2,3,4,5]]], "dims": [1,2,3]}, "style_dp": {"data": [[[7]]], "dims": [1,1,1]}})",
       "local_runtime: voice style data 5 != dims [1, 2, 3]"},
      {R"({"style_ttl": {"data": [[[1]]], "dims": [2,4,8]}, "style_dp": {"data": [[[7]]], "dims": [1,1,1]}})",
       "local_runtime: voice style dims [2, 4, 8] unsupported (the single-batch law)"},
      {R"({"style_ttl": {"data": [[[1]]], "dims": [1,1]}, "style_dp": {"data": [[[7]]], "dims": [1,1,1]}})",
       "local_runtime: voice style dims [1, 1] unsupported (the single-batch law)"},
      {R"({"style_ttl": {"data": [[[1]]], "dims": [1,1,1]}, "style_dp": {"data": [[[7, 8]]], "dims": [1,1,1]}})",
       "local_runtime: voice style data 2 != dims [1, 1, 1]"},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / "p.json", c.json);
    auto got = load_voice_style(dir.path() / "p.json");
    if (!c.error) {
      ASSERT_TRUE(got) << c.json << ": " << got.error();
      EXPECT_THAT(got->ttl.shape, ElementsAre(1, 2, 3));
      EXPECT_THAT(got->ttl.data, ElementsAre(1, 2, 3, 4, 5, 6));
      // The last element sits at (0·2 + 1)·3 + 2 = 5 in the flat data.
      EXPECT_EQ(got->ttl.get(0, 1, 2), 6.0f);
      EXPECT_THAT(got->dp.data, ElementsAre(7));
    } else {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // A missing style_dp, data nested two levels deep instead of three, and text that is not JSON
  // all count as invalid.
  for (const char* bad : {R"({"style_ttl": {"data": [[[1]]], "dims": [1,1,1]}})", R"({"style_ttl": {"data": [[1]], "dims": [1,1,1]}, "style_dp": {"data": [[[7]]], "dims": [1,1,1]}})",
                          "nope"}) {
    write_file(dir.path() / "p.json", bad);
    EXPECT_THAT(load_voice_style(dir.path() / "p.json").error(), StartsWith("local_runtime: voice style invalid: ")) << bad;
  }
  // A file that cannot be read is told apart from one that can be read but not parsed.
  EXPECT_THAT(load_voice_style(dir.path() / "none.json").error(), StartsWith("local_runtime: voice style unreadable: "));
}

TEST(SupertonicStack, TtsJsonReadsObjectsOrArraysAndRefusesUnusableSizes) {
  quillmere::testing::TempDir dir;
  // The array form is positional: sample rate and base chunk size first, then compress factor and
  // latent size. The extra "more" field is ignored.
  for (const char* ok : {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}, "more": 1})",
                         R"([[44100, 512], [6, 24]])"}) {
    write_file(dir.path() / "tts.json", ok);
    auto got = load_tts_json(dir.path() / "tts.json");
    ASSERT_TRUE(got) << ok << ": " << got.error();
    EXPECT_EQ(got->sample_rate, 44100);
    EXPECT_EQ(got->base_chunk_size, 512);
    EXPECT_EQ(got->chunk_compress_factor, 6);
    EXPECT_EQ(got->latent_dim, 24);
  }
  // Refused in turn: a missing size, a zero factor, a negative size, two chunk sizes whose product
  // 65536·65536 is 4294967296, a latent size of that same value, a zero sample rate and an empty
  // array. Each chunk size in the product case is a plain positive number, so the check has to
  // cover the product too.
  for (const char* bad : {R"({"ae": {"sample_rate": 44100}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
                          R"([[44100, 512], [0, 24]])", R"([[44100, -512], [6, 24]])", R"([[44100, 65536], [65536, 24]])",
                          R"([[44100, 512], [6, 4294967296]])", R"([[0, 512], [6, 24]])", "[]"}) {
    write_file(dir.path() / "tts.json", bad);
    auto got = load_tts_json(dir.path() / "tts.json");
    ASSERT_FALSE(got) << bad;
    EXPECT_THAT(got.error(), StartsWith("local_runtime: tts.json invalid: ")) << bad;
  }
  EXPECT_THAT(load_tts_json(dir.path() / "none.json").error(), StartsWith("local_runtime: tts.json unreadable: "));
}

}  // namespace
}  // namespace quillmere::ort_tts
