// The user model inventory: its exact file form, the override operations, the refusal to
// replace an unreadable file, serialised cycles, and the compute and prompt-mass operations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "model_catalog/compute_ops.h"
#include "model_catalog/inventory.h"
#include "support/temp_dir.h"

namespace quillmere::model_catalog {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Gives each test its own data directory and the path of the inventory file in it. The file is not
// created here, so a test begins with no inventory at all. The located directory is computed from
// dir_, which therefore has to be declared first.
class InventoryTest : public ::testing::Test {
 protected:
  const layout::DataDir& data() const { return located_; }
  fs::path file() const { return user_models_path(data()); }
  testing::TempDataDir dir_;
  layout::DataDir located_ = dir_.located();
};

// Builds an override from its fields in declaration order. The time has a fixed default, so a test
// can compare the written file character by character.
ModelParamsOverride override_of(std::string p, std::string m, std::optional<std::uint64_t> cw,
                                std::optional<std::uint64_t> mot, std::string at = "2025-01-01T00:00:00Z") {
  return {std::move(p), std::move(m), cw, mot, std::move(at)};
}

TEST_F(InventoryTest, FirstUpsertWritesTheWholeDefaultInventory) {
  ASSERT_TRUE(upsert_model_override(data(), override_of("openai", "m1", 32000, std::nullopt)).has_value());
  // The whole file is compared, so the order of the fields counts too. Empty lists and unset
  // values are written out as [] and null, and there is no final newline.
  EXPECT_EQ(read_file(file()),
            "{\n  \"models\": [],\n  \"overrides\": [\n    {\n      \"provider_id\": \"openai\",\n"
            "      \"model_id\": \"m1\",\n      \"context_window\": 32000,\n      \"max_output_tokens\": null,\n"
            "      \"updated_at\": \"2025-01-01T00:00:00Z\"\n    }\n  ],\n  \"compute\": {\n    \"global\": null,\n"
            "    \"per_model\": [],\n    \"auto_bench\": null\n  },\n  \"injection_mass\": null\n}");
}

TEST_F(InventoryTest, FilesThatReadAsEmptyOrAsTheirContent) {
  struct Case {
    const char* text;
    std::size_t models;
    std::size_t overrides;
  };
  // One bad value anywhere makes the whole file read as empty: a window of 1.5 does not merely
  // lose its override. Unknown fields are ignored, and an override may be a plain array in field
  // order, so ["p","m",null,5,"t"] reads as no window and a max_output_tokens of 5.
  const Case cases[] = {
      {"", 0, 0},
      {"  \n\t", 0, 0},
      {R"({"overrides":[{"provider_id":"p","model_id":"m","updated_at":"t"}]})", 0, 0},  // no models
      {R"({"models":[]})", 0, 0},
      {R"({"models":[],"overrides":[{"provider_id":"p","model_id":"m"}]})", 0, 0},  // no updated_at
      {R"({"models":[{"id":"i","provider_id":"p","model_id":"m","source":"s","added_at":"a"}]})", 0, 0},
      {R"({"models":[{"id":"i","provider_id":"p","model_id":"m","category":"c","source":"s","added_at":"a","x":1}],)"
       R"("overrides":[["p","m",null,5,"t"]],"extra":true})",
       1, 1},
      {R"({"models":[],"overrides":[{"provider_id":"p","model_id":"m","context_window":1.5,"updated_at":"t"}]})", 0, 0},
      {R"({"models":[],"compute":{"per_model":[{"model_id":"a","choice":"GPU","updated_at":"t"}]}})", 0, 0},
      {R"({"models":[],"injection_mass":{"tokens":-1,"measured_at":"t"}})", 0, 0},
      {R"({"models":[],"models":[]})", 0, 0},
  };
  for (const Case& c : cases) {
    write_file(file(), c.text);
    // Loading has no error to return: a file it cannot use looks the same as an empty inventory,
    // which is why the counts are all that can be compared.
    UserModelInventory inv = load_user_models(data());
    EXPECT_EQ(inv.models.size(), c.models) << c.text;
    EXPECT_EQ(inv.overrides.size(), c.overrides) << c.text;
  }
}

TEST_F(InventoryTest, OverridesAreFoundReplacedInPlaceAndRemoved) {
  EXPECT_FALSE(find_model_override(data(), "p", "m").has_value());
  // Removing from an inventory that does not exist is a success that answers false, and it must
  // not create the file on the way.
  auto none = remove_model_override(data(), "p", "m");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(file()));

  // The pair p and m appears twice, with the windows 1 and 3 on either side of another provider,
  // so the tests below can tell the first match from the last.
  write_file(file(), R"({"models":[],"overrides":[)"
                     R"({"provider_id":"p","model_id":"m","context_window":1,"updated_at":"a"},)"
                     R"({"provider_id":"q","model_id":"m","context_window":2,"updated_at":"a"},)"
                     R"({"provider_id":"p","model_id":"m","context_window":3,"updated_at":"a"}]})");
  EXPECT_EQ(find_model_override(data(), "p", "m")->context_window, 1u);
  // The new override takes the first match's place, at index 0, and nothing of the old one is
  // merged in: the window 1 is gone because the new one sets none.
  ASSERT_TRUE(upsert_model_override(data(), override_of("p", "m", std::nullopt, 7, "b")).has_value());
  UserModelInventory inv = load_user_models(data());
  ASSERT_EQ(inv.overrides.size(), 3u);
  EXPECT_FALSE(inv.overrides[0].context_window.has_value());  // replaced whole
  EXPECT_EQ(inv.overrides[0].max_output_tokens, 7u);
  EXPECT_EQ(inv.overrides[2].context_window, 3u);  // a second override of the pair stays
  ASSERT_TRUE(upsert_model_override(data(), override_of("P", "m", 9, std::nullopt)).has_value());
  EXPECT_EQ(load_user_models(data()).overrides.size(), 4u);  // case counts
  // Unlike the replacement, removal takes every override of the pair. Of the four entries p, q, p
  // and P, both p go, and q and P stay.
  auto removed = remove_model_override(data(), "p", "m");
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  inv = load_user_models(data());
  ASSERT_EQ(inv.overrides.size(), 2u);
  EXPECT_EQ(inv.overrides[0].provider_id, "q");
}

TEST_F(InventoryTest, AnUnreadableFileIsNeverReplaced) {
  const std::string damaged = R"({"models":[{"id":"keep me")";
  write_file(file(), damaged);
  EXPECT_TRUE(load_user_models(data()).models.empty());  // readers see the empty inventory
  // A change starts from what was read. Going on from the empty inventory here would write over
  // the user's damaged but perhaps recoverable file, so the change is refused with the file's path
  // in the message.
  auto st = upsert_model_override(data(), override_of("p", "m", 1, std::nullopt));
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().find("cannot be read"), std::string::npos) << st.error();
  EXPECT_NE(st.error().find(file().string()), std::string::npos) << st.error();
  // Saving directly is refused too, so the guard also holds for callers that bring a complete
  // inventory of their own.
  EXPECT_FALSE(save_user_models(data(), UserModelInventory{}).has_value());
  EXPECT_FALSE(set_global_compute_choice(data(), ComputeChoice::kGpu).has_value());
  EXPECT_EQ(read_file(file()), damaged);
  // An operation that would write nothing still answers normally.
  auto removed = remove_model_override(data(), "p", "m");
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(*removed);
  // Bytes that are not UTF-8 count as unreadable too.
  write_file(file(), std::string("{\"models\":[],\"x\":\"\xff\"}"));
  // The stray byte sits in an unknown field that would otherwise be ignored, yet it makes the
  // whole file unreadable and blocks the change.
  EXPECT_FALSE(upsert_model_override(data(), override_of("p", "m", 1, std::nullopt)).has_value());
}

TEST_F(InventoryTest, ConcurrentCyclesLoseNoChange) {
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads are
    // already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Even threads write overrides and odd ones compute choices, two parts of the same file,
        // so each kind can overwrite the other if cycles overlap. The ids never collide: thread 3
        // at step 4 writes "m34".
        if (t % 2 == 0)
          (void)upsert_model_override(data(), override_of("p", "m" + std::to_string(t * kEach + i), 1, std::nullopt));
        else
          (void)set_model_compute_choice(data(), "m" + std::to_string(t * kEach + i), ComputeChoice::kCpu);
      }
    });
  }
  for (auto& th : threads) th.join();
  UserModelInventory inv = load_user_models(data());
  // Four of the eight threads with ten changes each make 40. One cycle that saved over another's
  // change would leave fewer.
  EXPECT_EQ(inv.overrides.size(), static_cast<std::size_t>(kThreads / 2 * kEach));
  EXPECT_EQ(inv.compute.per_model.size(), static_cast<std::size_t>(kThreads / 2 * kEach));
}

TEST_F(InventoryTest, SaveReportsAFolderThatCannotBeMade) {
  // A plain file takes the place of the folder, so the directories below it cannot be made,
  // whatever the user's permissions.
  write_file(data() / "system", "file");
  auto st = upsert_model_override(data(), override_of("p", "m", 1, std::nullopt));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().starts_with("Create catalog dir: ")) << st.error();
}

TEST(ComputeChoiceText, ExactTextsOnly) {
  // Each choice is turned into its text and back, which keeps the two conversions in step.
  for (auto c : {ComputeChoice::kAuto, ComputeChoice::kPreferCpu, ComputeChoice::kPreferGpu, ComputeChoice::kCpu,
                 ComputeChoice::kGpu})
    EXPECT_EQ(compute_choice_from_text(as_str(c)), c);
  for (const char* bad : {"GPU", " gpu", "prefer_cpu", "Auto", ""}) EXPECT_FALSE(compute_choice_from_text(bad)) << bad;
  // Decoding from JSON follows the same exact texts, and its error lists the accepted ones in
  // order.
  auto err = codec::decode_text<ComputeChoice>("\"Gpu\"");
  ASSERT_FALSE(err.has_value());
  EXPECT_NE(err.error().find("unknown variant `Gpu`, expected one of `auto`, `prefer-cpu`, `prefer-gpu`, `cpu`, `gpu`"),
            std::string::npos)
      << err.error();
}

TEST_F(InventoryTest, ComputeChoices) {
  ASSERT_TRUE(set_global_compute_choice(data(), ComputeChoice::kGpu).has_value());
  EXPECT_EQ(load_compute_preference(data()).global, ComputeChoice::kGpu);
  // Choosing "auto" globally clears the stored value instead of storing the word, so the file goes
  // back to null and the loaded preference has no global choice.
  ASSERT_TRUE(set_global_compute_choice(data(), ComputeChoice::kAuto).has_value());
  EXPECT_FALSE(load_compute_preference(data()).global.has_value());
  EXPECT_NE(read_file(file()).find("\"global\": null"), std::string::npos);

  ASSERT_TRUE(set_model_compute_choice(data(), "A", ComputeChoice::kGpu).has_value());
  ASSERT_TRUE(set_model_compute_choice(data(), "B", ComputeChoice::kCpu).has_value());
  ASSERT_TRUE(set_model_compute_choice(data(), "a", ComputeChoice::kCpu).has_value());
  // Setting "A" again drops its old entry and appends the new one, so the order becomes B, a, A.
  // Overrides behave differently and keep their place. "a" and "A" are separate models.
  ASSERT_TRUE(set_model_compute_choice(data(), "A", ComputeChoice::kPreferCpu).has_value());
  auto pm = load_compute_preference(data()).per_model;
  ASSERT_EQ(pm.size(), 3u);
  EXPECT_EQ(pm[0].model_id, "B");
  EXPECT_EQ(pm[1].model_id, "a");
  EXPECT_EQ(pm[2].model_id, "A");
  EXPECT_EQ(pm[2].choice, ComputeChoice::kPreferCpu);
  // For a single model "auto" means no entry of its own, so the list shrinks from three to two.
  ASSERT_TRUE(set_model_compute_choice(data(), "A", ComputeChoice::kAuto).has_value());
  EXPECT_EQ(load_compute_preference(data()).per_model.size(), 2u);
  // A stored "auto" written by other means reads as a present value.
  write_file(file(), R"({"models":[],"compute":{"global":"auto"}})");
  EXPECT_EQ(load_compute_preference(data()).global, ComputeChoice::kAuto);
}

TEST_F(InventoryTest, BenchVerdictAndPromptMass) {
  // The figures are the CPU's and then the GPU's; the missing one is written as null.
  save_auto_bench_verdict(data(), {12.5, std::nullopt, "cpu", "2025-01-01T00:00:00Z"});
  EXPECT_NE(read_file(file()).find("\"gpu_tps\": null"), std::string::npos);
  EXPECT_FALSE(load_injection_mass(data()).has_value());

  // No total has been saved yet, so the record takes the sum of the sections: 5 + 50 + 100 + 0 +
  // 10 = 165. The section with zero tokens is kept.
  save_injection_sections(data(), {{"workspace", 5}, {"tools", 50}, {"system", 100}, {"memory", 0}, {"identity", 10}});
  auto rec = load_injection_mass(data());
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->tokens, 165u);
  const std::string text = read_file(file());
  // Sections are written in the order of their names, not in the order in which they were passed.
  EXPECT_LT(text.find("identity"), text.find("memory"));
  EXPECT_LT(text.find("tools"), text.find("workspace"));

  // Saving a total replaces the 165 but leaves the five sections, so the two need not add up
  // afterwards.
  save_injection_mass(data(), 900);
  rec = load_injection_mass(data());
  EXPECT_EQ(rec->tokens, 900u);
  EXPECT_EQ(rec->sections->size(), 5u);
  const std::string measured = rec->measured_at;
  // Now that a record exists, saving sections leaves its total and its time alone. An empty set is
  // stored as present and empty, which is not the same as having no sections.
  save_injection_sections(data(), {});
  rec = load_injection_mass(data());
  EXPECT_EQ(rec->tokens, 900u);
  EXPECT_EQ(rec->measured_at, measured);
  EXPECT_TRUE(rec->sections->empty());
  // The verdict saved first has survived the later writes, since each of them changes its own part
  // and carries the rest along.
  EXPECT_EQ(load_compute_preference(data()).auto_bench->cpu_tps, 12.5);
}

TEST_F(InventoryTest, AdvisorySavesLogTheirFailureAndReturn) {
  // Blocks the folder with a plain file, so each of the three saves below must fail.
  write_file(data() / "system", "file");
  std::ostringstream log;
  // The default logger belongs to the whole process, so it is kept to be put back afterwards.
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  // These saves return nothing, so the log is the one place where their failure can be seen. None
  // of them may stop the caller.
  save_auto_bench_verdict(data(), {1, 2, "cuda", "t"});
  save_injection_mass(data(), 5);
  save_injection_sections(data(), {{"system", 1}});
  // Put back before the checks and before log goes out of scope, because the temporary logger's
  // sink writes into that local stream.
  spdlog::set_default_logger(previous);
  const std::string text = log.str();
  for (const char* tag : {"[625F] auto-bench verdict persist failed (advisory, ignored): Create catalog dir: ",
                          "[634-B] injection-mass persist failed (advisory, ignored): Create catalog dir: ",
                          "[637-A] injection-sections persist failed (advisory, ignored): Create catalog dir: "})
    EXPECT_NE(text.find(tag), std::string::npos) << tag << "\n" << text;
}

}  // namespace
}  // namespace quillmere::model_catalog
