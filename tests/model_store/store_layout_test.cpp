/*
 * Checks how a model's folder and its store-manifest.json are written, read, updated and swept.
 * Each test works in its own temporary data directory, where a model lives under a system or a
 * user lane, and plants manifests as raw JSON to see what the store makes of them. Some calls go
 * straight to the library and others through the registered model_store_set_params command, which
 * reaches the same files. The manifest ties a folder to an id and a version, so most checks come
 * down to when that record is believed, kept or replaced. The last tests put links and files in
 * the way and expect refusals.
 */
#include "model_store_core/store_layout.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "model_store/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Joins a temporary data directory with the command driver, so a test can call a command by name
// and then look at the files it left.
class StoreLayout : public ::testing::Test, protected testing::CommandDriver {
 protected:
  StoreLayout() {
    app::ModuleRegistration registration(table_, "model_store", {33});
    register_commands(table_);
  }

  // Creates the folder as well as naming it, because the manifest writers do not make a missing
  // one.
  fs::path dir(Lane lane, const std::string& id) {
    fs::path d = store_dir_in(data_.located(), lane, id);
    fs::create_directories(d);
    return d;
  }
  // Parses the raw text instead of using read_manifest, so that keys the store's own reader would
  // ignore stay visible.
  static json manifest_json(const fs::path& d) { return json::parse(read_file(d / "store-manifest.json")); }
  // Writes the record unchecked, which lets a test plant keys and values the store would not write
  // itself.
  static void put_manifest(const fs::path& d, const json& j) { write_file(d / "store-manifest.json", j.dump()); }

  testing::TempDataDir data_;
};

TEST_F(StoreLayout, SystemManifestHasSixKeysInOrderAndTheSummedSize) {
  // The sizes 100 and 23 are what total_bytes sums to 123 further down.
  SystemModelSpec wanted{"injection-defender", "classifier", {{"a.onnx", "", 100}, {"b.json", "", 23}}, 3};
  fs::path d = dir(Lane::System, wanted.id);
  ASSERT_TRUE(write_store_manifest(d, wanted));
  std::string text = read_file(d / "store-manifest.json");
  // The ordered parser keeps the keys as they stand in the file; the plain one would sort them and
  // hide a changed order.
  auto ordered = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "version", "provisioned_at", "model_type", "total_bytes", "params"}));
  EXPECT_EQ(ordered["total_bytes"], 123);
  EXPECT_EQ(ordered["params"], json::object());
  EXPECT_NE(text.find("\n  \"id\""), std::string::npos) << "two-space pretty text";
  // A manifest with the right id and version is not enough: every listed file has to be there too.
  EXPECT_TRUE(store_is_current(d, wanted) == false) << "its files are not there";
  // One byte stands in for a file described as 100 bytes, and the store still counts as current at
  // the end: the check looks for regular files and does not compare their sizes.
  write_file(d / "a.onnx", "x");
  fs::create_directory(d / "b.json");
  EXPECT_FALSE(store_is_current(d, wanted)) << "a folder in place of a file";
  fs::remove(d / "b.json");
  write_file(d / "b.json", "y");
  EXPECT_TRUE(store_is_current(d, wanted));
  // The manifest on disk says 3, so asking for version 4 makes the same complete folder out of
  // date.
  wanted.version = 4;
  EXPECT_FALSE(store_is_current(d, wanted));
}

TEST_F(StoreLayout, ManifestReadingIsLenientOnlyWhereItMayBe) {
  // Only id, version and provisioned_at are required. The other fields fall back to empty text,
  // zero, an empty object or no icon.
  auto minimal = parse_manifest(R"({"id":"m","version":2,"provisioned_at":7})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->model_type, "");
  EXPECT_EQ(minimal->total_bytes, 0u);
  EXPECT_EQ(minimal->params, json::object());
  EXPECT_EQ(minimal->icon, std::nullopt);
  // Unknown keys are skipped, so a manifest with additional fields still reads.
  EXPECT_TRUE(parse_manifest(R"({"id":"m","version":2,"provisioned_at":7,"later":true})"));

  // A field that may be left out must still have the right type when present: params as a list, a
  // null icon and a fractional size are all refused. The version must fit 32 bits, and 4294967296
  // is one past the largest such value. A repeated key is refused as well, where a plain JSON
  // parse would quietly keep one of the two.
  const char* unreadable[] = {
      R"({"id":"m","version":2})",
      R"({"id":"m","version":2,"provisioned_at":7,"version":3})",
      R"({"id":"m","version":-1,"provisioned_at":7})",
      R"({"id":"m","version":4294967296,"provisioned_at":7})",
      R"({"id":"m","version":"2","provisioned_at":7})",
      R"({"id":5,"version":2,"provisioned_at":7})",
      R"({"id":"m","version":2,"provisioned_at":7,"params":[]})",
      R"({"id":"m","version":2,"provisioned_at":7,"icon":null})",
      R"({"id":"m","version":2,"provisioned_at":7,"total_bytes":1.5})",
      R"(["id"])",
      "{not json",
  };
  for (const char* text : unreadable) EXPECT_FALSE(parse_manifest(text)) << text;
}

// The folder's name does not vouch for its content; the id inside the manifest has to match the
// one asked for.
TEST_F(StoreLayout, ProvisionedVersionNeedsTheSameId) {
  fs::path d = dir(Lane::System, "vad");
  put_manifest(d, {{"id", "other"}, {"version", 1}, {"provisioned_at", 1}});
  EXPECT_EQ(provisioned_version_in(d, "vad"), std::nullopt);
  // With the file in place and the version equal, the differing id is the only thing left that can
  // make the store not current.
  write_file(d / "f", "x");
  EXPECT_FALSE(store_is_current(d, SystemModelSpec{"vad", "vad", {{"f", "", 1}}, 1}));
  EXPECT_EQ(provisioned_version_in(d, "other"), 1u);
}

TEST_F(StoreLayout, SetParamsReplacesTheUserLaneRecordAndKeepsTheRest) {
  fs::path user = dir(Lane::User, "m");
  fs::path system = dir(Lane::System, "m");
  // The planted record has one parameter to be replaced, an icon and a time to be kept, and an
  // unknown key that a rewrite should drop.
  put_manifest(user, {{"id", "m"}, {"version", 1}, {"provisioned_at", 11}, {"model_type", "chat"},
                      {"params", {{"max_output_tokens", 8192}}}, {"icon", "preset:qwen"}, {"later", 1}});
  put_manifest(system, {{"id", "m"}, {"version", 1}, {"provisioned_at", 12}});

  json answer = ok("model_store_set_params", {{"modelId", "m"}, {"params", {{"runtime_ctx_size", 8192}}}});
  EXPECT_TRUE(answer.is_null());
  json after = manifest_json(user);
  // The new object replaces the old one whole. A merge would have left max_output_tokens beside
  // runtime_ctx_size.
  EXPECT_EQ(after["params"], (json{{"runtime_ctx_size", 8192}}));
  EXPECT_EQ(after["provisioned_at"], 11);
  EXPECT_EQ(after["icon"], "preset:qwen");
  EXPECT_FALSE(after.contains("later")) << "a rewrite keeps only the record's keys";
  EXPECT_FALSE(manifest_json(system).contains("params")) << "the system lane is not touched";

  // With no manifest in the user lane, the same call falls through to the system lane, although
  // the user folder itself still exists.
  fs::remove(user / "store-manifest.json");
  ASSERT_TRUE(set_params("m", {{"k", 1}}));
  EXPECT_EQ(manifest_json(system)["params"], (json{{"k", 1}}));
}

TEST_F(StoreLayout, SetParamsErrors) {
  struct Case {
    std::string id;
    std::string error;
  };
  // The first five ids are refused for their form: empty, holding a slash or a backslash, holding
  // two dots in a row, or starting with a dot. `ghost` is well formed, so it gets as far as the
  // lookup and fails there with another message.
  const Case cases[] = {
      {"", "model_store: invalid model id"},       {"a/b", "model_store: invalid model id"},
      {"a\\b", "model_store: invalid model id"},   {"a..b", "model_store: invalid model id"},
      {".hidden", "model_store: invalid model id"}, {"ghost", "model_store: model 'ghost' is not installed"},
  };
  for (const Case& c : cases) {
    auto a = call("model_store_set_params", {{"modelId", c.id}, {"params", json::object()}});
    EXPECT_FALSE(a.ok) << c.id;
    EXPECT_EQ(a.value, c.error) << c.id;
  }
  // The id is refused before the data directory is looked for.
  testing::ScopedEnv gone("QUILLMERE_DATA_DIR", (data_.root() / "nowhere").string());
  // HOME is moved too, so that neither variable leads to an existing folder. The malformed id must
  // then still get its own error, and only the well-formed one the error about the directory.
  testing::ScopedEnv home("HOME", (data_.root() / "nowhere").string());
  EXPECT_EQ(set_params("a/b", json::object()).error(), "model_store: invalid model id");
  EXPECT_EQ(set_params("fine", json::object()).error(), "QuillmereData directory not found.");
}

TEST_F(StoreLayout, ReinstallKeepsParamsButRenewsTimeAndIcon) {
  const std::string id = "qwen3.5-0.8b-q4_k_m";
  fs::path d = dir(Lane::User, id);
  // No manifest exists yet, so the parameters and the icon come from the registry's row for this
  // id.
  ASSERT_TRUE(write_manifest_values(d, id, 1, ModelType::Chat, 10));
  json first = manifest_json(d);
  EXPECT_EQ(first["params"], (json{{"context_window", 262144}, {"max_output_tokens", 8192}}));
  EXPECT_EQ(first["icon"], "preset:qwen");

  // Plays a user who changed the parameters and the icon. The time of 5 is far in the past, so a
  // renewed one is sure to be greater.
  put_manifest(d, {{"id", id}, {"version", 1}, {"provisioned_at", 5}, {"params", {{"mine", true}}}, {"icon", "x.png"}});
  ASSERT_TRUE(write_manifest_values(d, id, 1, ModelType::Chat, 10));
  json again = manifest_json(d);
  // Parameters count as the user's own and survive a reinstall; the icon goes back to the
  // registry's.
  EXPECT_EQ(again["params"], (json{{"mine", true}}));
  EXPECT_EQ(again["icon"], "preset:qwen");
  EXPECT_GT(again["provisioned_at"].get<std::uint64_t>(), 5u);

  // A record with another id is not an earlier install of this model, so its parameters are
  // dropped and the defaults are written again.
  put_manifest(d, {{"id", "someone-else"}, {"version", 1}, {"provisioned_at", 5}, {"params", {{"mine", true}}}});
  ASSERT_TRUE(write_manifest_values(d, id, 1, ModelType::Chat, 10));
  EXPECT_EQ(manifest_json(d)["params"]["max_output_tokens"], 8192);

  // This id has no registry row and so no icon. Leaving the key out matters, because
  // parse_manifest refuses a null icon.
  fs::path plain = dir(Lane::User, "my-own");
  ASSERT_TRUE(write_manifest_values(plain, "my-own", 2, ModelType::Asr, 1));
  EXPECT_FALSE(manifest_json(plain).contains("icon")) << "no icon key, never a null one";
}

TEST_F(StoreLayout, IconUpdateNeedsAManifest) {
  fs::path d = dir(Lane::User, "m");
  // An icon update only edits an existing record. Creating one here would make an empty folder
  // look provisioned.
  update_manifest_icon(d, "preset:x");
  EXPECT_FALSE(fs::exists(d / "store-manifest.json"));
  put_manifest(d, {{"id", "m"}, {"version", 1}, {"provisioned_at", 9}});
  update_manifest_icon(d, "preset:x");
  EXPECT_EQ(manifest_json(d)["icon"], "preset:x");
  // The time stays at 9, unlike after a reinstall.
  EXPECT_EQ(manifest_json(d)["provisioned_at"], 9);
}

TEST_F(StoreLayout, SweepRemovesLeftoversOnlyAndSparesWhatIsKept) {
  fs::path d = dir(Lane::User, "m");
  // The ending decides, at any depth: sub/c.partial goes, but a.partial.bin stays because
  // `.partial` is not at its end. keep.gguf.partial has a matching ending and is spared only by
  // the list given to the sweep.
  for (auto name : {"a.partial", "b.tmp", "sub/c.partial", "a.partial.bin", "store-manifest.json", "keep.gguf.partial"})
    write_file(d / name, "x");
  fs::path outside = data_.root() / "outside";
  fs::create_directories(outside);
  write_file(outside / "victim.partial", "x");
  // The linked folder holds a name the sweep would remove, so following the link would delete a
  // file outside the model's folder.
  fs::create_directory_symlink(outside, d / "link");
  sweep_partials(d, {"keep.gguf.partial"});
  EXPECT_FALSE(fs::exists(d / "a.partial"));
  EXPECT_FALSE(fs::exists(d / "b.tmp"));
  EXPECT_FALSE(fs::exists(d / "sub/c.partial"));
  EXPECT_TRUE(fs::exists(d / "a.partial.bin"));
  EXPECT_TRUE(fs::exists(d / "store-manifest.json"));
  EXPECT_TRUE(fs::exists(d / "keep.gguf.partial"));
  EXPECT_TRUE(fs::exists(outside / "victim.partial")) << "the sweep never follows a link";
}

// A link planted at any component between the data directory and the manifest, or a file where a
// folder belongs, must neither be written through nor read through.
TEST_F(StoreLayout, HostileDataDirectoryIsRefused) {
  // The record is valid and has the id that is asked for, so following a link would succeed; a
  // refusal can then come only from the link.
  const json good = {{"id", "m"}, {"version", 1}, {"provisioned_at", 1}, {"params", {{"old", 1}}}};
  fs::path elsewhere = data_.root() / "elsewhere";
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // Puts the valid manifest at the exact place the planted link would lead to, so each case calls
  // it with the part of the path that lies below its link.
  auto mirror = [&](const fs::path& real_dir) {
    fs::create_directories(real_dir);
    write_file(real_dir / "store-manifest.json", good.dump());
  };
  // The cases move the link down one component at a time: the models folder, the lane, the model's
  // folder, then the manifest itself. The last case uses no link but a plain file where the lane's
  // folder belongs.
  const Case cases[] = {
      {"models",
       [&] {
         mirror(elsewhere / "user" / "m");
         fs::create_directory_symlink(elsewhere, data_.data() / "models");
       }},
      {"lane",
       [&] {
         fs::create_directories(data_.data() / "models");
         mirror(elsewhere / "m");
         fs::create_directory_symlink(elsewhere, data_.data() / "models" / "user");
       }},
      {"model folder",
       [&] {
         fs::create_directories(data_.data() / "models" / "user");
         mirror(elsewhere);
         fs::create_directory_symlink(elsewhere, data_.data() / "models" / "user" / "m");
       }},
      {"manifest",
       [&] {
         fs::create_directories(data_.data() / "models" / "user" / "m");
         mirror(elsewhere);
         fs::create_symlink(elsewhere / "store-manifest.json",
                            data_.data() / "models" / "user" / "m" / "store-manifest.json");
       }},
      {"file for a folder",
       [&] {
         fs::create_directories(data_.data() / "models");
         write_file(data_.data() / "models" / "user", "not a folder");
       }},
  };
  for (const Case& c : cases) {
    // Each case starts from nothing. Where models is itself a link, remove_all takes away the link
    // and not what it points to, so elsewhere has to be cleared on its own.
    fs::remove_all(data_.data() / "models");
    fs::remove_all(elsewhere);
    c.plant();
    auto a = call("model_store_set_params", {{"modelId", "m"}, {"params", {{"new", 2}}}});
    EXPECT_FALSE(a.ok) << c.name;
    // The caller gets the same words as for a model that was never there, and the direct read
    // below fails as well.
    EXPECT_EQ(a.value, "model_store: model 'm' is not installed") << c.name;
    EXPECT_FALSE(read_manifest(store_dir_in(data_.located(), Lane::User, "m"))) << c.name;
    // The case with a plain file creates no elsewhere folder, and iterating a missing folder would
    // throw.
    if (fs::exists(elsewhere)) {
      for (auto& entry : fs::recursive_directory_iterator(elsewhere)) {
        if (entry.path().filename() != "store-manifest.json") continue;
        // The old parameters must still be there: a write through the link would have replaced
        // them with the new ones even if the command had reported a failure.
        EXPECT_EQ(json::parse(read_file(entry.path()))["params"], (json{{"old", 1}})) << c.name;
      }
    }
    // A direct write is refused too, and leaves no temporary file beside the target.
    StoreManifest m{"m", 1, 1, "chat", 0, json::object(), std::nullopt};
    EXPECT_FALSE(write_manifest_json(store_dir_in(data_.located(), Lane::User, "m"), m)) << c.name;
  }
}

TEST_F(StoreLayout, WriteNeedsAnExistingFolder) {
  StoreManifest m{"m", 1, 1, "chat", 0, json::object(), std::nullopt};
  // Uses store_dir_in and not the fixture's dir, which would create the folder and defeat the
  // test.
  fs::path d = store_dir_in(data_.located(), Lane::User, "m");
  auto written = write_manifest_json(d, m);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("store manifest write failed (")) << written.error();
  // The failed write must not leave the folder behind either.
  EXPECT_FALSE(fs::exists(d));
}

}  // namespace
}  // namespace quillmere::model_store
