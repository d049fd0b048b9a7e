// The twelve commands: their answers and errors, the catalog://updated event around the
// synchronisation (driven through a loopback double of it), and the user model commands.
#include <gtest/gtest.h>

#include "agents/test_vault.h"
#include "catalog_fixture.h"
#include "crypto/secret_commands.h"
#include "model_catalog/catalog_sync.h"
#include "model_catalog/commands.h"
#include "model_catalog/compute_ops.h"
#include "model_catalog/local_services.h"
#include "program/modules.h"
#include "support/command_driver.h"

namespace quillmere::model_catalog {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Stands in for the synchronisation subsystem: answers what the store holds, or a set error,
// and writes the cache the way a refresh does.
class LoopbackSync final : public CatalogSync {
 public:
  // While set, both operations fail with this text. The full run still loads the catalogue first,
  // so a load failure is answered ahead of it.
  std::optional<std::string> error;
  int full_runs = 0;
  std::vector<std::string> refreshed;
  // Filled before the error check, so failed runs are recorded here as well, unlike in refreshed,
  // which gets an id only when no error is set.
  std::vector<SyncCall> calls;

  Result<ModelCatalog> sync_catalog(const layout::DataDir& data, const fs::path& res, bool force, const SyncCall& call) override {
    ++full_runs;
    calls.push_back(call);
    // The command is expected to ask for a forced run every time; a plain request would fail the
    // test from inside the double.
    EXPECT_TRUE(force);
    auto c = load_catalog(data, res);
    if (!c) return c;
    if (error) return fail(*error);
    // The extra row goes last, so a test can recognise the double's work by looking at the back of
    // the answered models.
    c->models.push_back(row("mistral", "synced"));
    c->updated_at = now_iso();
    (void)save_catalog_cache(data, *c);
    return c;
  }
  Status sync_provider_models(const layout::DataDir& data, const fs::path& res, std::string_view id,
                              const SyncCall& call) override {
    calls.push_back(call);
    if (error) return fail(*error);
    refreshed.emplace_back(id);
    auto c = load_catalog(data, res);
    if (!c) return std::unexpected(c.error());
    // Dropping the provider's rows stands for a refresh: the saved cache differs from before, yet
    // no model list has to be fetched or invented.
    std::erase_if(c->models, [&](const CatalogModel& m) { return m.provider_id == id; });
    (void)save_catalog_cache(data, *c);
    return {};
  }
};

// Joins the temporary data directory with the command driver, so a test can call a command by name
// with JSON arguments or call the C++ function directly, and then look at the files either way
// leaves behind.
class CommandsTest : public CatalogFixture, public testing::CommandDriver {
 protected:
  void SetUp() override { program::register_module_commands(table_, "model_catalog"); }
  // The synchronisation and the local services are installed through free functions, outside the
  // fixture, so they would outlive a test. Clearing them lets the next one start without a
  // synchronisation, which the test of the unavailable answer depends on.
  void TearDown() override {
    set_catalog_sync(nullptr);
    set_local_services({});
  }
  // Makes a model count as installed by writing its manifest under models/user/<id>. Both
  // arguments are pasted into the JSON without escaping, so they must hold no quotes or
  // backslashes.
  void local_model(const std::string& id, const std::string& type = "chat") {
    testing::write_file(data() / "models" / "user" / id / "store-manifest.json",
                        R"({"id":")" + id + R"(","model_type":")" + type + R"("})");
  }
};

TEST_F(CommandsTest, TheCatalogueAnswerAppendsInstalledLocalModels) {
  // Nothing has been written yet, neither a cache nor a bundled file. That is answered as an empty
  // catalogue with version 0.0.0, not as an error.
  auto empty = get_model_catalog(resources());
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->catalog_version, "0.0.0");
  EXPECT_EQ(empty->model_count, 0u);

  ModelCatalog c = catalogue("2025-01-01T00:00:00Z", {});
  for (int i = 0; i < 40; ++i) c.models.push_back(row("mistral", "m" + std::to_string(i)));
  // A catalogue may define a provider called "local" itself. Its label has to survive while no
  // local model is installed, and gives way to the built-in "Local" once one is.
  c.providers["local"] = {"Catalogue's local", "", "local", "", ""};
  write_bundled(c);
  auto without = get_model_catalog(resources());
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->providers.at("local").label, "Catalogue's local");
  EXPECT_EQ(without->model_count, 40u);

  local_model("llama-a");
  local_model("llama-b");
  auto with = get_model_catalog(resources());
  ASSERT_TRUE(with.has_value());
  // Forty catalogue rows and two installed models make 42, and the count has to match the list it
  // describes.
  EXPECT_EQ(with->model_count, 42u);
  EXPECT_EQ(with->models.size(), 42u);
  // Index 40 is the first place after the catalogue's rows 0 to 39, so this shows that local
  // models are appended and not mixed in.
  EXPECT_EQ(with->models[40].provider_id, "local");
  EXPECT_EQ(with->providers.at("local").label, "Local");
}

TEST_F(CommandsTest, SyncCommandsAnswerUnavailableUntilTheSynchronisationIsBuilt) {
  // No synchronisation has been installed in this test, so a well-formed call gets the fixed
  // unavailable text.
  EXPECT_EQ(error("sync_model_catalog"), kSyncUnavailable);
  EXPECT_EQ(error("sync_provider_models", {{"providerId", "mistral"}}), kSyncUnavailable);
  // An id the synchronisation does not serve is refused first, exactly as received.
  for (const char* id : {"custom/acme", "local", "Mistral", " mistral", ""})
    EXPECT_EQ(error("sync_provider_models", {{"providerId", id}}),
              std::string("Unknown provider_id: ") + id + ". Only default providers are supported.");
  // Neither kind of refusal may announce an update, since the catalogue has not changed.
  EXPECT_TRUE(events().empty());
}

TEST_F(CommandsTest, SyncCommandsEmitTheUpdateOnlyAfterSuccess) {
  auto sync = std::make_shared<LoopbackSync>();
  set_catalog_sync(sync);
  // The double records no provider outcomes, so the state is saved by hand. The command has to
  // read it from the data directory to fill sync_sources in its answer.
  SyncState state;
  state.sources["venice"] = {"2026-01-01T00:00:00Z", 3, "fallback: Venice API key not configured"};
  ASSERT_TRUE(save_sync_state(data(), state));
  Json summary = ok("sync_model_catalog");
  EXPECT_EQ(summary["model_count"], summary["models"].size());
  EXPECT_EQ(summary["models"].back()["model_id"], "synced");
  // The full run's answer says how each provider fared; the plain catalogue does not carry it.
  EXPECT_EQ(summary["sync_sources"]["venice"]["status"], "fallback: Venice API key not configured");
  EXPECT_FALSE(ok("get_model_catalog").contains("sync_sources"));
  // The run is told which page asked (its progress goes there) and the call's stop signal.
  ASSERT_EQ(sync->calls.size(), 1u);
  EXPECT_EQ(sync->calls[0].events, handle_);
  EXPECT_TRUE(sync->calls[0].stop);
  EXPECT_EQ(events(), std::vector<std::string>{"catalog://updated"});
  // The event only says that something changed; its payload is null, so a listener has to ask for
  // the catalogue itself.
  EXPECT_TRUE(handle_->records().back().payload.is_null());

  EXPECT_TRUE(ok("sync_provider_models", {{"providerId", "mistral"}}).is_null());
  EXPECT_EQ(sync->refreshed, std::vector<std::string>{"mistral"});
  // The single-provider refresh announces itself too: one event from the full run and one from
  // this call make two.
  EXPECT_EQ(events().size(), 2u);

  sync->error = "Unknown provider_id: custom/x. Only default providers are supported.";
  EXPECT_EQ(error("sync_provider_models", {{"providerId", "custom/x"}}), *sync->error);
  // Still two events, so a failed refresh stays silent.
  EXPECT_EQ(events().size(), 2u);
  // A torn cache is rebuilt from the shipped resource copy, so the synchronisation still runs.
  sync->error.reset();
  testing::write_file(cache_file(), "{");
  Json rebuilt = ok("sync_model_catalog");
  // The double adds a single row, so a count above one shows that further rows came from the
  // rebuilt catalogue.
  EXPECT_GT(rebuilt["model_count"].get<int>(), 1);
  EXPECT_EQ(events().size(), 3u);
  // A call without its argument is answered with an error that names the missing field.
  EXPECT_TRUE(error("sync_provider_models", {}).find("providerId") != std::string::npos);
}

TEST_F(CommandsTest, EveryCommandNeedsTheDataDirectory) {
  // Points the program at a directory that does not exist. The scoped object puts the old setting
  // back when the test ends.
  testing::ScopedEnv gone("QUILLMERE_DATA_DIR", (dir_.root() / "missing").string());
  // The arguments are complete, so the directory is what stops each call. The last entry goes
  // further: "bogus" is no valid choice, yet the expected error is still the missing directory,
  // which means the directory is looked up before the choice is checked.
  const std::pair<const char*, Json> calls[] = {
      {"get_model_catalog", Json::object()},
      {"sync_model_catalog", Json::object()},
      {"sync_provider_models", {{"providerId", "mistral"}}},
      {"get_user_models", Json::object()},
      {"add_user_model", {{"input", {{"provider_id", "p"}, {"model_id", "m"}, {"category", "c"}}}}},
      {"remove_user_model", {{"input", {{"id", "x"}}}}},
      {"add_model_from_catalog", {{"input", {{"provider_id", "p"}, {"model_id", "m"}, {"category", "c"}}}}},
      {"get_model_overrides", {{"provider_id", "p"}, {"model_id", "m"}}},
      {"set_model_override", {{"input", {{"provider_id", "p"}, {"model_id", "m"}, {"context_window", 5}}}}},
      {"reset_model_override", {{"input", {{"provider_id", "p"}, {"model_id", "m"}}}}},
      {"get_compute_preference", Json::object()},
      {"set_compute_choice", {{"input", {{"choice", "bogus"}}}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "QuillmereData directory not found.") << name;
}

TEST_F(CommandsTest, UserModelsAreAddedMergedAndRemoved) {
  const Json add = {{"input", {{"provider_id", "openai"}, {"model_id", "gpt"}, {"category", "chat"}}}};
  Json added = ok("add_user_model", add);
  EXPECT_EQ(added["source"], "manual");
  const std::string id = added["id"];
  EXPECT_TRUE(id.starts_with("openai:gpt:"));
  // An added model's id is provider, model and a 14-character suffix: "openai:gpt:" has 11
  // characters, so the whole id has 25.
  EXPECT_EQ(id.size(), std::string("openai:gpt:").size() + 14);
  // Duplicates are judged by the pair of provider and model, not by id, since the suffix is not
  // part of what the caller sends.
  EXPECT_EQ(error("add_user_model", add), "Model openai:gpt already in your inventory.");
  // "OpenAI" and "openai" are different providers here, because the comparison respects case. An
  // empty category is accepted as well.
  ok("add_user_model", {{"input", {{"provider_id", "OpenAI"}, {"model_id", "gpt"}, {"category", ""}}}});

  // A local user model whose folder is gone drops out of the answer but stays in the file; an
  // installed model is shown with source "local".
  ok("add_user_model", {{"input", {{"provider_id", "local"}, {"model_id", "gone"}, {"category", "chat"}}}});
  ok("add_user_model", {{"input", {{"provider_id", "local"}, {"model_id", "here"}, {"category", "chat"}}}});
  // Installing "here" after it was added gives it both a stored entry and a folder, while "fresh"
  // has a folder only. The answer must list each of them once.
  local_model("here");
  local_model("fresh", "asr");
  Json inv = ok("get_user_models");
  std::vector<std::string> shown;
  for (const Json& m : inv["models"]) shown.push_back(m["provider_id"].get<std::string>() + "/" + m["source"].get<std::string>());
  // The stored order comes first, without "gone", and the installed model that has no entry
  // follows at the end.
  EXPECT_EQ(shown, (std::vector<std::string>{"openai/manual", "OpenAI/manual", "local/local", "local/local"}));
  // A model known only by its folder gets an id built from "local-" and its name, and an empty
  // added_at, as nobody added it. Its manifest type "asr" is translated to the category
  // "speech-to-text".
  EXPECT_EQ(inv["models"][3]["id"], "local-fresh");
  EXPECT_EQ(inv["models"][3]["category"], "speech-to-text");
  EXPECT_EQ(inv["models"][3]["added_at"], "");
  // Asking for the models leaves the file alone: all four added entries are still there, and
  // "here" keeps the source "manual" although the answer showed "local".
  EXPECT_EQ(load_user_models(data()).models.size(), 4u);
  EXPECT_EQ(load_user_models(data()).models[3].source, "manual");

  // The id comes from the answer just given, but no stored entry stands behind it, so there is
  // nothing to remove.
  EXPECT_EQ(error("remove_user_model", {{"input", {{"id", "local-fresh"}}}}), "Model with id 'local-fresh' not found.");
  // Ids of local models carry no suffix, so the caller can write this one down directly, whereas
  // the other removal needs the id returned by the add.
  EXPECT_TRUE(ok("remove_user_model", {{"input", {{"id", "local:gone"}}}}).is_null());
  EXPECT_TRUE(ok("remove_user_model", {{"input", {{"id", id}}}}).is_null());
  // Four entries less "gone" and the first "openai" one leave two.
  EXPECT_EQ(load_user_models(data()).models.size(), 2u);
  EXPECT_TRUE(error("add_user_model", {{"input", {{"provider_id", "p"}}}}).find("missing field `model_id`") !=
              std::string::npos);
}

TEST_F(CommandsTest, AddingFromTheCatalogueWritesTheProviderDocumentOnce) {
  write_bundled(catalogue("2025-01-01T00:00:00Z", {}));
  // Storing a provider key needs an unlocked vault. It stays in scope so that the test can lock it
  // at the end.
  agents::testing::TestVault vault(7);
  // The key is padded with blanks on purpose; the stored secret is compared with the trimmed
  // "sk-test" further down.
  auto first = add_model_from_catalog(resources(), {"mistral", "small", "chat", "  sk-test  "});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->provider_created);
  EXPECT_TRUE(first->key_stored);
  EXPECT_EQ(first->model.source, "catalog");
  // The comparison is exact: keys in alphabetical order, two-space indentation, no final newline,
  // and default_model written as null instead of being left out.
  EXPECT_EQ(testing::read_file(data() / "system" / "providers" / "mistral"),
            "{\n  \"base_url\": \"https://api.mistral.ai/v1\",\n  \"default_model\": null,\n  \"enabled\": true,\n"
            "  \"label\": \"Mistral\",\n  \"models\": [\n    \"small\"\n  ],\n  \"provider_id\": \"mistral\"\n}");
  EXPECT_EQ(crypto::get_secret_sync("provider:mistral").value(), "sk-test");

  // A key of blanks only counts as no key. The provider document exists by now, so this call
  // reports neither a new provider nor a stored key.
  auto second = add_model_from_catalog(resources(), {"mistral", "large", "chat", "   "});
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->provider_created);
  EXPECT_FALSE(second->key_stored);
  EXPECT_NE(testing::read_file(data() / "system" / "providers" / "mistral").find("small"), std::string::npos);

  // Adding a pair that is already stored succeeds here, whereas add_user_model refuses it. The
  // category "other" is ignored and the inventory stays at two models.
  auto again = add_model_from_catalog(resources(), {"mistral", "small", "other", std::nullopt});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->model.category, "chat");  // the stored model, unchanged
  EXPECT_EQ(load_user_models(data()).models.size(), 2u);

  // The catalogue has no provider "local", so there is nothing to write a document from; the model
  // is added all the same, with its own source.
  auto unknown = add_model_from_catalog(resources(), {"local", "x", "chat", std::nullopt});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->provider_created);
  EXPECT_EQ(unknown->model.source, "local");

  // A provider id that is no plain file name never becomes a path.
  ModelCatalog hostile = catalogue("2025-02-01T00:00:00Z", {});
  // Joined to system/providers this id would resolve to system/escape, the path checked below. The
  // model itself is still added; just the document is skipped.
  hostile.providers["../escape"] = {"X", "", "api", "https://x", "x"};
  write_bundled(hostile);
  auto escaped = add_model_from_catalog(resources(), {"../escape", "m", "chat", std::nullopt});
  ASSERT_TRUE(escaped.has_value()) << escaped.error();
  EXPECT_FALSE(escaped->provider_created);
  EXPECT_FALSE(fs::exists(data() / "system" / "escape"));

  // With the vault locked the key cannot be stored, and that step comes after the model was added.
  // An error answer therefore does not mean that the inventory is unchanged, and a caller may find
  // the model there afterwards.
  vault.lock();
  auto locked = add_model_from_catalog(resources(), {"mistral", "tiny", "chat", "sk"});
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(load_user_models(data()).models.back().model_id, "tiny");  // the model stays added
}

TEST_F(CommandsTest, OverrideCommands) {
  CatalogModel m = row("openai", "m1");
  m.context_window = 128000;
  // The same pair is listed twice, first with a window of 128000 and then without one. The lookup
  // has to report the first row.
  write_bundled(catalogue("2025-01-01T00:00:00Z", {m, row("openai", "m1")}));
  auto info = get_model_overrides(resources(), "openai", "m1");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->catalog_context_window, 128000u);
  EXPECT_FALSE(info->override_entry.has_value());

  // Returns the raw outcome, so a test can look at the success flag or at the error text without
  // the driver insisting on either.
  const auto set = [&](Json input) { return call("set_model_override", {{"input", std::move(input)}}); };
  // An explicit null counts as not given, so this request sets nothing and is refused.
  auto none = set({{"provider_id", "openai"}, {"model_id", "m1"}, {"context_window", nullptr}});
  EXPECT_EQ(none.value,
            "Override rejected: set at least one of context_window / max_output_tokens (or use reset_model_override).");
  // One bad limit refuses the whole request: the valid max_output_tokens of 4096 is not stored on
  // its own, and no inventory file appears.
  auto zero = set({{"provider_id", "openai"}, {"model_id", "m1"}, {"context_window", 0}, {"max_output_tokens", 4096}});
  EXPECT_EQ(zero.value, "Override rejected: context_window must be > 0.");
  EXPECT_FALSE(fs::exists(user_models_path(data())));
  // This call and the next differ in _present alone. With true a zero max_output_tokens is
  // refused, and with null the same zero is accepted and stored.
  EXPECT_FALSE(set({{"provider_id", "openai"}, {"model_id", "m1"}, {"max_output_tokens", 0}, {"_present", true}}).ok);
  EXPECT_TRUE(set({{"provider_id", "openai"}, {"model_id", "m1"}, {"max_output_tokens", 0}, {"_present", nullptr}}).ok);
  EXPECT_FALSE(set({{"provider_id", "openai"}, {"model_id", "m1"}, {"max_output_tokens", -1}}).ok);

  info = get_model_overrides(resources(), "openai", "m1");
  ASSERT_TRUE(info->override_entry.has_value());
  // Of the calls above just one was accepted, so the stored override holds its zero and no
  // context_window.
  EXPECT_EQ(info->override_entry->max_output_tokens, 0u);
  EXPECT_FALSE(info->override_entry->context_window.has_value());

  const Json reset = {{"input", {{"provider_id", "openai"}, {"model_id", "m1"}}}};
  EXPECT_EQ(ok("reset_model_override", reset), true);
  // The time is taken after the first reset. The second one finds nothing to remove, answers false
  // and must not rewrite the file.
  const auto written = fs::last_write_time(user_models_path(data()));
  EXPECT_EQ(ok("reset_model_override", reset), false);
  EXPECT_EQ(fs::last_write_time(user_models_path(data())), written);
}

TEST_F(CommandsTest, ComputeCommands) {
  Json pref = ok("get_compute_preference");
  EXPECT_EQ(pref["global"], "auto");
  EXPECT_TRUE(pref["auto_bench"].is_null());
  // The gpu object has four fields whether or not a GPU is present, so a reader need not test for
  // missing ones.
  EXPECT_EQ(pref["gpu"].size(), 4u);
  // The automatic variant depends on the machine running the test, so it is checked just where the
  // answer is certain: without a GPU it is "cpu".
  if (!pref["gpu"]["present"].get<bool>()) {
    EXPECT_EQ(pref["auto_variant"], "cpu");
  }

  // Choices are matched exactly, neither lowered nor trimmed, and a refused one creates no
  // inventory file.
  EXPECT_EQ(error("set_compute_choice", {{"input", {{"choice", "GPU"}}}}), "unknown compute choice 'GPU'");
  EXPECT_EQ(error("set_compute_choice", {{"input", {{"choice", " gpu"}}}}), "unknown compute choice ' gpu'");
  EXPECT_FALSE(fs::exists(user_models_path(data())));
  ok("set_compute_choice", {{"input", {{"choice", "gpu"}}}});
  EXPECT_EQ(ok("get_compute_preference")["global"], "gpu");
  // An empty model_id is still a model_id: the choice is filed under that empty name and the
  // global one stays "gpu". Leaving the field out is what addresses the global choice.
  ok("set_compute_choice", {{"input", {{"choice", "cpu"}, {"model_id", ""}}}});
  pref = ok("get_compute_preference");
  EXPECT_EQ(pref["global"], "gpu");
  EXPECT_EQ(pref["per_model"][0]["model_id"], "");
  EXPECT_EQ(pref["per_model"][0]["choice"], "cpu");
  ok("set_compute_choice", {{"input", {{"choice", "auto"}}}});
  EXPECT_EQ(ok("get_compute_preference")["global"], "auto");

  // The benchmark had no GPU figure. It has to arrive as null beside the CPU's 3.5, so that it
  // cannot be taken for a measured zero.
  save_auto_bench_verdict(data(), {3.5, std::nullopt, "cpu", "2025-01-01T00:00:00Z"});
  pref = ok("get_compute_preference");
  EXPECT_TRUE(pref["auto_bench"]["gpu_tps"].is_null());
  EXPECT_EQ(pref["auto_bench"]["cpu_tps"], 3.5);
}

}  // namespace
}  // namespace quillmere::model_catalog
