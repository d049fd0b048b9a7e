#include "llama_tts/llama_tts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/log_capture.h"
#include "local_runtime/runtime_fixtures.h"
#include "local_runtime/tar_gz.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::llama_tts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::read_file;
using quillmere::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds models/<root>/<id> with weights and a manifest, where root is "user" or "system". The
// returned folder lets a test compare resolved paths or damage single files afterwards.
fs::path install_model(const fs::path& data, const char* root, const std::string& id, const std::string& type,
                       bool projector = false) {
  const fs::path dir = data / "models" / root / id;
  fs::create_directories(dir);
  write_file(dir / "voice.gguf", "stand-in weights");
  if (projector) write_file(dir / "mmproj-voice.gguf", "stand-in projector");
  write_file(dir / "store-manifest.json", json({{"id", id}, {"model_type", type}}).dump());
  return dir;
}

TEST(LlamaTtsWeights, OnlyAnInstalledTtsModelWithWeightsResolves) {
  quillmere::testing::TempDataDir dir;
  const layout::DataDir data = dir.located();
  // Nothing is installed yet, so an id that got past the form check would give the "not installed"
  // error of the next expectation instead. The differing text shows that these ids are refused
  // before any lookup.
  for (const char* bad : {"", "a/b", "a\\b", "..", ".x"})
    EXPECT_EQ(resolve_tts_weights_in(data, bad).error(), "local_runtime: invalid model id") << bad;
  EXPECT_EQ(resolve_tts_weights_in(data, "voice").error(), "local_runtime: tts model 'voice' is not installed");

  const fs::path user = install_model(data, "user", "voice", "asr");
  const fs::path system = install_model(data, "system", "voice", "tts", true);
  // The user copy decides, and it is no TTS model: the system copy is not looked at.
  EXPECT_EQ(resolve_tts_weights_in(data, "voice").error(),
            "local_runtime: 'voice' is not a TTS model (the tts lane serves TTS GGUFs)");
  // An unreadable manifest does not count as an installed copy, unlike a readable one of the wrong
  // type, so the search now goes on to the system copy.
  write_file(user / "store-manifest.json", "{broken");
  auto got = resolve_tts_weights_in(data, "voice");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->first, system / "voice.gguf");
  EXPECT_EQ(got->second, system / "mmproj-voice.gguf");

  // The system manifest stays, so the model is still found but has nothing to load. The user
  // folder still holds a voice.gguf, and the error shows that weights are not borrowed from it.
  fs::remove(system / "voice.gguf");
  fs::remove(system / "mmproj-voice.gguf");
  EXPECT_EQ(resolve_tts_weights_in(data, "voice").error(), "local_runtime: no GGUF weights in the store dir of 'voice'");
}

TEST(LlamaTtsCommand, ArgumentsFollowTheVoiceTheLanguageAndTheProjector) {
  ort_tts::TtsRequest r;
  r.text = "hello";
  r.out_path = "/o/x.wav";
  auto command = tts_command_in("/rt/llama-tts", r, "/m/w.gguf", std::nullopt, 6);
  EXPECT_EQ(command.program, "/rt/llama-tts");
  EXPECT_THAT(command.args, ElementsAre("-m", "/m/w.gguf", "-p", "hello", "-o", "/o/x.wav", "--threads", "6"));
  // With a group of its own, the child can be killed together with whatever it started; the "hang"
  // case below depends on this.
  EXPECT_EQ(command.grouping, child_process::Grouping::OwnGroup);

  r.voice = ort_tts::VoiceStyleName{"alba"};
  r.language = "de";
  EXPECT_THAT(tts_command_in("/rt/llama-tts", r, "/m/w.gguf", fs::path("/m/mmproj.gguf"), 2).args,
              ElementsAre("-m", "/m/w.gguf", "-p", "hello", "-o", "/o/x.wav", "--threads", "2", "--mmproj",
                          "/m/mmproj.gguf", "--tts-voice", "alba", "--tts-lang", "de"));
  // The voice holds one kind at a time: assigning a reference file replaces the style name, so
  // --tts-voice gives way to --tts-speaker-file. Resetting the language drops --tts-lang as well.
  r.voice = ort_tts::VoiceReference{"/refs/me.wav"};
  r.language.reset();
  EXPECT_THAT(tts_command_in("/rt/llama-tts", r, "/m/w.gguf", std::nullopt, 2).args,
              ElementsAre("-m", "/m/w.gguf", "-p", "hello", "-o", "/o/x.wav", "--threads", "2", "--tts-speaker-file",
                          "/refs/me.wav"));
}

// The local runtime provisioned from a pin of the test's own: the archive holds a server program
// (never started here) and, unless left out, the stand-in llama-tts.
class StandInRuntime {
 public:
  // The request handler reads archive_ through this, so the object has to stay where it was built
  // for as long as the server may answer.
  explicit StandInRuntime(bool with_tts)
      : archive_(archive(with_tts)),
        host_([this](const RecordedRequest& r) { return Reply::file(r, archive_); }),
        pin_(local_runtime::PinId::kLlamaServerCpu, pin_for(archive_, host_.base_url())) {}

 private:
  // Members sit below one top folder because unpacking drops the first path component:
  // llama-test/llama-tts ends up as llama-tts in the runtime folder.
  static std::string archive(bool with_tts) {
    quillmere::testing::TarGz tar;
    tar.file("llama-test/llama-server", "#!/bin/sh\nexit 0\n", 0755);
    if (with_tts) tar.file("llama-test/llama-tts", read_file(QM_TTS_STANDIN), 0755);
    return tar.bytes();
  }
  // Keeps the built-in pin's remaining fields and replaces the three that depend on the archive.
  // Size and digest must be taken from the very bytes served, or the download is refused.
  static local_runtime::RuntimePin pin_for(const std::string& archive, const std::string& base) {
    local_runtime::RuntimePin pin = local_runtime::builtin_pin(local_runtime::PinId::kLlamaServerCpu);
    pin.sha256 = quillmere::testing::sha_hex(archive);
    pin.size = archive.size();
    pin.url = base + "/" + pin.asset;
    return pin;
  }
  // The order of these members matters: the server hands out the archive, and the pin needs the
  // archive's digest and the server's address. Destruction runs backwards, so the pin override
  // ends before the server and the bytes go away.
  std::string archive_;
  LoopbackHttpServer host_;
  quillmere::testing::ScopedPin pin_;
};

class LlamaTts : public ::testing::Test {
 protected:
  ort_tts::TtsRequest request(const std::string& text, const std::string& name = "out/speech.wav") {
    ort_tts::TtsRequest r;
    r.model_id = "voice";
    r.text = text;
    r.out_path = home_.root() / name;
    return r;
  }
  // For out/speech.wav this reads out/speech.wav.args.json. A second run with the same out_path
  // replaces the record, so keep the parsed value if both runs matter.
  static json args_of(const ort_tts::TtsRequest& r) { return json::parse(read_file(r.out_path.string() + ".args.json")); }

  // Selects the CPU variant, whose pin StandInRuntime overrides, whatever hardware the test
  // machine has.
  quillmere::testing::ScopedEnv variant_{"QUILLMERE_GPU_VARIANT", "cpu"};
  quillmere::testing::TempDataDir home_;
};

TEST_F(LlamaTts, SpeaksIntoTheRequestedWavThroughTheRuntimesProgram) {
  StandInRuntime runtime(true);
  const fs::path model = install_model(home_.data(), "user", "voice", "tts");
  // Neither new nor new/folder exists, so synthesis has to create the parents of the output path.
  auto r = request("hello from the local voice", "new/folder/speech.wav");
  r.voice = ort_tts::VoiceStyleName{"alba"};
  r.language = "en";
  auto written = synthesize_with_llama_tts(r);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, r.out_path);
  EXPECT_EQ(read_file(r.out_path).substr(0, 4), "RIFF");
  const json args = args_of(r);
  // The record leaves out the program name, so flags sit at even positions and their values at odd
  // ones: 1 weights, 3 text, 5 output, 9 voice, 11 language. Position 7 is the thread count, which
  // is left unchecked. Six pairs make 12 entries.
  EXPECT_EQ(args[1], (model / "voice.gguf").string());
  EXPECT_EQ(args[3], "hello from the local voice");
  EXPECT_EQ(args[5], r.out_path.string());
  EXPECT_EQ(args.size(), 12u);
  EXPECT_EQ(args[9], "alba");
  EXPECT_EQ(args[11], "en");
}

TEST_F(LlamaTts, FailuresOfTheChildAreSaidAndTheChildIsAlwaysReaped) {
  StandInRuntime runtime(true);
  install_model(home_.data(), "user", "voice", "tts");
  EXPECT_EQ(synthesize_with_llama_tts(request("fail")).error(),
            "local_runtime: llama-tts exited with exit status: 1 \u2014 see the runtime log");
  // An exit status of zero is not enough: the WAV must exist as well.
  auto none = request("no wav");
  EXPECT_EQ(synthesize_with_llama_tts(none).error(),
            "local_runtime: llama-tts reported success but wrote no WAV at " + none.out_path.string());

  // A child that never ends is killed with its whole group at the deadline.
  auto hang = request("hang");
  EXPECT_EQ(synthesize_with_llama_tts(hang, std::chrono::milliseconds(1500)).error(), "local_runtime: tts synthesis timed out");
  const pid_t grandchild = std::stoi(read_file(hang.out_path.string() + ".grandchild"));
  bool gone = false;
  // Signal 0 delivers nothing and only asks whether the process exists. A killed process still
  // counts until its parent collects it, hence up to 200 tries 25 ms apart, about 5 seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(gone) << "the grandchild " << grandchild << " outlived the request";
  // With WNOHANG, 0 would mean a child still running and a positive value one that had ended
  // uncollected; -1 means there are no children at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing of ours is left unreaped
}

TEST_F(LlamaTts, TheProgramAndTheModelAreCheckedBeforeAnythingStarts) {
  {
    // This archive downloads and verifies normally but lacks llama-tts, so the failure comes from
    // looking for the program afterwards. The block ends this pin override before the second
    // runtime sets its own.
    StandInRuntime runtime(false);
    install_model(home_.data(), "user", "voice", "tts");
    auto got = synthesize_with_llama_tts(request("hello"));
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), StartsWith("local_runtime: llama-tts missing from the runtime dir ("));
    EXPECT_THAT(got.error(), HasSubstr("/llama-tts) \u2014 the pinned archive carries it; re-provision"));
  }
  // A second data folder keeps the runtime unpacked in the block above, which has no llama-tts,
  // from being used again.
  quillmere::testing::TempDataDir fresh;
  StandInRuntime runtime(true);
  auto r = request("hello", "never/x.wav");
  r.model_id = "absent";
  EXPECT_EQ(synthesize_with_llama_tts(r).error(), "local_runtime: tts model 'absent' is not installed");
  // The output's parent folder would be an early trace of work; its absence shows that the model
  // check came first.
  EXPECT_FALSE(fs::exists(home_.root() / "never"));
}

TEST_F(LlamaTts, ADeliveryInstructionIsLoggedOnceAndChangesNothing) {
  StandInRuntime runtime(true);
  install_model(home_.data(), "user", "voice", "tts");
  auto r = request("hello");
  // An instruction of blanks alone counts as none, so no notice may be logged.
  r.instruct = "  ";
  {
    quillmere::testing::LogCapture log;
    ASSERT_TRUE(synthesize_with_llama_tts(r));
    for (const auto& t : log.texts()) EXPECT_THAT(t, ::testing::Not(HasSubstr("[625E]")));
  }
  // Taken before the second run, which writes its arguments to the same file.
  const json plain = args_of(r);
  r.instruct = "cheerfully";
  quillmere::testing::LogCapture log;
  ASSERT_TRUE(synthesize_with_llama_tts(r));
  int lines = 0;
  for (const auto& t : log.texts())
    if (t == "[625E] delivery instruction dropped (the pinned llama-tts has no delivery channel): \"cheerfully\" "
             "\u2014 the voice timbre alone rides")
      ++lines;
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(args_of(r), plain);
}

}  // namespace
}  // namespace quillmere::llama_tts
