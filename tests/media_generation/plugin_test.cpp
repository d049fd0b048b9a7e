// The media-generation plugin: its description and routing, the parameter readers, the output
// path, the agent a call works for (the call's own, never one the model names), the checks of
// local paths against the session's whitelist and the protected folders, the image, queue and
// reference tools over their services (loopback queue and file hosts), and a queue call through
// the dispatcher that shows its progress and ends at once on its stop.
#include "media_generation/plugin.h"

#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/event_catalog.h"
#include "app/headless_app_handle.h"
#include "codec/nlohmann_bridge.h"
#include "fal_api/media_fixture.h"
#include "plugins/dispatcher.h"

namespace quillmere::media_generation {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using plugins::ToolCategory;
using quillmere::media_testing::MediaServices;
using quillmere::media_testing::picture_reply;
using quillmere::media_testing::RecordedRequest;
using quillmere::media_testing::Reply;
using quillmere::testing::png_bytes;
using quillmere::testing::write_file;

TEST(MediaPlugin, DescriptionListsTheBuiltToolsInOrder) {
  const plugins::PluginInfo info = plugin_info();
  EXPECT_EQ(info.id, "media-generation");
  EXPECT_EQ(info.name, "Media Generation");
  EXPECT_EQ(info.version, "2.0.0");
  std::vector<std::string> names;
  for (const auto& t : info.tools) {
    names.push_back(t.name);
    // Access, approval and category are separate fields: generation tools ask for read_only access
    // and no approval, yet count as Execute. Approval is asked just for the two tools that change
    // stored references.
    EXPECT_EQ(t.required_access, "read_only");
    EXPECT_FALSE(t.takes_workspace_root);
    EXPECT_EQ(t.requires_approval, t.name == "save_reference" || t.name == "delete_reference") << t.name;
    const ToolCategory want = t.name == "list_references"                                  ? ToolCategory::Read
                              : t.name == "save_reference" || t.name == "delete_reference" ? ToolCategory::Write
                                                                                           : ToolCategory::Execute;
    EXPECT_EQ(t.category, want) << t.name;
  }
  // The vectors are compared in order, so a moved tool fails here as well as a missing one.
  EXPECT_EQ(names, (std::vector<std::string>{"generate_image", "edit_image", "generate_video",
                                             "generate_video_from_image", "transform_video", "generate_music",
                                             "generate_sound_effect", "generate_voice", "clone_voice", "generate_3d", "generate_3d_from_image",
                                             "list_references", "save_reference", "delete_reference"}));
}

// With no parameters and no agent, each error shows which check a tool makes first.
// transform_image is still routed although the description does not list it. Names are
// case-sensitive, and an unknown one is reported under the Read category.
TEST(MediaPlugin, RoutingByExactName) {
  quillmere::testing::TempDataDir dir;
  struct Case {
    std::string tool;
    ToolCategory category;
    std::string error;  // with no parameters at all
  } cases[] = {
      {"generate_image", ToolCategory::Execute, "prompt is required"},
      {"transform_image", ToolCategory::Execute, "prompt is required"},
      {"edit_image", ToolCategory::Execute, "prompt is required"},
      {"generate_video", ToolCategory::Execute, "prompt is required"},
      {"generate_3d_from_image", ToolCategory::Execute, "prompt is required"},
      {"generate_voice", ToolCategory::Execute, "prompt is required"},
      {"clone_voice", ToolCategory::Execute, "provider_id is required (the voice capability's provider)"},
      {"list_references", ToolCategory::Read, "agentname is required: this call names no agent"},
      {"save_reference", ToolCategory::Write, "agentname is required: this call names no agent"},
      {"delete_reference", ToolCategory::Write, "agentname is required: this call names no agent"},
      {"Transform_Image", ToolCategory::Read, "Unknown tool: Transform_Image"},
      {"make_coffee", ToolCategory::Read, "Unknown tool: make_coffee"},
  };
  for (const auto& c : cases) {
    auto [category, result] = execute_tool(c.tool, tools::ToolContext{.parameters = json::object()});
    EXPECT_EQ(category, c.category) << c.tool;
    ASSERT_FALSE(result) << c.tool;
    EXPECT_EQ(result.error(), c.error) << c.tool;
  }
}

TEST(MediaPlugin, ParameterReaders) {
  // Readers take strings alone: a number, a boolean, null or a list counts as absent, and so does
  // an empty string. Blanks are not trimmed, so two spaces come back as they are.
  const json p = {{"empty", ""}, {"five", 5}, {"yes", true}, {"blanks", "  "}, {"null", nullptr}, {"list", {"a"}}};
  struct Case {
    const char* key;
    std::optional<std::string> want;
  } cases[] = {{"empty", std::nullopt}, {"five", std::nullopt}, {"yes", std::nullopt}, {"null", std::nullopt},
               {"list", std::nullopt},  {"missing", std::nullopt}, {"blanks", "  "}};
  for (const auto& c : cases) {
    EXPECT_EQ(get_str(p, c.key), c.want) << c.key;
    EXPECT_EQ(get_str_or(p, c.key, "dflt"), c.want.value_or("dflt")) << c.key;
  }
  // Parameters that are no object at all give nothing instead of throwing.
  EXPECT_EQ(get_str(json::array({"a"}), "0"), std::nullopt);
}

TEST(OutputPath, NamesANewFileInTheAgentsGeneratedFolder) {
  quillmere::testing::TempDataDir dir;
  auto path = output_save_path("Ivra", "mp4", "video");
  ASSERT_TRUE(path) << path.error();
  const fs::path folder = dir.data() / "agents" / "Ivra" / "outputs" / "generated";
  EXPECT_EQ(fs::path(*path).parent_path(), folder);
  // The 13 digits are a time in milliseconds. No suffix is allowed here, as this is the first path
  // asked for in a fresh folder.
  EXPECT_TRUE(std::regex_match(fs::path(*path).filename().string(), std::regex(R"(video-\d{13}\.mp4)")))
      << *path;
  // The call creates the folder but not the file; writing it is left to the caller.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(*path));

  // The agent's name becomes one folder name, so anything that is empty, climbs up or holds either
  // kind of slash is refused.
  for (const char* bad : {"..", ".", "", "a/b", "a\\b"}) {
    auto refused = output_save_path(bad, "png", "gen");
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().find("agent"), std::string::npos);
  }
  // The length is given because a plain literal would end at the NUL byte and pass as the ordinary
  // name "a".
  EXPECT_FALSE(output_save_path(std::string("a\0b", 3), "png", "gen"));
  // Ivra's folder is the sole entry, so the refused names created nothing on disk.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.data() / "agents"), {}),
            std::vector<fs::path>{dir.data() / "agents" / "Ivra"});
}

TEST(OutputPath, PathsOfTheSameMillisecondAreNeverShared) {
  quillmere::testing::TempDataDir dir;
  // A file already there under the next name is not handed out either.
  auto first = output_save_path("ada", "png", "gen");
  ASSERT_TRUE(first);
  const std::string stem = fs::path(*first).stem().string();
  // A path after the first in the same millisecond gets a number behind the time, beginning with
  // -2; this file occupies that name beforehand.
  write_file(fs::path(*first).parent_path() / (stem + "-2.png"), "x");

  std::set<std::string> seen{*first};
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto p = output_save_path("ada", "png", "gen");
        // A failed assertion returns from this lambda only, so that thread stops while the others
        // go on.
        ASSERT_TRUE(p);
        // The lock covers the set and not output_save_path, so that the four threads really ask
        // for paths at the same time.
        std::lock_guard lock(m);
        EXPECT_TRUE(seen.insert(*p).second) << *p;
      }
    });
  for (auto& t : threads) t.join();
  // The first path and 4 × 50 from the threads make 201 different ones.
  EXPECT_EQ(seen.size(), 201u);
  EXPECT_FALSE(seen.contains((fs::path(*first).parent_path() / (stem + "-2.png")).string()));
}

// The variable, the home folder and the working directory are all turned to places without a data
// folder, so that none of them can supply one.
TEST(OutputPath, WithoutADataDirectoryEveryWritingToolFails) {
  quillmere::testing::ScopedEnv data("QUILLMERE_DATA_DIR", "/nonexistent/quillmere-data");
  quillmere::testing::TempDir cwd_dir;
  quillmere::testing::ScopedEnv home("HOME", cwd_dir.path().string());
  const auto old = fs::current_path();
  fs::current_path(cwd_dir.path());
  EXPECT_EQ(output_save_path("ada", "png", "gen").error(), "QuillmereData directory not found");
  // The parameters satisfy the four tools' own checks, so the missing data directory is the first
  // thing that can fail.
  const json p = {{"prompt", "x"}, {"model_id", "m"}, {"source_url", "https://x/y.png"}};
  for (const char* tool : {"generate_image", "generate_video", "generate_music", "generate_3d_from_image"}) {
    auto [category, result] = execute_tool(tool, tools::ToolContext{.parameters = p, .agent = "ada"});
    ASSERT_FALSE(result) << tool;
    EXPECT_EQ(result.error(), "QuillmereData directory not found") << tool;
  }
  // The working directory belongs to the whole process, so it is set back for later tests, and
  // before the temporary folder is removed.
  fs::current_path(old);
}

// The tools over the loopback services, as the agent "ada" calls them.
class MediaTools : public ::testing::Test {
 protected:
  // Both files exist for each test; a test then sets what the queue answers and points it to one
  // of them.
  MediaTools() {
    services_.files.on("/out.png", [](const auto&) { return picture_reply(png_bytes("out")); });
    services_.files.on("/out.mp4", [](const auto&) {
      Reply r;
      r.headers.emplace_back("Content-Type", "video/mp4");
      r.pieces.push_back({std::chrono::milliseconds(0), "mp4-bytes"});
      return r;
    });
  }
  // Builds the context for one call. It takes whitelist_ as it stands at that moment, so a test
  // can change the grant between calls.
  tools::ToolContext ctx(json parameters, std::optional<std::string> agent = "ada") {
    tools::ToolContext c;
    c.parameters = std::move(parameters);
    c.agent = std::move(agent);
    c.whitelist = whitelist_;
    // The file server has its own test certificate, and the downloads have to be told to accept
    // it.
    c.remote.ca_file = services_.files_server.certificate_file().string();
    // Polls and retries follow after one millisecond, so that a queue run does not slow the tests.
    c.queue.poll_interval = c.image.poll_interval = std::chrono::milliseconds(1);
    c.queue.retry_pause = c.image.retry_pause = std::chrono::milliseconds(1);
    return c;
  }
  std::pair<ToolCategory, Result<json>> call(std::string_view tool, json parameters,
                                             std::optional<std::string> agent = "ada") {
    return execute_tool(tool, ctx(std::move(parameters), std::move(agent)));
  }
  // A queue that answers `model` at once with the video.
  void direct_video(const std::string& model) {
    // The answer holds the result itself and no request id, so the tool goes straight to the
    // download without polling.
    services_.api.on("/" + model, 200, json{{"video", {{"url", services_.files_server.base_url() + "/out.mp4"}}}}.dump());
  }
  // Reads the body of one request sent to the queue. Tests note the request count before a call
  // and pass it as the index; at() throws if nothing was sent.
  json submitted(std::size_t i = 0) const { return json::parse(services_.api_server.requests().at(i).body); }

  MediaServices services_;
  // Empty at first, which stands for a call without a session whitelist.
  std::optional<security::Whitelist> whitelist_;
};

// The agentname parameter may repeat the call's own agent but cannot choose one: bob is refused
// both when the call belongs to ada and when it belongs to nobody.
TEST_F(MediaTools, TheAgentIsTheCallsOwn) {
  direct_video("fal-ai/v");
  struct Case {
    json agentname;  // null: not given
    std::optional<std::string> call_agent;
    bool runs;
  } cases[] = {
      {nullptr, "ada", true},
      {"ada", "ada", true},
      {"bob", "ada", false},
      {"bob", std::nullopt, false},
      {nullptr, std::nullopt, false},
  };
  for (const auto& c : cases) {
    json p = {{"prompt", "waves"}, {"model_id", "fal-ai/v"}};
    if (!c.agentname.is_null()) p["agentname"] = c.agentname;
    // The count before the call lets a refusal prove that it sent nothing, whatever earlier cases
    // sent.
    const std::size_t before = services_.api_server.requests().size();
    auto [category, result] = call("generate_video", p, c.call_agent);
    EXPECT_EQ(result.has_value(), c.runs) << p.dump() << (result ? "" : result.error());
    if (result) {
      EXPECT_TRUE((*result)["saved_path"].get<std::string>().find("/agents/ada/outputs/generated/video-") !=
                  std::string::npos);
    } else {
      EXPECT_EQ(services_.api_server.requests().size(), before) << "nothing sent for " << p.dump();
    }
  }
  // A refused name must not leave an agent folder behind.
  EXPECT_FALSE(fs::exists(services_.dir.data() / "agents" / "bob"));
}

// The model goes into the address and is left out of the body. A numeric duration is sent as text
// (5 becomes "5", 5.5 becomes "5.5"), an empty string is kept and a boolean dropped. A negative
// seed is dropped. Either source parameter is sent as image_url, and source_url wins when both are
// given.
TEST_F(MediaTools, QueueToolsBuildTheirBody) {
  struct Case {
    std::string tool;
    json parameters;
    json body;  // as submitted
  } cases[] = {
      {"generate_video", {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"duration", 5}, {"seed", 7}, {"aspect_ratio", "16:9"}},
       {{"prompt", "p"}, {"duration", "5"}, {"seed", 7}, {"aspect_ratio", "16:9"}}},
      {"generate_music", {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"duration", 5.5}, {"seed", -1}},
       {{"prompt", "p"}, {"duration", "5.5"}}},
      {"generate_sound_effect", {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"duration", true}, {"negative_prompt", "hum"}},
       {{"prompt", "p"}, {"negative_prompt", "hum"}}},
      {"generate_3d", {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"duration", ""}}, {{"prompt", "p"}, {"duration", ""}}},
      {"transform_video", {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"source_image_url", "https://s/i.mp4"}},
       {{"prompt", "p"}, {"image_url", "https://s/i.mp4"}}},
      {"transform_video",
       {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"source_image_url", "https://s/i"}, {"source_url", "https://s/u"}},
       {{"prompt", "p"}, {"image_url", "https://s/u"}}},
  };
  direct_video("fal-ai/v");
  for (const auto& c : cases) {
    const std::size_t at = services_.api_server.requests().size();
    auto [category, result] = call(c.tool, c.parameters);
    ASSERT_TRUE(result) << c.tool << ": " << result.error();
    EXPECT_EQ(submitted(at), c.body) << c.tool;
    EXPECT_EQ((*result)["model_id"], "fal-ai/v");
    const std::string saved = (*result)["saved_path"];
    // The note hands the agent the saved path in the form of a parameter, ready for a following
    // call.
    EXPECT_NE((*result)["note"].get<std::string>().find("source_path=\"" + saved + "\""), std::string::npos);
  }
  // Each kind names its file.
  const json p = {{"prompt", "p"}, {"model_id", "fal-ai/v"}};
  // The ending comes from the kind of tool: the served file is the mp4 in each case, yet the names
  // end in mp3 and glb. The optional number appears when paths fall in the same millisecond.
  for (auto [tool, pattern] : {std::pair{"generate_music", R"(music-\d{13}(-\d+)?\.mp3)"},
                               std::pair{"generate_sound_effect", R"(sfx-\d{13}(-\d+)?\.mp3)"},
                               std::pair{"generate_3d", R"(model-\d{13}(-\d+)?\.glb)"}}) {
    auto [category, result] = call(tool, p);
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::regex_match(fs::path((*result)["saved_path"].get<std::string>()).filename().string(),
                                 std::regex(pattern)))
        << (*result)["saved_path"];
  }
}

// The prompt is checked first, then the model, then the source. An empty source_url counts as not
// given.
TEST_F(MediaTools, QueueToolsCheckTheirParametersInOrder) {
  struct Case {
    std::string tool;
    json parameters;
    std::string error;
  } cases[] = {
      {"generate_video", {{"model_id", "m"}}, "prompt is required"},
      {"generate_video", {{"prompt", "p"}}, "model_id is required (the capability's assigned model)"},
      {"generate_video_from_image", {{"prompt", "p"}, {"model_id", "m"}},
       "source_url (or source_image_url) is required for this capability"},
      {"generate_3d_from_image", {{"prompt", "p"}, {"model_id", "m"}, {"source_url", ""}},
       "source_url (or source_image_url) is required for this capability"},
  };
  for (const auto& c : cases) {
    auto [category, result] = call(c.tool, c.parameters);
    ASSERT_FALSE(result) << c.tool;
    EXPECT_EQ(result.error(), c.error);
  }
  // The failing checks run before anything is submitted to the queue.
  EXPECT_TRUE(services_.api_server.requests().empty());
}

TEST_F(MediaTools, LocalSourcesOnlyWhereTheAgentMayRead) {
  const fs::path home = services_.dir.home();
  write_file(home / "work" / "face.png", png_bytes("face"));
  write_file(home / ".ssh" / "id_rsa.png", png_bytes("secret"));
  write_file(home / "elsewhere" / "face.png", png_bytes("other"));
  fs::create_directories(services_.dir.data() / "agents" / "ada" / "outputs" / "generated");
  // The canonical form resolves links in the temporary folder's path, so this path is the file's
  // real one.
  const fs::path own = fs::canonical(services_.dir.data()) / "agents" / "ada" / "outputs" / "generated" / "gen-1.png";
  write_file(own, png_bytes("own"));
  write_file(services_.dir.data() / "agents" / "bob" / "Pictures" / "b.png", png_bytes("bob"));
  // The session grants the whole home folder: its credential stores stay closed all the same.
  whitelist_ = security::Whitelist{}.with(home, security::AccessMode::Read);
  direct_video("fal-ai/v");
  // The agent's own generated output may be read, but its config.json may not, nor may another
  // agent's pictures. Being the right agent opens the media folders and not the whole agent
  // folder.
  struct Case {
    std::string source;
    bool sent;
    std::string error_part;
  } cases[] = {
      {(home / "work" / "face.png").string(), true, ""},
      {own.string(), true, ""},
      {(home / ".ssh" / "id_rsa.png").string(), false, "lies in a protected folder"},
      {(services_.dir.data() / "agents" / "bob" / "Pictures" / "b.png").string(), false, "protected folder"},
      {(services_.dir.data() / "agents" / "ada" / "config.json").string(), false, "protected folder"},
  };
  for (const auto& c : cases) {
    const std::size_t at = services_.api_server.requests().size();
    auto [category, result] =
        call("generate_video_from_image", {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"source_url", c.source}});
    ASSERT_EQ(result.has_value(), c.sent) << c.source << (result ? "" : ": " + result.error());
    if (c.sent) {
      // A local file travels inside the request as a data URL, because the provider could not open
      // a path on this machine.
      EXPECT_TRUE(submitted(at)["image_url"].get<std::string>().starts_with("data:image/png;base64,"));
    } else {
      EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
      // A refused source must stop the call before the submission, so the count does not move.
      EXPECT_EQ(services_.api_server.requests().size(), at);
    }
  }
  // Without the home grant, a path outside the whitelist is refused by the read itself.
  whitelist_ = security::Whitelist{}.with(home / "work", security::AccessMode::Read);
  auto [category, outside] = call("generate_video_from_image",
                                  {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"source_url", (home / "elsewhere" / "face.png").string()}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("outside the folders this agent may read"), std::string::npos) << outside.error();
  // A call without a session whitelist reads nothing outside the agent's media folders.
  whitelist_.reset();
  // This is the same file that was sent above; without the grant it is refused.
  auto [c2, none] = call("generate_video_from_image",
                         {{"prompt", "p"}, {"model_id", "fal-ai/v"}, {"source_url", (home / "work" / "face.png").string()}});
  ASSERT_FALSE(none);
  // The same rules hold for an image edit's source.
  whitelist_ = security::Whitelist{}.with(home, security::AccessMode::Read);
  // edit_image takes its source through another parameter, so the check is tried there too.
  auto [c3, edit] = call("edit_image", {{"prompt", "p"}, {"source_image_url", (home / ".ssh" / "id_rsa.png").string()}});
  ASSERT_FALSE(edit);
  EXPECT_NE(edit.error().find("protected folder"), std::string::npos) << edit.error();
}

TEST_F(MediaTools, ImageToolsOverTheDispatch) {
  services_.api.on("/fal-ai/flux-pro/v1.1", 200,
                   json{{"images", {{{"url", services_.files_server.base_url() + "/out.png"}}}}}.dump());
  auto [category, result] = call("generate_image", {{"prompt", "a lighthouse"}, {"provider_id", "fal-ai"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(category, ToolCategory::Execute);
  const std::string saved = (*result)["saved_path"];
  EXPECT_TRUE(std::regex_match(fs::path(saved).filename().string(), std::regex(R"(gen-\d{13}(-\d+)?\.png)"))) << saved;
  EXPECT_EQ(quillmere::testing::read_file(saved), png_bytes("out"));
  // The answer came directly, without a queued request, so there is no id to report.
  EXPECT_EQ((*result)["request_id"], nullptr);
  EXPECT_EQ((*result)["image_url"], services_.files_server.base_url() + "/out.png");
  // flux-2-pro and 3:4 by default: the flux body's size for 3:4.
  EXPECT_EQ(submitted()["image_size"], (json{{"width", 768}, {"height", 1024}}));

  // edit_image needs a source; generate_image runs without one.
  auto [c2, edit] = call("edit_image", {{"prompt", "p"}});
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error(), "source_image_url is required for image-to-image transform");
  // A failed run's text reaches the agent.
  services_.api.on("/fal-ai/flux-pro/v1.1", 200, R"({"request_id":"q-1"})");
  services_.api.on("/fal-ai/flux-pro/v1.1/requests/q-1/status", 200, R"({"status":"FAILED"})");
  auto [c3, failed] = call("generate_image", {{"prompt", "p"}, {"provider_id", "fal-ai"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Generation failed on Fal.ai");
}

// Values of the wrong type are treated as absent and do not fail the call.
TEST(ImageArgs, ReadAsTheToolTakesThem) {
  quillmere::testing::TempDataDir dir;
  // An agent and a data folder are needed even for reading arguments, because the save path is
  // worked out in the same step.
  auto args_of = [](json p, bool edit = false) {
    return tools::build_image_args(tools::ToolContext{.parameters = std::move(p), .agent = "ada"}, edit);
  };
  auto plain = args_of({{"prompt", "p"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->model_id, "flux-2-pro");
  EXPECT_EQ(plain->aspect_ratio, "3:4");
  EXPECT_FALSE(plain->source_image_url);
  EXPECT_TRUE(std::regex_match(fs::path(*plain->save_path).filename().string(), std::regex(R"(gen-\d{13}(-\d+)?\.png)")));

  // A negative seed, a strength in quotes and an edit_mode in quotes are all ignored, as is the
  // unknown seed2. From the list the number is dropped, but the empty string stays.
  auto typed = args_of({{"prompt", "p"}, {"seed", -3}, {"strength", "0.5"}, {"edit_mode", "true"},
                        {"source_image_urls", {"https://a", 5, ""}}, {"limit_generations", false}, {"seed2", 1}});
  ASSERT_TRUE(typed);
  EXPECT_FALSE(typed->seed);
  EXPECT_FALSE(typed->strength);
  EXPECT_FALSE(typed->edit_mode);
  EXPECT_EQ(typed->source_image_urls, (std::vector<std::string>{"https://a", ""}));
  // An explicit false is kept, so it can be told from a value that was not given.
  EXPECT_EQ(typed->limit_generations, false);
  // A list without a single string leaves the field unset, not set to an empty list.
  auto numbers = args_of({{"prompt", "p"}, {"seed", 4}, {"strength", 0.25}, {"source_image_urls", {1, 2}}});
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->seed, 4u);
  EXPECT_EQ(numbers->strength, 0.25);
  EXPECT_FALSE(numbers->source_image_urls);

  // The prompt is checked first, even without an agent.
  auto no_prompt = tools::build_image_args(tools::ToolContext{.parameters = json::object()}, false);
  EXPECT_EQ(no_prompt.error(), "prompt is required");
}

// Follows one image through save, list and delete, then tries names and sources that must be
// refused. The agent is ada throughout, so the three steps work on the same folder.
TEST_F(MediaTools, ReferenceImages) {
  write_file(services_.dir.home() / "work" / "face.png", png_bytes("face"));
  write_file(services_.dir.home() / ".ssh" / "key.png", png_bytes("secret"));
  whitelist_ = security::Whitelist{}.with(services_.dir.home(), security::AccessMode::Read);

  auto [c1, saved] = call("save_reference", {{"image_url", (services_.dir.home() / "work" / "face.png").string()}});
  ASSERT_TRUE(saved) << saved.error();
  const fs::path path = (*saved)["saved_path"].get<std::string>();
  EXPECT_EQ(path.parent_path().filename(), "Generated");
  // No file name was given, so one is made from the time.
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(ref-\d{13}\.png)"))) << path;
  EXPECT_EQ(quillmere::testing::read_file(path), png_bytes("face"));

  auto [c2, listed] = call("list_references", json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["references"].size(), 1u);
  // The file name alone is enough, since saving and deleting use the same default subfolder.
  auto [c3, deleted] = call("delete_reference", {{"filename", path.filename().string()}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, (json{{"deleted", true}}));
  EXPECT_FALSE(fs::exists(path));

  // A filename or subfolder has to be one plain path component, here also without a backslash.
  // Where the image address is remote, the error still concerns the name and not the address. A
  // local source in a credential folder stays closed even though the home folder is granted.
  struct Case {
    std::string tool;
    json parameters;
    std::string error_part;
  } refused[] = {
      {"delete_reference", json::object(), "filename is required"},
      {"delete_reference", {{"filename", ".."}}, "filename must be one plain name"},
      {"save_reference", {{"image_url", "https://x/y.png"}, {"filename", "a/b.png"}}, "filename must be one plain name"},
      {"save_reference", {{"image_url", "https://x/y.png"}, {"subfolder", ".."}}, "subfolder must be one plain name"},
      {"save_reference", json::object(), "image_url is required"},
      {"save_reference", {{"image_url", (services_.dir.home() / ".ssh" / "key.png").string()}}, "protected folder"},
      {"list_references", {{"subfolder", "x\\y"}}, "subfolder must be one plain name"},
  };
  for (const auto& c : refused) {
    auto [category, result] = call(c.tool, c.parameters);
    ASSERT_FALSE(result) << c.parameters.dump();
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
  }
  // The refused source must not have been copied under its own name either.
  EXPECT_FALSE(fs::exists(services_.dir.data() / "agents" / "ada" / "References" / "Images" / "Generated" / "key.png"));
}

// A queue call as the page makes it: the dispatcher hands the plugin the call's agent, session
// whitelist and stop; the card hears every step; a stop ends the wait at once.
TEST_F(MediaTools, ThroughTheDispatcherWithProgressAndStop) {
  // The registry is shared by the process, so the plugin added here is taken out at the end.
  plugins::plugin_registry().add(plugin());
  services_.api.on("/fal-ai/v", 200, R"({"request_id":"r-1"})");
  // The job stays in the queue for good, so the call can end early only through the stop.
  services_.api.on("/fal-ai/v/requests/r-1/status", 200, R"({"status":"IN_QUEUE"})");
  auto app = std::make_shared<app::HeadlessAppHandle>();
  plugins::ToolCall call;
  call.id = "call-7";
  // This is not the id that plugin_info gives, yet the dispatch has to reach the same plugin.
  call.plugin_id = "fal-media";
  call.tool_name = "generate_video";
  call.agent_id = "ada";
  call.session_id = "s-1";
  call.parameters = codec::from_json(json{{"prompt", "waves"}, {"model_id", "fal-ai/v"}, {"agentname", "ada"}});
  std::stop_source stop;
  std::thread stopper([&] {
    // Stop once the job is submitted: the first poll comes 3 s later, so the stop lands in the wait.
    services_.api_server.wait_for_requests(1, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  plugins::ToolResult result = plugins::dispatch_tool_call(app.get(), call, stop.get_token());
  // The thread is joined before the assertions, because an early return with it still joinable
  // would end the program.
  stopper.join();
  // Less than one poll interval has passed, so the stop broke the wait instead of being noticed
  // after it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.category, ToolCategory::Execute);
  ASSERT_TRUE(result.error);
  // Stopping ends the wait here and not the job at the provider, so the message names the request
  // for a later look.
  EXPECT_TRUE(result.error->starts_with("Fal.ai generation cancelled; request r-1 may still finish")) << *result.error;
  bool submitted_seen = false;
  for (const auto& r : app->records()) {
    if (r.event != "media-generation-progress") continue;
    // Each payload is held against the event catalog, so a changed field shows up here.
    EXPECT_TRUE(app::payload_fits_catalog(r.event, r.payload)) << r.payload;
    EXPECT_EQ(r.payload["call_id"], "call-7");
    EXPECT_EQ(r.payload["tool_name"], "generate_video");
    if (r.payload["phase"] == "submitted") {
      submitted_seen = true;
      EXPECT_EQ(r.payload["request_id"], "r-1");
      EXPECT_EQ(r.payload["max_polls"], 100);
    }
  }
  // Without this check the loop above would also pass if no progress event had been recorded.
  EXPECT_TRUE(submitted_seen);
  plugins::plugin_registry().remove("media-generation");
}

// An image on the fal queue names its request on the card too, so a cancel can keep it.
TEST_F(MediaTools, AnImageRequestIsNamedInItsProgress) {
  plugins::plugin_registry().add(plugin());
  services_.api.on("/fal-ai/flux-pro/v1.1", 200, R"({"request_id":"q-1"})");
  // A first status of FAILED ends the run after one poll and keeps the list of steps short.
  services_.api.on("/fal-ai/flux-pro/v1.1/requests/q-1/status", 200, R"({"status":"FAILED"})");
  auto app = std::make_shared<app::HeadlessAppHandle>();
  plugins::ToolCall call{.id = "call-8", .plugin_id = "media-generation", .tool_name = "generate_image",
                         .parameters = codec::from_json(json{{"prompt", "p"}, {"provider_id", "fal-ai"}}),
                         .agent_id = "ada"};
  // No stop token is passed; the run ends by its own failure.
  plugins::ToolResult result = plugins::dispatch_tool_call(app.get(), call);
  EXPECT_EQ(result.error, "Generation failed on Fal.ai");
  std::vector<json> steps;
  for (const auto& r : app->records())
    if (r.event == "media-generation-progress") steps.push_back(r.payload);
  // One step for the submission and one for the failed status. The size has to be asserted first,
  // since the next lines index into the list.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0]["phase"], "submitted");
  EXPECT_EQ(steps[1]["phase"], "FAILED");
  // The failing step must carry the request as well as the first, so the id and result address are
  // known whichever step was seen last.
  for (const auto& step : steps) {
    EXPECT_EQ(step["request_id"], "q-1");
    EXPECT_EQ(step["result_url"], services_.api_server.base_url() + "/fal-ai/flux-pro/v1.1/requests/q-1");
  }
  plugins::plugin_registry().remove("media-generation");
}

}  // namespace
}  // namespace quillmere::media_generation
