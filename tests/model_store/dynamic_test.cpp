// Installs of a model picked in an outside registry: the model's checks, the Ollama manifest's
// model layer, and whole installs from loopback registries.
#include "model_store/download/dynamic.h"

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "model_store/icons.h"
#include "model_store_core/in_flight.h"
#include "model_store_core/store_layout.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::model_store::download {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::Reply;

// The digest comes out as bare lowercase hex, the form a spec's `sha256` field accepts: 64
// lowercase letters `a` pass the checks below, 64 uppercase ones do not. Ollama digests need
// `sha256:` put in front.
std::string sha_of(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

sources::BaseOf bases(const std::string& base) {
  return [base](std::string_view kind) -> Result<std::string> { return base + "/" + std::string(kind); };
}

// The smallest spec the tests build on, and it passes validation as it stands. Its size of 5 is
// not what the loopback registry serves for this path (6 bytes), so a test that wants the install
// to succeed must set the size to 6 first.
json wanted_json() {
  return {{"id", "my-model"},
          {"source", "huggingface"},
          {"repo", "owner/name"},
          {"model_type", "image"},
          {"license", "mit"},
          {"files", json::array({json{{"path", "vae/ae.safetensors"}, {"local_name", "vae/ae.safetensors"}, {"size", 5}}})}};
}

TEST(DynamicSpec, ReadingAndChecks) {
  auto read = DynamicModelSpec::from_json(wanted_json());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->display_name, "");
  // A required field that is missing is named in the error, whereas the absent `display_name`
  // above simply reads as empty.
  json no_license = wanted_json();
  no_license.erase("license");
  EXPECT_EQ(DynamicModelSpec::from_json(no_license).error(), "missing field `license`");
  // An unknown model type is turned down while reading the JSON, before `validate` is reached.
  json bad_type = wanted_json();
  bad_type["model_type"] = "classifier";
  EXPECT_FALSE(DynamicModelSpec::from_json(bad_type));

  // Nothing has to answer at this address: the accepted rows pass without a server.
  const auto base = bases("http://h");
  struct Case {
    std::function<void(json&)> change;
    std::string error;  // empty: accepted
  };
  // Replaces the whole file list with one entry. The outer lambda's argument is captured by value
  // because the returned change runs later, in the loop.
  auto with_file = [](json file) { return [file](json& j) { j["files"] = json::array({file}); }; };
  // Each row changes one thing in a valid spec. An id may have 120 characters but not 121, and may
  // not hold separators or start with a dot. A file needs a size or a digest to be checked
  // against: size 0 counts as no size and an empty `sha256` as no digest, while size 0 with a
  // well-formed digest is enough.
  const Case cases[] = {
      {[](json&) {}, ""},
      {[](json& j) { j["id"] = std::string(120, 'a'); }, ""},
      {[](json& j) { j["id"] = std::string(121, 'a'); }, "model_store: invalid dynamic model id"},
      {[](json& j) { j["id"] = " ../x"; }, "model_store: invalid dynamic model id"},
      {[](json& j) { j["id"] = "a/b"; }, "model_store: invalid dynamic model id"},
      {[](json& j) { j["id"] = "a\\b"; }, "model_store: invalid dynamic model id"},
      {[](json& j) { j["id"] = "x://y"; }, "model_store: invalid dynamic model id"},
      {[](json& j) { j["id"] = ".hidden"; }, "model_store: invalid dynamic model id"},
      {[](json& j) { j["files"] = json::array(); }, "model_store: a dynamic install needs at least one file"},
      {[](json& j) {
         // `model.gguf` has no slash, so it cannot be split into tag and asset. The source's own
         // message comes back wrapped in the file guard's prefix, which is why `model_store:`
         // appears twice in the expected text.
         j["source"] = "github";
         j["files"][0]["path"] = "model.gguf";
       },
       "model_store: dynamic file guard: model_store: a GitHub file path is '<tag>/<asset>'"},
      {with_file({{"path", "a"}, {"local_name", "sub/../x"}, {"size", 1}}), "model_store: invalid dynamic local name"},
      {with_file({{"path", "a"}, {"local_name", "/etc/x"}, {"size", 1}}), "model_store: invalid dynamic local name"},
      {with_file({{"path", "a"}, {"local_name", "a"}, {"size", 0}}),
       "model_store: dynamic file a has neither a size nor a digest"},
      {with_file({{"path", "a"}, {"local_name", "a"}, {"size", 0}, {"sha256", ""}}),
       "model_store: dynamic file a has neither a size nor a digest"},
      {with_file({{"path", "a"}, {"local_name", "a"}, {"size", 0}, {"sha256", std::string(64, 'A')}}),
       "model_store: dynamic file a has a malformed digest"},
      {with_file({{"path", "a"}, {"local_name", "a"}, {"size", 0}, {"sha256", std::string(64, 'a')}}), ""},
  };
  // Reading must succeed in every row, so that an expected error can have come from `validate`
  // alone.
  for (const Case& c : cases) {
    json j = wanted_json();
    c.change(j);
    auto wanted = DynamicModelSpec::from_json(j);
    ASSERT_TRUE(wanted) << j.dump();
    auto valid = wanted->validate(base);
    // The streamed text is evaluated only when the expectation fails, so `valid.error()` is not
    // touched on success. The other branch swaps in the word `accepted` for the same reason.
    if (c.error.empty()) EXPECT_TRUE(valid) << j.dump() << ": " << valid.error();
    else EXPECT_EQ(valid ? std::string("accepted") : valid.error(), c.error) << j.dump();
  }
}

TEST(DynamicSpec, OllamaModelLayer) {
  const std::string digest(64, 'c');
  // The model layer comes last, behind a layer of another type and one whose `mediaType` is a
  // number. Both must be passed over without failing the parse. The digest is returned without its
  // `sha256:` prefix, ready to compare with `sha_of`.
  auto layer = ollama_model_layer(json{{"layers", json::array({json{{"mediaType", "application/vnd.ollama.image.config"},
                                                                     {"digest", "sha256:" + std::string(64, 'b')}},
                                                                json{{"mediaType", 7}},
                                                                json{{"mediaType", "application/vnd.ollama.image.model"},
                                                                     {"digest", "sha256:" + digest},
                                                                     {"size", 42}}})}}
                                       .dump());
  ASSERT_TRUE(layer) << layer.error();
  EXPECT_EQ(layer->first, digest);
  EXPECT_EQ(layer->second, 42u);
  // A manifest without a `layers` key and one with an empty list give different errors.
  EXPECT_EQ(ollama_model_layer("{}").error(), "Ollama manifest: no layers");
  EXPECT_EQ(ollama_model_layer(R"({"layers":[]})").error(), "Ollama manifest: no model layer");
  // The shortened `image.model` still counts as a model layer, since the complaint is about the
  // digest and not about a missing layer.
  EXPECT_EQ(ollama_model_layer(R"({"layers":[{"mediaType":"image.model","digest":"md5:x"}]})").error(),
            "Ollama manifest: layer without a sha256 digest");
  // The rest of this message is the JSON library's wording, so the test pins the prefix alone.
  EXPECT_TRUE(ollama_model_layer("[").error().starts_with("Ollama manifest parse failed: "));
}

// Each test gets its own data directory and loopback registry, so request counts and installed
// folders start from nothing.
class DynamicInstall : public ::testing::Test {
 protected:
  // The handler reads `gguf_` through `this` at request time, and any target without a route gets
  // a 404.
  DynamicInstall()
      : registry_([this](const RecordedRequest& r) {
          if (r.target == "/huggingface/owner/name/resolve/main/vae/ae.safetensors") return Reply::file(r, "vaevae");
          if (r.target == "/huggingface/owner/name/resolve/main/w.gguf") return Reply::file(r, gguf_);
          // The bare name `llama3` is asked for under `library/`, with the tag as the last path
          // part. The digest and size given here are computed from the same bytes that the blob
          // route serves, so the download can be checked against them.
          if (r.target == "/ollama_registry/v2/library/llama3/manifests/8b")
            return Reply::json(200, json{{"layers", json::array({json{{"mediaType", "application/vnd.ollama.image.model"},
                                                                       {"digest", "sha256:" + sha_of(gguf_)},
                                                                       {"size", gguf_.size()}}})}}
                                        .dump());
          if (r.target == "/ollama_registry/v2/library/llama3/blobs/sha256:" + sha_of(gguf_)) return Reply::file(r, gguf_);
          // The avatar address is relative, so it has to be resolved against the Hugging Face base
          // before the next route can match.
          if (r.target == "/huggingface/api/users/owner/overview") return Reply::json(200, R"({"avatarUrl":"/avatars/o.png"})");
          if (r.target == "/huggingface/avatars/o.png") return Reply::json(200, "PIC");
          return Reply::json(404, "{}");
        }) {}

  // The returned status covers starting the install, not its outcome: a download of the wrong size
  // still returns success here. Callers wait until the model is no longer in flight and then look
  // at the folder and its manifest.
  Status install(const json& j) {
    auto wanted = DynamicModelSpec::from_json(j);
    EXPECT_TRUE(wanted) << j.dump();
    return install_dynamic_in(data_.located(), *wanted, bases(registry_.base_url()));
  }
  fs::path dir(const std::string& id) { return store_dir_in(data_.located(), Lane::User, id); }

  // Declared before `registry_` because members are built in this order and destroyed in reverse,
  // so the bytes exist for as long as the server that hands them out. The length is 5004 bytes.
  const std::string gguf_ = "GGUF" + std::string(5000, 'g');
  testing::TempDataDir data_;
  LoopbackHttpServer registry_;
};

TEST_F(DynamicInstall, FilesLandInSubfoldersAndARepeatFetchesNothing) {
  // The first file is pinned by its size of 6 and the second by its digest alone, which decides
  // what the repair further down must fetch again.
  json j = wanted_json();
  j["files"] = json::array({json{{"path", "vae/ae.safetensors"}, {"local_name", "vae/ae.safetensors"}, {"size", 6}},
                            json{{"path", "w.gguf"}, {"local_name", "w.gguf"}, {"size", 0}, {"sha256", sha_of(gguf_)}}});
  ASSERT_TRUE(install(j));
  ASSERT_TRUE(wait_until_not_in_flight("my-model", std::chrono::minutes(2)));
  EXPECT_EQ(testing::read_file(dir("my-model") / "vae/ae.safetensors"), "vaevae");
  EXPECT_EQ(testing::read_file(dir("my-model") / "w.gguf"), gguf_);
  auto manifest = read_manifest(dir("my-model"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, 1u);
  EXPECT_EQ(manifest->model_type, "image");
  // The count covers requests of every kind, so an equal count after the second install shows that
  // not even a lookup was made.
  const auto asked = registry_.requests().size();
  ASSERT_TRUE(install(j));
  EXPECT_FALSE(in_flight_row("my-model")) << "a current model starts nothing";
  EXPECT_EQ(registry_.requests().size(), asked);

  // Without its manifest the folder is not current: the digest-pinned file is kept, the one
  // pinned by its size alone is fetched again.
  fs::remove(dir("my-model") / "store-manifest.json");
  ASSERT_TRUE(install(j));
  ASSERT_TRUE(wait_until_not_in_flight("my-model", std::chrono::minutes(2)));
  auto requests = registry_.requests();
  // The server's record spans both installs and includes the avatar lookups under
  // `/huggingface/api/`, which are dropped here so that the file downloads can be counted.
  std::erase_if(requests, [](const RecordedRequest& r) { return !r.target.starts_with("/huggingface/owner/name/"); });
  ASSERT_EQ(requests.size(), 3u);  // both files once, then the one pinned by size alone
  EXPECT_EQ(requests.back().target, "/huggingface/owner/name/resolve/main/vae/ae.safetensors");
  EXPECT_TRUE(read_manifest(dir("my-model")));
}

// The organisation's avatar is the installed model's icon (the picture codec here is the test's:
// any body decodes to a 2 x 1 picture).
TEST_F(DynamicInstall, TheOrganisationsAvatarBecomesTheIcon) {
  // The 8 bytes are one row of two pixels at four bytes each. The encoder writes the dimensions it
  // was given into its output, so the `200x200` read back below shows that the picture was scaled
  // from 2 x 1 before encoding.
  icons::set_avatar_codec({.decode = [](std::string_view) -> std::optional<icons::RgbaImage> {
                             return icons::RgbaImage{2, 1, std::vector<std::uint8_t>(8, 9)};
                           },
                           .encode_png = [](const icons::RgbaImage& i) -> std::optional<std::string> {
                             return "PNG " + std::to_string(i.width) + "x" + std::to_string(i.height);
                           }});
  json j = wanted_json();
  j["files"][0]["size"] = 6;
  ASSERT_TRUE(install(j));
  ASSERT_TRUE(wait_until_not_in_flight("my-model", std::chrono::minutes(2)));
  // The codec is shared state outside the fixture, so it is cleared again. This has to wait until
  // the first install has finished, and the second half of the test relies on its being gone.
  icons::set_avatar_codec({});
  // The icon lives beside the models' folders, under the data directory's assets and named by
  // model id. The manifest records its full path.
  const fs::path icon = data_.data() / "assets" / "model-icons" / "my-model.png";
  EXPECT_EQ(testing::read_file(icon), "PNG 200x200");
  auto manifest = read_manifest(dir("my-model"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->icon, icon.string());

  // Without an avatar the install still succeeds, with the icon it was written with.
  j["id"] = "plain-model";
  j["files"][0]["path"] = "w.gguf";
  j["files"][0]["local_name"] = "w.gguf";
  // The path now leads to the 5004-byte file, so the size must change with it or the install would
  // fail for an unrelated reason.
  j["files"][0]["size"] = gguf_.size();
  j["repo"] = "owner/name";
  ASSERT_TRUE(install(j));  // no codec now: the picture does not decode
  ASSERT_TRUE(wait_until_not_in_flight("plain-model", std::chrono::minutes(2)));
  auto plain = read_manifest(dir("plain-model"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->icon, std::nullopt);
}

TEST_F(DynamicInstall, AWrongSizeFailsAndLeavesNoManifest) {
  json j = wanted_json();
  j["files"][0]["size"] = 5;  // the registry has 6 bytes
  // The mismatch shows up only once the download runs, so starting the install still succeeds.
  ASSERT_TRUE(install(j));
  ASSERT_TRUE(wait_until_not_in_flight("my-model", std::chrono::minutes(2)));
  // A missing manifest is what marks the model as not installed. Neither the finished file nor its
  // partial download may remain.
  EXPECT_FALSE(read_manifest(dir("my-model")));
  EXPECT_FALSE(fs::exists(dir("my-model") / "vae/ae.safetensors"));
  EXPECT_FALSE(fs::exists(dir("my-model") / "vae/ae.safetensors.partial"));
}

TEST_F(DynamicInstall, AnOllamaTagIsItsModelLayer) {
  // There is neither a size nor a digest here, which the checks refuse for a Hugging Face file.
  // For Ollama both come from the manifest: `llama3:8b` leads to manifest `8b`, its model layer's
  // digest leads to the blob, and the blob is saved under `local_name`.
  json j = {{"id", "llama3-8b"}, {"source", "ollama"}, {"repo", "llama3"}, {"model_type", "chat"}, {"license", "x"},
            {"files", json::array({json{{"path", "llama3:8b"}, {"local_name", "model.gguf"}, {"size", 0}}})}};
  ASSERT_TRUE(install(j));
  ASSERT_TRUE(wait_until_not_in_flight("llama3-8b", std::chrono::minutes(2)));
  EXPECT_EQ(testing::read_file(dir("llama3-8b") / "model.gguf"), gguf_);
  EXPECT_TRUE(read_manifest(dir("llama3-8b")));
}

}  // namespace
}  // namespace quillmere::model_store::download
