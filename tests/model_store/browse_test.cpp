// The outside registries: address building and its checks, the payload mappers, and the browse
// commands against loopback registries whose addresses are the data directory's settings.
#include "model_store/browse.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/worker_pool.h"
#include "model_store/commands.h"
#include "model_store_core/sources/endpoints.h"
#include "model_store/sources/sources.h"
#include "support/command_driver.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

using nlohmann::json;
using namespace sources;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::Reply;

BaseOf fixed_bases(std::string base) {
  return [base](std::string_view kind) -> Result<std::string> { return base + "/" + std::string(kind); };
}

// The flag says whether a one-part name is allowed: "llama3" passes with it and fails without it.
// Surrounding blanks are trimmed, but a blank inside is refused.
TEST(ModelSources, RepoAndFileChecks) {
  struct Case {
    std::string text;
    bool single;
    std::optional<std::string> cleaned;
  };
  // The refused rows are ids that would change the address once placed in it: extra or empty path
  // parts, "..", a scheme, a query, a fragment, and percent escapes that would decode to dots.
  const Case repos[] = {
      {"owner/name", false, "owner/name"}, {"  owner/name  ", false, "owner/name"}, {"llama3", true, "llama3"},
      {"llama3", false, std::nullopt},     {"owner/name/extra", false, std::nullopt}, {"/name", false, std::nullopt},
      {"owner/", false, std::nullopt},     {"owner//name", false, std::nullopt},      {"a/b..c", false, std::nullopt},
      {"a://b/c", true, std::nullopt},     {"a/b?x=1", false, std::nullopt},          {"a/b#frag", false, std::nullopt},
      {"a/b c", false, std::nullopt},      {"a/%2e%2e", false, std::nullopt},
  };
  for (const Case& c : repos) {
    auto r = clean_repo(c.text, c.single);
    if (c.cleaned) {
      // ASSERT ends the test here on a refusal, before the value is read on the next line.
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.cleaned);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), "model_store: invalid repo id");
    }
  }
  // Refused are an empty path, a leading slash, a ".." part at the start or in the middle, and a
  // query mark.
  for (auto bad : {"", "/model.gguf", "../x", "dir/../x", "x?download=1"}) {
    auto f = clean_file(bad);
    ASSERT_FALSE(f) << bad;
    EXPECT_EQ(f.error(), "model_store: invalid file path");
  }
  EXPECT_EQ(*clean_file("dir/model.gguf"), "dir/model.gguf");
}

// search_url has two layers: the outer result tells whether it failed, the inner optional whether
// there is an address to ask. An inner nullopt is a valid answer meaning no request is needed.
TEST(ModelSources, Addresses) {
  const BaseOf base = fixed_bases("http://h");
  EXPECT_EQ(*search_url(base, Source::HuggingFace, "   "), std::nullopt);
  // A question mark makes the whole query unsearchable, while other reserved characters, as in the
  // GitHub query below, are percent-encoded and sent.
  EXPECT_EQ(*search_url(base, Source::HuggingFace, "what?"), std::nullopt);
  EXPECT_EQ(*search_url(base, Source::HuggingFace, "tiny llama"),
            "http://h/huggingface/api/models?search=tiny%20llama&limit=24");
  EXPECT_EQ(*search_url(base, Source::GitHub, "a&per_page=1000#x"),
            "http://h/github_api/search/repositories?q=a%26per_page%3D1000%23x&per_page=24")
      << "no character of a query reshapes the address";
  // These two sources have no search address, whatever the query.
  EXPECT_EQ(*search_url(base, Source::OllamaLibrary, "llama"), std::nullopt);
  EXPECT_EQ(*search_url(base, Source::ModelScope, "llama"), std::nullopt);

  // The first path part becomes the release tag and the second the asset name under
  // releases/download.
  EXPECT_EQ(*file_url(base, Source::GitHub, "o/r", "v1.0/model.gguf"),
            "http://h/github_web/o/r/releases/download/v1.0/model.gguf");
  // The three shapes that miss the form are no slash at all, an empty asset, and a second slash.
  for (auto bad : {"model.gguf", "v1.0/", "v1.0/sub/model.gguf"})
    EXPECT_EQ(file_url(base, Source::GitHub, "o/r", bad).error(), "model_store: a GitHub file path is '<tag>/<asset>'")
        << bad;
  // The general file check runs before the tag and asset split, so a leading slash gets the
  // general message and not the GitHub one.
  EXPECT_EQ(file_url(base, Source::GitHub, "o/r", "/model.gguf").error(), "model_store: invalid file path");
  // Only the part after the colon is used. The repo argument names the model, so "anything" never
  // reaches the address.
  EXPECT_EQ(*file_url(base, Source::OllamaLibrary, "llama3", "anything:8b"),
            "http://h/ollama_registry/v2/library/llama3/manifests/8b");
  EXPECT_EQ(file_url(base, Source::OllamaLibrary, "llama3", "llama3").error(),
            "model_store: an Ollama file path is '<model>:<tag>'");
  EXPECT_EQ(*file_url(base, Source::ModelScope, "o/r", "a/b.bin"), "http://h/modelscope/models/o/r/resolve/master/a/b.bin");
  // A card for this source accepts a one-part repo, which the Hugging Face card below refuses.
  EXPECT_EQ(*card_url(base, Source::OllamaLibrary, "llama3"), "http://h/ollama_library/library/llama3/tags/api");
  EXPECT_EQ(card_url(base, Source::HuggingFace, "single").error(), "model_store: invalid repo id");
  EXPECT_EQ(*hf_tree_url(base, "o/r"), "http://h/huggingface/api/models/o/r/tree/main?recursive=true");
}

TEST(ModelSources, Mappers) {
  // Three rows give two hits because the one with no id is dropped. The second hit takes its id
  // from "modelId" and its author from the part before the slash. A license is read from a
  // "license:" tag, and a pipeline without a matching model type gives nullopt, not a guess.
  auto hf = map_huggingface_search(R"([{"id":"a/b","tags":["x","license:mit"],"pipeline_tag":"text-generation"},
                                      {"nothing":1},{"modelId":"c/d","pipeline_tag":"image-text-to-text"}])");
  ASSERT_TRUE(hf);
  ASSERT_EQ(hf->size(), 2u);
  EXPECT_EQ((*hf)[0].license, "mit");
  EXPECT_EQ((*hf)[0].model_type, ModelType::Chat);
  EXPECT_EQ((*hf)[1].author, "c");
  EXPECT_EQ((*hf)[1].license, "unknown");
  EXPECT_EQ((*hf)[1].model_type, std::nullopt);

  // A license the registry could not determine and a null one both read as "unknown", so a caller
  // needs to test for one word.
  auto gh = map_github_search(R"({"items":[{"full_name":"o/r","license":{"spdx_id":"NOASSERTION"}},
                                           {"full_name":"p/q","license":null,"description":"d"},
                                           {"full_name":"s/t","license":{"spdx_id":"MIT"}}]})");
  ASSERT_TRUE(gh);
  EXPECT_EQ((*gh)[0].license, "unknown");
  EXPECT_EQ((*gh)[1].license, "unknown");
  EXPECT_EQ((*gh)[1].description, "d");
  EXPECT_EQ((*gh)[2].license, "MIT");

  // The directory row is skipped, the digest comes from lfs.oid, and a negative size becomes 0. A
  // row without lfs keeps an absent digest.
  auto tree = map_huggingface_tree(R"([{"path":"d","type":"directory"},{"path":"d/m.gguf","type":"file","size":9,
                                       "lfs":{"oid":"abc"}},{"path":"r.md","type":"file","size":-1}])");
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, (std::vector<CardFile>{{"d/m.gguf", 9, "abc"}, {"r.md", 0, std::nullopt}}));

  // A bare tag such as "latest" gets the model name in front, so both files have the
  // '<model>:<tag>' form that file_url requires. The row without a name is dropped.
  auto ollama = map_ollama_card(R"({"tags":[{"name":"llama3:8b-q4"},{"name":"latest"},{"size":3}]})", "llama3");
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ollama->files, (std::vector<CardFile>{{"llama3:8b-q4", 0, {}}, {"llama3:latest", 0, {}}}));

  auto ms = map_modelscope_card(R"({"Data":{"Path":"o/r","Namespace":"o","Pipelines":["text-to-speech"],
                                            "Files":[{"Path":"a.bin","Size":5}]}})");
  ASSERT_TRUE(ms);
  EXPECT_EQ(ms->repo_id, "o/r");
  EXPECT_EQ(ms->author, "o");
  EXPECT_EQ(ms->model_type, ModelType::Tts);

  struct Failure {
    // Each mapper returns a different result type, so a row holds a closure that runs the mapper
    // and reduces the outcome to a Status.
    std::function<Status()> map;
    std::string error;
  };
  // Drops the mapped value and keeps the error text, which is all the table compares.
  auto as_status = [](auto r) -> Status {
    if (r) return {};
    return fail(r.error());
  };
  const Failure failures[] = {
      {[&] { return as_status(map_huggingface_search("{}")); }, "HF search: not an array"},
      {[&] { return as_status(map_github_search("[]")); }, "GitHub search: no items array"},
      {[&] { return as_status(map_huggingface_tree("{}")); }, "HF tree: not an array"},
      {[&] { return as_status(map_ollama_card("{}", "m")); }, "Ollama card: no tags array"},
      {[&] { return as_status(map_huggingface_card(R"({"siblings":[]})")); }, "HF card: no model id"},
      {[&] { return as_status(map_github_card(R"({"assets":[]})")); }, "GitHub card: no release tag"},
      {[&] { return as_status(map_modelscope_card(R"({"Data":{}})")); }, "ModelScope card: no model id"},
  };
  // These payloads are valid JSON of the wrong shape, and each message names the source and what
  // was lacking.
  for (const Failure& f : failures) EXPECT_EQ(f.map().error(), f.error);
  // Text that does not parse is a separate failure. Just the start is compared, since the rest
  // carries the parse error's detail.
  EXPECT_TRUE(map_github_card("not json").error().starts_with("GitHub card parse failed: "));
}

// Every registry on one loopback server, each kind under its own path prefix.
class Browse : public ::testing::Test, protected testing::CommandDriver {
 protected:
  // The server's handler uses this object, so registry_ is declared last: fail_tree_ exists before
  // the first request can arrive, and the server is destroyed before it.
  Browse()
      : registry_([this](const RecordedRequest& r) { return answer(r); }) {
    app::ModuleRegistration registration(table_, "model_store", {33});
    register_commands(table_);
    json bases = json::object();
    // Each kind maps to the one server's address plus the kind's own name. The commands read this
    // file as their settings, so a request's path tells which registry it was meant for.
    for (auto kind : {kHubKind, kGithubApiKind, kGithubWebKind, kOllamaLibraryKind, kOllamaRegistryKind, kModelScopeKind})
      bases[std::string(kind)] = registry_.base_url() + "/" + std::string(kind);
    testing::write_file(endpoints_file(data_.located()), bases.dump());
  }

  // Plays all the registries, telling them apart by path prefix. A target that matches nothing
  // gets a 404, so a wrongly built address shows up as a failed command.
  Reply answer(const RecordedRequest& r) {
    const std::string& t = r.target;
    // The search is matched by its start because the query varies; the other targets have to match
    // in full, query string included.
    if (t.starts_with("/huggingface/api/models?search="))
      return Reply::json(200, R"([{"id":"o/tiny","pipeline_tag":"text-generation"},{"id":"o/other"}])");
    if (t == "/huggingface/api/models/o/tiny")
      return Reply::json(200, R"({"id":"o/tiny","siblings":[{"rfilename":"a.gguf"}],"cardData":{"license":"mit"}})");
    if (t == "/huggingface/api/models/o/tiny/tree/main?recursive=true") {
      // Fails the listing alone; the card request above still succeeds.
      if (fail_tree_) return Reply::json(500, "{}");
      return Reply::json(200, R"([{"path":"sub/a.gguf","type":"file","size":12,"lfs":{"oid":"ff"}}])");
    }
    if (t == "/github_api/repos/owner/name/releases/latest")
      return Reply::json(200, R"({"tag_name":"v2","assets":[{"name":"m.gguf","size":7},{"name":"n.gguf"}]})");
    if (t == "/ollama_library/library/llama3/tags/api") return Reply::json(200, R"({"tags":[{"name":"llama3:8b"}]})");
    // The payload has neither a path nor a namespace, so the mapper has no repo id or author to
    // take from it.
    if (t == "/modelscope/api/v1/models/org/model")
      return Reply::json(200, R"({"Data":{"Name":"Something Else","Files":[{"Path":"w.bin","Size":3}]}})");
    return Reply::json(404, "{}");
  }

  testing::TempDataDir data_;
  // Atomic because a test changes it while the server's handler may read it.
  std::atomic<bool> fail_tree_{false};
  LoopbackHttpServer registry_;
};

// Runs each source through the command table, real HTTP and the mappers, and checks the JSON the
// page would get.
TEST_F(Browse, SearchesAndCardsThroughTheCommands) {
  json hits = ok("browse_models", {{"source", "huggingface"}, {"query", "tiny"}});
  ASSERT_EQ(hits.size(), 2u);
  // The server sent just an id and a pipeline tag; the author is cut from the id, and the license
  // and description get their default values.
  EXPECT_EQ(hits[0], (json{{"source", "huggingface"}, {"repo_id", "o/tiny"}, {"author", "o"}, {"license", "unknown"},
                           {"model_type", "chat"}, {"description", ""}}));
  EXPECT_TRUE(hits[1]["model_type"].is_null());
  EXPECT_TRUE(hits[1].contains("model_type"));

  json hf = ok("browse_card", {{"source", "huggingface"}, {"repo", "o/tiny"}});
  EXPECT_EQ(hf["license"], "mit");
  // The card itself lists "a.gguf" with no size. The tree listing replaces that list with its own,
  // which brings the path, the size 12 and the digest.
  EXPECT_EQ(hf["files"], (json::array({json{{"path", "sub/a.gguf"}, {"size", 12}, {"sha256", "ff"}}})));
  fail_tree_ = true;
  hf = ok("browse_card", {{"source", "huggingface"}, {"repo", "o/tiny"}});
  EXPECT_EQ(hf["files"], (json::array({json{{"path", "a.gguf"}, {"size", 0}, {"sha256", nullptr}}})))
      << "a failed listing leaves the card's own files";

  json gh = ok("browse_card", {{"source", "github"}, {"repo", "owner/name"}});
  EXPECT_EQ(gh["repo_id"], "owner/name");
  EXPECT_EQ(gh["author"], "owner");
  EXPECT_EQ(gh["license"], "unknown");
  EXPECT_TRUE(gh["model_type"].is_null());
  // Tag and asset are joined into "v2/m.gguf", the form file_url takes for this source, so a
  // listed path can be used for a download as it stands.
  EXPECT_EQ(gh["files"][0]["path"], "v2/m.gguf");
  // The second asset came without a size, and that is reported as 0.
  EXPECT_EQ(gh["files"][1]["size"], 0);

  json ol = ok("browse_card", {{"source", "ollama"}, {"repo", "llama3"}});
  // A one-part repo has no owner, so the author is empty. The type is chat although the payload
  // does not say so.
  EXPECT_EQ(ol["author"], "");
  EXPECT_EQ(ol["model_type"], "chat");
  EXPECT_EQ(ol["files"][0]["path"], "llama3:8b");

  json ms = ok("browse_card", {{"source", "modelscope"}, {"repo", "org/model"}});
  // With no path in the payload, the id and the author fall back to the repo that was asked for;
  // the "Name" field is not used as an id.
  EXPECT_EQ(ms["repo_id"], "org/model");
  EXPECT_EQ(ms["author"], "org");
}

TEST_F(Browse, RefusalsAndSearchesThatNeedNoRequest) {
  struct Case {
    std::string command;
    json args;
    std::string error_start;
  };
  // Source names are matched in lower case and exactly, so "Ollama" and "HuggingFace" are refused.
  // The first three rows fail on their arguments; the last passes the checks and fails on the
  // server's 404.
  const Case cases[] = {
      {"browse_models", {{"source", "Ollama"}, {"query", "x"}}, "model_store: unknown source 'Ollama'"},
      {"browse_models", {{"source", "HuggingFace"}, {"query", "x"}}, "model_store: unknown source 'HuggingFace'"},
      {"browse_card", {{"source", "huggingface"}, {"repo", "single"}}, "model_store: invalid repo id"},
      {"browse_card", {{"source", "github"}, {"repo", "no/such"}}, "Model card request failed ("},
  };
  for (const Case& c : cases) {
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    // A failed command carries its error as a plain string in value. The last row's message goes
    // on with details that vary, so only the start is compared.
    EXPECT_TRUE(a.value.get<std::string>().starts_with(c.error_start)) << a.value.dump();
  }
  // Counted after the loop above, because its last row did reach the server.
  const std::size_t asked = registry_.requests().size();
  // The first two sources have no search, the third query is blank and the fourth holds a question
  // mark. All four must answer with an empty list and leave the request count as it was.
  for (auto [source, query] : {std::pair{"ollama", "llama"}, {"modelscope", "x"}, {"huggingface", "  "},
                               {"github", "a?b"}})
    EXPECT_EQ(ok("browse_models", {{"source", source}, {"query", query}}), json::array()) << source << query;
  EXPECT_EQ(registry_.requests().size(), asked);

  // The same github_api address served the failed card request above, so the error after the
  // removal shows that the settings are read again and not kept from an earlier call.
  std::filesystem::remove(endpoints_file(data_.located()));
  auto unset = call("browse_models", {{"source", "github"}, {"query", "x"}});
  EXPECT_EQ(unset.value, "model_store: no address is set for the github_api source (user/settings/model_sources.json)");
}

// The command answers from the async runtime: the calling thread is free before the registry
// has answered.
TEST_F(Browse, TheCommandThreadDoesNotWaitOnTheRegistry) {
  std::promise<app::CommandAnswer> answered;
  auto future = answered.get_future();
  // A pool with a single worker is enough, since one call is all that runs on it.
  app::WorkerPool runtime("browse-test", 1);
  // Held by pointer so that the test can take the server down in the middle of the request.
  auto stalled = std::make_unique<LoopbackHttpServer>([](const RecordedRequest&) {
    Reply r;
    r.fault = Reply::Fault::kStallBeforeStatus;
    return r;
  });
  // Overwrites the fixture's settings, so the search goes to the stalled server and not to
  // registry_.
  testing::write_file(endpoints_file(data_.located()), json{{"huggingface", stalled->base_url()}}.dump());
  app::CommandCall c;
  c.name = "browse_models";
  c.payload = json{{"source", "huggingface"}, {"query", "x"}}.dump();
  c.webview_label = "main";
  // The closure refers to a local promise, so the test must not leave this scope while the call is
  // pending; future.get() below waits for it.
  c.respond = [&](app::CommandAnswer a) { answered.set_value(std::move(a)); };
  // Dispatched by hand and not through the driver's call(), to pass in the pool and to get control
  // back before the answer.
  ASSERT_TRUE(table_.dispatch(std::move(c), app::CommandContext{handle_, nullptr, &runtime}));
  // Once the request has arrived, the call is known to be waiting on the network. Without this
  // wait, the poll below could pass merely because the work had not begun.
  ASSERT_TRUE(stalled->wait_for_requests(1, std::chrono::minutes(1))) << "the dispatch returned first";
  // A zero wait only polls: timeout means no answer has been given yet.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  stalled.reset();  // the registry goes away: the call ends in words
  // This blocks until the worker answers, so it has to come after the server is gone.
  auto a = future.get();
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.get<std::string>().starts_with("Model card request failed (")) << a.value.dump();
}

}  // namespace
}  // namespace quillmere::model_store
