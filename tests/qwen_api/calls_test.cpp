/*
 * Runs the six blocking Qwen calls against a loopback server and checks what each one sends, how
 * it turns the answer into its result record and which error text it gives. A test sets a reply
 * with route, makes the call, then compares the recorded request and the result with literal JSON.
 * Failures common to all the calls go through every_call, which pairs each service path with a
 * closure. The server records every request it gets, so counts and indexes run on through a test.
 * The last test enters through the command table instead of calling the functions directly.
 */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "qwen_api/calls.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "codec/codec.h"
#include "fixture.h"
#include "qwen_api/commands.h"
#include "support/command_driver.h"

namespace quillmere::qwen_api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture finds a reply by the exact request target, so these must match what the calls send
// to the letter; any other path gets a 404. Embeddings live under the compatible-mode prefix, the
// other five under /api/v1.
constexpr char kEmbed[] = "/compatible-mode/v1/embeddings";
constexpr char kRerank[] = "/api/v1/services/rerank/text-rerank";
constexpr char kImage[] = "/api/v1/services/aigc/text2image/image-synthesis";
constexpr char kVideo[] = "/api/v1/services/aigc/video-generation/generate";
constexpr char kStt[] = "/api/v1/services/audio/asr/transcriptions";
constexpr char kTts[] = "/api/v1/services/audio/tts";

// A call's outcome reduced to what every result has.
struct Outcome {
  bool success;
  std::optional<std::string> error;
};

class QwenCalls : public QwenFixture {
 protected:
  // The one request the service got, checked for the key and the JSON type.
  json sent_json(const std::string& path) {
    // Expects exactly one request so far, so a test must call this before it makes a second call.
    // A wrong count is only an EXPECT, since ASSERT cannot be used in a function that returns a
    // value; the empty check then keeps seen[0] from reading past the end.
    auto seen = requests();
    EXPECT_EQ(seen.size(), 1u);
    if (seen.empty()) return nullptr;
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, path);
    EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kTestKey);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    return json::parse(seen[0].body);
  }

  // Each call once with arguments that need the service, as (path, run).
  std::vector<std::pair<std::string, std::function<Outcome()>>> every_call() {
    // The speech-to-text call needs a real file to upload. The picture and speech paths need only
    // their folders, which the fixture has made.
    quillmere::testing::write_file(agent_dir() / "Audio" / "a.wav", "RIFF");
    const std::string audio = media("Audio/a.wav");
    const std::string picture = media("Pictures/i.png");
    const std::string speech = media("Audio/s.wav");
    // The six result types are unrelated, so a generic lambda picks out the two fields they share.
    auto o = [](const auto& r) { return Outcome{r.success, r.error}; };
    // The tests below match their label lists to this order by index, so a new or moved entry has
    // to be changed there too. The closures capture by copy because they run after this function
    // has returned.
    return {
        {kEmbed, [=] { return o(qwen_embed_sync({.model = "m", .input = {"a"}})); }},
        {kRerank, [=] { return o(qwen_rerank_sync({.model = "m", .query = "q", .documents = {"d"}})); }},
        {kImage, [=] { return o(qwen_generate_image_sync({.model = "m", .prompt = "p", .save_path = picture})); }},
        {kVideo, [=] { return o(qwen_generate_video_sync({.model = "m", .prompt = "p"})); }},
        {kStt, [=] { return o(qwen_speech_to_text_sync({.model = "m", .audio_path = audio})); }},
        {kTts, [=] { return o(qwen_text_to_speech_sync({.model = "m", .input = "t", .save_path = speech})); }},
    };
  }
};

TEST_F(QwenCalls, WithoutAKeyNothingIsSentOrRead) {
  // This overrides the key set by the fixture until the test ends, by taking the variable out of
  // the environment.
  quillmere::testing::ScopedEnv no_key("QWEN_API_KEY", std::nullopt);
  for (auto& [path, run] : every_call()) {
    Outcome out = run();
    EXPECT_FALSE(out.success) << path;
    EXPECT_EQ(out.error, "Qwen API key not configured. Add it in Settings → Providers → qwen.") << path;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(QwenCalls, ErrorStatusesAndOutagesAreRequestFailures) {
  // One label for each entry of every_call, in the same order. The label starts the error text, as
  // in "Qwen embed request failed: HTTP status 401".
  const std::vector<std::string> labels = {"Qwen embed", "Qwen rerank", "Qwen image generate",
                                           "Qwen video generate", "Qwen STT", "Qwen TTS"};
  for (int status : {401, 429, 500}) {
    auto calls = every_call();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // The reply is set just before each call, replacing the one from the previous status.
      route(calls[i].first, status, R"({"code":"Throttling","message":"the service's own words"})");
      Outcome out = calls[i].second();
      EXPECT_FALSE(out.success);
      ASSERT_TRUE(out.error) << calls[i].first;
      EXPECT_TRUE(out.error->starts_with(labels[i] + " request failed: HTTP status " + std::to_string(status)))
          << *out.error;
      // The service's own message must not reach the caller, and neither must the key; the status
      // alone describes the failure.
      EXPECT_EQ(out.error->find("own words"), std::string::npos) << *out.error;
      EXPECT_EQ(out.error->find(kTestKey), std::string::npos) << *out.error;
    }
  }
  // From here the failure comes from the connection and there is no status, so only the label and
  // "request failed" are fixed.
  server_->refuse_connections();
  auto calls = every_call();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Outcome out = calls[i].second();
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->starts_with(labels[i] + " request failed: ")) << *out.error;
  }
}

TEST_F(QwenCalls, AnswersThatAreNotJsonAreParseFailures) {
  // The image and video labels are shorter here than for request failures: "Qwen image" and not
  // "Qwen image generate".
  const std::vector<std::string> labels = {"Qwen embed", "Qwen rerank", "Qwen image", "Qwen video", "Qwen STT", "Qwen TTS"};
  auto calls = every_call();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    route(calls[i].first, 200, "<html>busy</html>");
    Outcome out = calls[i].second();
    ASSERT_TRUE(out.error) << calls[i].first;
    EXPECT_TRUE(out.error->starts_with(labels[i] + " parse failed: ")) << *out.error;
  }
}

// The second entry of the answer has no index and is still accepted, so the vectors are taken in
// the order they arrive. The dimensions value 3 is the length of the vectors, and whole numbers
// are written back as floats, 1 as 1.0.
TEST_F(QwenCalls, EmbedSendsModelAndInputAndKeepsTheAnswerOrder) {
  route(kEmbed, 200, R"({"data":[{"index":0,"embedding":[0.5,1,-2]},{"embedding":[3,4,5.25]}],"model":"x"})");
  QwenEmbedResult result = qwen_embed_sync({.model = "text-embedding-v3", .input = {"one", "two"}});
  EXPECT_EQ(sent_json(kEmbed), json::parse(R"({"input":["one","two"],"model":"text-embedding-v3"})"));
  EXPECT_EQ(codec::write_compact(result),
            R"({"success":true,"embeddings":[[0.5,1.0,-2.0],[3.0,4.0,5.25]],"dimensions":3,"error":null})");

  struct Case {
    std::string answer;
    std::string result;
  };
  // An empty data list is a failure without an error text, so a caller has to look at success and
  // not at error. A missing data field is a parse failure, placed where the object closes: the
  // brace that ends {"object":"list"} is its 17th character.
  for (const Case& c : std::vector<Case>{
           {R"({"data":[]})", R"({"success":false,"embeddings":null,"dimensions":null,"error":null})"},
           {R"({"object":"list"})",
            R"({"success":false,"embeddings":null,"dimensions":null,"error":"Qwen embed parse failed: missing field `data` at line 1 column 17"})"},
       }) {
    route(kEmbed, 200, c.answer);
    EXPECT_EQ(codec::write_compact(qwen_embed_sync({.model = "m", .input = {"a"}})), c.result) << c.answer;
  }
}

TEST_F(QwenCalls, RerankSendsTopNAndReadsTheResults) {
  // The call leaves top_n out, and with five documents the request carries 5. The second result
  // has no relevance_score and gets 0.0.
  route(kRerank, 200, R"({"output":{"results":[{"index":2,"relevance_score":0.9},{"index":0}]},"usage":{}})");
  QwenRerankResult result = qwen_rerank_sync({.model = "gte-rerank", .query = "q", .documents = {"a", "b", "c", "d", "e"}});
  EXPECT_EQ(sent_json(kRerank),
            json::parse(R"({"input":{"documents":["a","b","c","d","e"],"query":"q"},"model":"gte-rerank","parameters":{"top_n":5}})"));
  EXPECT_EQ(codec::write_compact(result),
            R"({"success":true,"results":[{"index":2,"relevance_score":0.9},{"index":0,"relevance_score":0.0}],"error":null})");

  struct Case {
    std::optional<std::uint32_t> top_n;
    std::string answer;
    std::string result;
  };
  // Results are read at the top level as well as under output, but not under data, which counts as
  // no results. An entry may lack its score but not its index: the last case fails at column 35,
  // the brace that closes the entry.
  for (const Case& c : std::vector<Case>{
           {2, R"({"results":[{"index":1,"relevance_score":0.5}]})",
            R"({"success":true,"results":[{"index":1,"relevance_score":0.5}],"error":null})"},
           {2, R"({"request_id":"r"})", R"({"success":false,"results":null,"error":null})"},
           {2, R"({"data":{"results":[{"index":1}]}})", R"({"success":false,"results":null,"error":null})"},
           {2, R"({"results":[{"relevance_score":0.5}]})",
            R"({"success":false,"results":null,"error":"Qwen rerank parse failed: missing field `index` at line 1 column 35"})"},
       }) {
    // A new server starts with no recorded requests, so at(0) below is this case's own. It also
    // has its own address, so the hosts setting must be written again before the call.
    server_ = std::make_unique<quillmere::testing::LoopbackHttpServer>(
        [&](const Request&) { return Reply::json(200, c.answer); });
    write_hosts({{"qwen", server_->base_url()}});
    EXPECT_EQ(codec::write_compact(qwen_rerank_sync({.model = "m", .query = "q", .documents = {"a", "b", "c"}, .top_n = c.top_n})),
              c.result)
        << c.answer;
    // A top_n that is given goes out unchanged, here 2 for three documents.
    EXPECT_EQ(json::parse(server_->requests().at(0).body)["parameters"]["top_n"], 2);
  }
}

TEST_F(QwenCalls, ImageTakesTheFirstResultAndSavesItInTheAgentFolder) {
  // The reply is built when the request comes in, as it needs the server's own address. Only the
  // first of the two pictures has a route; fetching the second would get a 404 and fail the saved
  // call.
  route(kImage, [&](const Request&) {
    return Reply::json(200, json{{"output", {{"results", {{{"url", base() + "/oss/1.png"}}, {{"url", base() + "/oss/2.png"}}}}}}}.dump());
  });
  route("/oss/1.png", 200, "\x89PNG first");

  // Without a save_path the call stops at the address: nothing is fetched, so sent_json still
  // finds a single request.
  QwenImageResult bare = qwen_generate_image_sync({.model = "wanx", .prompt = "a cat"});
  EXPECT_EQ(sent_json(kImage), json::parse(R"({"input":{"prompt":"a cat"},"model":"wanx"})"));
  EXPECT_TRUE(bare.success);
  EXPECT_EQ(bare.image_url, base() + "/oss/1.png");
  EXPECT_FALSE(bare.image_path);

  QwenImageResult saved = qwen_generate_image_sync({.model = "wanx", .prompt = "a cat", .save_path = media("Pictures/cat.png")});
  EXPECT_TRUE(saved.success) << saved.error.value_or("");
  EXPECT_EQ(saved.image_path, media("Pictures/cat.png"));
  EXPECT_EQ(quillmere::testing::read_file(agent_dir() / "Pictures" / "cat.png"), "\x89PNG first");
  // The three are the bare generation, the second generation and its download. The download must
  // not carry the key, because the address comes from the answer and may belong to another host.
  ASSERT_EQ(requests().size(), 3u);
  EXPECT_FALSE(requests()[2].header("authorization"));

  // A result that cannot be fetched still gives its address.
  route("/oss/1.png", 500, "{}");
  QwenImageResult lost = qwen_generate_image_sync({.model = "wanx", .prompt = "a cat", .save_path = media("Pictures/cat2.png")});
  EXPECT_FALSE(lost.success);
  EXPECT_EQ(lost.image_url, base() + "/oss/1.png");
  EXPECT_FALSE(lost.image_path);
  EXPECT_TRUE(lost.error.value_or("").starts_with("Qwen download failed: ")) << lost.error.value_or("");
}

TEST_F(QwenCalls, ImageAnswersWithoutResults) {
  // No results field, an empty list and no output at all give the same record: not a success, yet
  // with error null.
  for (const std::string answer : {R"({"output":{"task_status":"PENDING"}})", R"({"output":{"results":[]}})", R"({})"}) {
    route(kImage, 200, answer);
    EXPECT_EQ(codec::write_compact(qwen_generate_image_sync({.model = "m", .prompt = "p"})),
              R"({"success":false,"image_url":null,"image_path":null,"error":null})")
        << answer;
  }
}

TEST_F(QwenCalls, SavePathOutsideTheAgentFoldersCostsNoGeneration) {
  // Generation would succeed if it were asked for, so the empty request list at the end proves
  // that the path is checked first.
  route(kImage, 200, R"({"output":{"results":[{"url":"http://127.0.0.1:1/x"}]}})");
  const std::string outside = (data_.root() / "stolen.png").string();
  QwenImageResult image = qwen_generate_image_sync({.model = "m", .prompt = "p", .save_path = outside});
  // Besides the path outside the agents' folders, this covers a relative path that climbs out, a
  // folder that does not exist, and the agent's own folder, which is not one of its media folders.
  QwenTtsResult speech = qwen_text_to_speech_sync({.model = "m", .input = "hi", .save_path = "../x.wav"});
  QwenTtsResult no_folder = qwen_text_to_speech_sync({.model = "m", .input = "hi", .save_path = media("Audio/none/x.wav")});
  QwenTtsResult agent_root = qwen_text_to_speech_sync({.model = "m", .input = "hi", .save_path = media("x.wav")});
  for (const std::optional<std::string>& error : {image.error, speech.error, no_folder.error, agent_root.error})
    EXPECT_TRUE(error.value_or("").starts_with("Qwen save failed: ")) << error.value_or("");
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(QwenCalls, VideoReturnsTheTaskId) {
  struct Case {
    std::string answer;
    std::string result;
  };
  // Success depends on task_id alone; a task_status of PENDING is normal, as the call does not
  // wait for the video.
  for (const Case& c : std::vector<Case>{
           {R"({"output":{"task_id":"t-1","task_status":"PENDING"},"request_id":"r"})",
            R"({"success":true,"task_id":"t-1","error":null})"},
           {R"({"output":{}})", R"({"success":false,"task_id":null,"error":null})"},
           {R"({"request_id":"r"})", R"({"success":false,"task_id":null,"error":null})"},
       }) {
    route(kVideo, 200, c.answer);
    EXPECT_EQ(codec::write_compact(qwen_generate_video_sync({.model = "wan2.1-t2v", .prompt = "say \"hi\""})), c.result);
  }
  // The quotes in the prompt have to be escaped in the body; comparing parsed values checks that
  // without fixing the key order.
  EXPECT_EQ(json::parse(requests().at(0).body), json::parse(R"({"input":{"prompt":"say \"hi\""},"model":"wan2.1-t2v"})"));
}

TEST_F(QwenCalls, SpeechToTextUploadsTheFileAsAForm) {
  const fs::path audio = agent_dir() / "Audio" / "voice memo.ogg";
  // The length is given because the bytes hold a zero, at which a plain literal would end; the ten
  // are OggS, the zero, CR, LF and --x. A line break followed by two dashes also looks like the
  // start of a form delimiter.
  quillmere::testing::write_file(audio, std::string("OggS\0\r\n--x", 10));
  route(kStt, 200, R"({"output":{"text":"hello there"},"request_id":"r"})");
  QwenSttResult result = qwen_speech_to_text_sync({.model = "fun-asr", .audio_path = audio.string()});
  EXPECT_EQ(codec::write_compact(result), R"({"success":true,"text":"hello there","error":null})");

  const std::vector<Request> seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  const Request& sent = seen[0];
  EXPECT_EQ(sent.header("authorization"), std::string("Bearer ") + kTestKey);
  const std::string type = sent.header("content-type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  const std::string b = type.substr(std::string("multipart/form-data; boundary=").size());
  EXPECT_EQ(b, "---qwen-stt-boundary---");
  // Each delimiter is two dashes plus the boundary, so it starts with five dashes in all, and the
  // last one has two more dashes after it. The model comes before the file, and the space in the
  // file name is kept.
  EXPECT_EQ(sent.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nfun-asr\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"voice memo.ogg\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" + std::string("OggS\0\r\n--x", 10) +
                           "\r\n--" + b + "--\r\n");

  for (const std::string answer : {R"({"output":{}})", R"({})"}) {
    route(kStt, 200, answer);
    EXPECT_EQ(codec::write_compact(qwen_speech_to_text_sync({.model = "m", .audio_path = audio.string()})),
              R"({"success":false,"text":null,"error":null})");
  }
  QwenSttResult missing = qwen_speech_to_text_sync({.model = "m", .audio_path = media("Audio/none.wav")});
  EXPECT_TRUE(missing.error.value_or("").starts_with("Failed to read audio file: ")) << missing.error.value_or("");
}

TEST_F(QwenCalls, SpeechToTextFormHoldsWhateverTheNameOrBytesAre) {
  struct Case {
    std::string file_name;
    std::string bytes;
    std::string sent_name;
  };
  // A quote or line break in the name is percent-encoded, so it can neither end the filename value
  // nor start a header line. The third file holds the usual delimiter in its bytes, so for that
  // one the call has to choose another boundary.
  const std::vector<Case> cases = {
      {"a\".wav", "RIFF", "a%22.wav"},
      {"b\r\nX-Evil: 1.wav", "RIFF", "b%0D%0AX-Evil: 1.wav"},
      {"c.wav", "x\r\n-----qwen-stt-boundary---\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nevil", "c.wav"},
  };
  route(kStt, 200, R"({"output":{"text":"ok"}})");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path audio = agent_dir() / "Audio" / c.file_name;
    quillmere::testing::write_file(audio, c.bytes);
    ASSERT_TRUE(qwen_speech_to_text_sync({.model = "fun-asr", .audio_path = audio.string()}).success) << c.file_name;
    // There is one request for each case on the same server, and the ASSERT above stops at the
    // first failure, so the index stays in step.
    const Request sent = requests().at(i);
    const std::string type = sent.header("content-type").value_or("");
    const std::string b = type.substr(std::string("multipart/form-data; boundary=").size());
    // The boundary is read back from the header, because it may differ from case to case; it must
    // not occur anywhere in the file's bytes.
    EXPECT_EQ(c.bytes.find(b), std::string::npos) << b;
    EXPECT_EQ(sent.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nfun-asr\r\n--" + b +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + c.sent_name +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + c.bytes + "\r\n--" + b + "--\r\n")
        << c.file_name;
  }
}

TEST_F(QwenCalls, SpeechToTextNamesAnUnreadableFileNameAudioWav) {
  // The name is not valid UTF-8, so the whole of it is replaced and not just the bad bytes. The
  // file is empty too, which leaves its part with headers and no content. An empty text in the
  // answer still counts as success, unlike a missing one.
  const fs::path audio = agent_dir() / "Audio" / std::string("\xff\xfe.wav");
  quillmere::testing::write_file(audio, "");
  route(kStt, 200, R"({"output":{"text":""}})");
  EXPECT_TRUE(qwen_speech_to_text_sync({.model = "m", .audio_path = audio.string()}).success);
  EXPECT_NE(requests().at(0).body.find("filename=\"audio.wav\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n"),
            std::string::npos);
}

TEST_F(QwenCalls, TextToSpeechFetchesTheAudioAddress) {
  // The answer has both an address and an empty data field; the audio is taken from the address.
  route(kTts, [&](const Request&) {
    return Reply::json(200, json{{"output", {{"audio", {{"url", base() + "/oss/s.wav"}, {"data", ""}}}}}}.dump());
  });
  route("/oss/s.wav", 200, "RIFFspeech");
  QwenTtsResult result = qwen_text_to_speech_sync({.model = "qwen-tts", .input = "Hello", .save_path = media("Audio/s.wav")});
  EXPECT_TRUE(result.success) << result.error.value_or("");
  EXPECT_EQ(result.audio_path, media("Audio/s.wav"));
  EXPECT_FALSE(result.error);
  EXPECT_EQ(json::parse(requests().at(0).body), json::parse(R"({"input":{"text":"Hello"},"model":"qwen-tts"})"));
  EXPECT_EQ(quillmere::testing::read_file(agent_dir() / "Audio" / "s.wav"), "RIFFspeech");

  // Audio given inline as data is not used, even when it is there. Unlike the other calls, a
  // missing address comes with an error text of its own.
  for (const std::string answer : {R"({"output":{"audio":{"data":"UklGRg=="}}})", R"({"output":{}})", R"({})"}) {
    route(kTts, 200, answer);
    EXPECT_EQ(codec::write_compact(qwen_text_to_speech_sync({.model = "m", .input = "x", .save_path = media("Audio/t.wav")})),
              R"({"success":false,"audio_path":null,"error":"Qwen TTS: no audio URL in response"})");
  }
}

class QwenCommands : public QwenFixture, protected quillmere::testing::CommandDriver {
 protected:
  // The scope gives the module's name and its six command names, and register_commands then fills
  // the driver's table, which ok and error use to run a command by name.
  QwenCommands() {
    app::ModuleRegistration scope(table_, "qwen_api", {},
                                  {"qwen_embed", "qwen_rerank", "qwen_generate_image", "qwen_generate_video",
                                   "qwen_speech_to_text", "qwen_text_to_speech"});
    register_commands(table_);
  }
};

TEST_F(QwenCommands, ArgumentsReadAsObjectOrArrayAndAnswerTheRecord) {
  route(kVideo, 200, R"({"output":{"task_id":"t-9"}})");
  // A braced list of pairs that start with strings becomes a JSON object, so this call passes
  // named fields, of which extra is ignored. The next call's {"m", "p"} becomes an array, read by
  // position as model and then prompt.
  EXPECT_EQ(ok("qwen_generate_video", {{"args", {{"model", "m"}, {"prompt", "p"}, {"extra", 1}}}}),
            json::parse(R"({"error":null,"success":true,"task_id":"t-9"})"));
  EXPECT_EQ(ok("qwen_generate_video", {{"args", {"m", "p"}}})["task_id"], "t-9");
  // Bad arguments fail the command itself, before there is any result record that could hold the
  // error.
  const std::string missing = error("qwen_generate_video", {{"args", {{"model", "m"}}}});
  EXPECT_NE(missing.find("missing field `prompt`"), std::string::npos) << missing;
  const std::string wrong = error("qwen_embed", {{"args", "text"}});
  EXPECT_NE(wrong.find("expected struct QwenEmbedArgs"), std::string::npos) << wrong;
}

}  // namespace
}  // namespace quillmere::qwen_api
