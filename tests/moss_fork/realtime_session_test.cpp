#include "moss_fork/realtime_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "crypto/digest.h"
#include "moss_fork/bundle_archive.h"
#include "ort_tts/wav.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::moss_fork {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The parser returns a fixed set of sixteen codes and fills the places a shorter list leaves with
// 0. It searches the line for the key instead of reading it as JSON, so text around the list does
// not matter.
TEST(RealtimeLines, FrameListsFollowTheirGrammar) {
  auto three = parse_frame_line(R"({"frame": [7, -8, +9]})");
  ASSERT_TRUE(three);
  EXPECT_EQ((*three)[0], 7);
  EXPECT_EQ((*three)[1], -8);
  EXPECT_EQ((*three)[2], 9);
  EXPECT_EQ((*three)[15], 0);
  EXPECT_TRUE(parse_frame_line(R"(x "frame": [ 1 ,	2 ] "error")"));
  // The list ends at its first closing bracket; the 3 of the later list must not be taken in.
  EXPECT_EQ((*parse_frame_line(R"({"frame": [1, 2], "b": [3]})"))[1], 2);
  std::string sixteen = R"({"frame": [)", seventeen;
  // Sixteen is the most a list may hold. The text is kept open until `seventeen` has been made
  // from it, so the two differ by one value only.
  for (int i = 0; i < 16; ++i) sixteen += (i ? "," : "") + std::to_string(i);
  seventeen = sixteen + ",16]}";
  sixteen += "]}";
  EXPECT_EQ((*parse_frame_line(sixteen))[15], 15);
  // Any flaw refuses the whole line, with no partial frame: an empty list or item, a trailing
  // comma, a fraction, a doubled sign, a missing bracket, or a number of twenty nines, too big for
  // 64 bits. The space after the colon is required too.
  for (const std::string& bad : {seventeen, std::string(R"({"frame": []})"), std::string(R"({"frame": [1,,2]})"),
                                 std::string(R"({"frame": [1, 2,]})"), std::string(R"({"frame": [1, x]})"),
                                 std::string(R"({"frame": [1, 2)"), std::string(R"({"frame": [1.5]})"),
                                 std::string(R"({"frame": [+-1]})"), std::string(R"({"frame":[1]})"),
                                 std::string(R"({"frame": [99999999999999999999]})")})
    EXPECT_FALSE(parse_frame_line(bad)) << bad;
}

TEST(RealtimeLines, TheTextLineIsAlwaysOneJsonObject) {
  const std::string line = text_line("say \"hi\"\nback\\slash\tand\r\x01 \u00e9");
  // A raw line break would split the message in two for a reader that takes one object per line,
  // so control characters must be escaped; the accented letter passes through as plain UTF-8.
  EXPECT_EQ(line, "{\"text\": \"say \\\"hi\\\"\\nback\\\\slash\\tand\\r\\u0001 \u00e9\"}");
  EXPECT_EQ(json::parse(line)["text"], "say \"hi\"\nback\\slash\tand\r\x01 \u00e9");
}

// Samples take two bytes, so 3 and 5 of them give 6 and 10 bytes of data. The joined file has one
// 44-byte header and 16 bytes of data, and both sizes in that header must be raised: 16 at byte
// 40, and 16 + 36 = 52 at byte 4. Both fit in one byte, so checking the lowest byte will do.
TEST(RealtimeLines, BlocksJoinUnderTheFirstHeader) {
  const std::string a = ort_tts::wav_bytes_i16(std::vector<float>(3, 0.5f), 24000);
  const std::string b = ort_tts::wav_bytes_i16(std::vector<float>(5, -0.5f), 24000);
  EXPECT_EQ(merge_wav_chunks({a}), a);
  const std::string joined = merge_wav_chunks({a, b});
  EXPECT_EQ(joined.size(), 44u + 6u + 10u);
  EXPECT_EQ(static_cast<unsigned char>(joined[4]), 16 + 36);
  EXPECT_EQ(static_cast<unsigned char>(joined[40]), 16);
  EXPECT_EQ(joined.substr(44), a.substr(44) + b.substr(44));
}

// Signal 0 is not delivered, it only asks whether the process exists. An ended child that nobody
// has waited for still exists, so false means ended and reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Whether any process still runs the program at `tool`.
bool anything_runs(const fs::path& tool) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the directories with all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(tool.string()) != std::string::npos) {
      std::ifstream stat(entry.path() / "stat");
      std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The state letter follows the name in parentheses. Z marks a process that has ended but was
      // not waited for, which does not count as running.
      if (s.find(") Z ") == std::string::npos) return true;
    }
  }
  return false;
}

// A bundle home (the stand-in program and a stand-in codec) and an installed speech model.
class Realtime : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_dir_ / "bundle/bin");
    // A copy inside the temporary directory gives the program a path of its own, so
    // anything_runs() finds children of this test and no others.
    fs::copy_file(QM_REALTIME_STANDIN, home_dir_ / "bundle/bin/llama-moss-tts-realtime");
    const std::string cmd = std::string("/usr/bin/python3 ") + QM_MAKE_CODEC_SCRIPT + " " + (home_dir_ / "bundle/codec").string();
    // A failed assertion in SetUp skips the test body, so no test runs on half a bundle.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    model_dir_ = data_.data() / "models/user/voice";
    write_file(model_dir_ / "store-manifest.json", R"({"model_type": "tts"})");
    write_file(model_dir_ / "voice.gguf", "stand-in weights");
  }
  MarrowickHome home() const { return {home_dir_ / "bundle/bin/llama-moss-tts-realtime", home_dir_ / "bundle/codec"}; }
  // On failure the reason is recorded here and null comes back; the caller has to stop on null
  // before using the session.
  std::unique_ptr<MossForkStreamSession> open(std::chrono::milliseconds limit = kTurnLimit) {
    auto s = MossForkStreamSession::open_in(data_.located(), home(), "voice", {limit});
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : nullptr;
  }
  // One object for each child started so far, in order; a log that does not exist yet reads as no
  // starts.
  std::vector<json> starts() const {
    std::vector<json> out;
    std::ifstream in(model_dir_ / "realtime-starts.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Waits for the stand-in to have started n times (it records itself as it starts).
  void wait_starts(std::size_t n) const {
    // Gives up silently after 400 rounds of 10 ms, about four seconds, so the caller still has to
    // compare the count.
    for (int i = 0; i < 400 && starts().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Takes off the 44-byte header and counts two bytes per sample: 50 bytes are 3 samples. The WAV
  // must hold at least the header, or the subtraction wraps around.
  static std::size_t samples_in(const std::string& wav) { return (wav.size() - 44) / 2; }

  quillmere::testing::TempDataDir data_;
  // Built from data_, so it must stay declared after it.
  fs::path home_dir_ = data_.root() / "marrowick";
  fs::path model_dir_;
};

TEST_F(Realtime, FramesAreDecodedFortyAtATimeIntoWavBlocks) {
  auto session = open();
  ASSERT_TRUE(session);
  struct Case {
    const char* text;
    std::vector<std::size_t> frames_per_block;
  };
  // The cases sit around the batch size: 39 leaves one short block, 40 fills one with no empty
  // block behind it, 85 splits into 40 + 40 + 5, and 0 gives success with no blocks.
  const Case cases[] = {{"frames 39", {39}}, {"frames 40", {40}}, {"frames 85", {40, 40, 5}}, {"frames 0", {}}, {"noise", {2}}};
  for (const auto& c : cases) {
    auto blocks = session->speak(c.text);
    ASSERT_TRUE(blocks) << c.text << ": " << blocks.error();
    ASSERT_EQ(blocks->size(), c.frames_per_block.size()) << c.text;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
      EXPECT_EQ(samples_in((*blocks)[i]), c.frames_per_block[i] * ort_codec::kSamplesPerFrame) << c.text;
      // Bytes 24 and 25 are the low half of the sample rate, lowest byte first: 24000 is 0x5DC0,
      // stored as C0 5D.
      EXPECT_EQ(static_cast<unsigned char>((*blocks)[i][24]) | (static_cast<unsigned char>((*blocks)[i][25]) << 8), 24000 & 0xffff);
    }
  }
  // One child served every turn, started with the model, the batch and the threads, and the
  // bundle's own libraries first.
  wait_starts(1);
  ASSERT_EQ(starts().size(), 1u);
  const json start = starts()[0];
  EXPECT_EQ(start["args"][0], "-m");
  EXPECT_EQ(start["args"][1], (model_dir_ / "voice.gguf").string());
  EXPECT_EQ(start["args"][2], "--batch");
  EXPECT_EQ(start["args"][3], "512");
  EXPECT_EQ(start["args"][4], "-t");
  EXPECT_EQ(start["ld"], (home_dir_ / "bundle/bin").string());

  // The log of received lines is compared before and after, so blank text must yield an empty
  // success without the child hearing of a turn at all.
  const std::string before = read_file(model_dir_ / "realtime-lines.jsonl");
  EXPECT_TRUE(session->speak("  \n ")->empty());
  EXPECT_EQ(read_file(model_dir_ / "realtime-lines.jsonl"), before);
  EXPECT_THAT(before, HasSubstr("{\"turn_start\": {\"user_text\": \"\", \"user_audio_frames\": 0}}\n{\"text\": \"frames 39\"}\n{\"finish\": true}\n"));
}

TEST_F(Realtime, BatchesAreCrossfadedFromTheLastTail) {
  auto session = open();
  ASSERT_TRUE(session);
  auto blocks = session->speak("frames 85");
  ASSERT_TRUE(blocks);
  // Frame t's first code is 100 + t; the stand-in codec says code · 0.001 at sample 7·T + t of
  // its batch. The second batch's first samples blend in from the first batch's tail.
  auto samples = [](const std::string& wav, std::size_t i) {
    // Goes through unsigned char because a low byte of 0x80 or more would otherwise be
    // sign-extended and overwrite the high byte.
    return static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) | (static_cast<unsigned char>(wav[45 + 2 * i]) << 8));
  };
  const auto decoder = ort_codec::MossCodecDecoder::load(home().codec_dir);
  // The first two batches of the turn rebuilt by hand: first codes 100 to 139, then 140 to 179.
  std::vector<ort_codec::CodecFrame> first(40), second(40);
  for (int t = 0; t < 40; ++t) {
    first[t] = {100 + t, 1, 2};
    second[t] = {140 + t, 1, 2};
  }
  auto one = decoder->decode_chunk(first, std::nullopt, false);
  // Hands on the tail that the first batch returned. A session that lost it between batches would
  // differ from this in its opening samples.
  auto two = decoder->decode_chunk(second, one->second, false);
  // Converted by the same WAV writer, so both sides are rounded alike and can be compared exactly.
  const std::string want = ort_tts::wav_bytes_i16(two->first, 24000);
  for (std::size_t i : {0u, 100u, 7679u, 7680u, 40000u}) EXPECT_EQ(samples((*blocks)[1], i), samples(want, i)) << i;
}

TEST_F(Realtime, AFailedOrLateTurnLeavesNothingForTheNextOne) {
  auto session = open();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->speak("error").error(), "local_runtime: the realtime tool errored: {\"event\": \"error\", \"message\": \"the model failed\"}");
  // Exactly two frames must come back; anything left over from the failed turn would make the
  // block longer.
  auto after_error = session->speak("frames 2");
  ASSERT_TRUE(after_error) << after_error.error();
  EXPECT_EQ(samples_in(after_error->at(0)), 2 * ort_codec::kSamplesPerFrame);

  // A child that neither writes nor closes is cut at the deadline.
  session->set_turn_limit(std::chrono::milliseconds(1000));
  EXPECT_EQ(session->speak("hang").error(), "local_runtime: the realtime turn timed out");
  // A turn still answering at its deadline: the next turn hears only its own frames.
  EXPECT_EQ(session->speak("slow 60").error(), "local_runtime: the realtime turn timed out");
  // Set back before the next turn, which has to start a fresh child and should not be held to one
  // second.
  session->set_turn_limit(kTurnLimit);
  auto next = session->speak("frames 1");
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ(samples_in(next->at(0)), ort_codec::kSamplesPerFrame);

  EXPECT_EQ(session->speak("crash").error(), "local_runtime: the realtime tool closed the stream (a crash: see the runtime log)");
  EXPECT_EQ(session->speak("frames 3")->size(), 1u);
  // Four turns failed above (error, hang, slow 60 and crash), so 1 + 4 = 5 starts. Fewer would
  // mean that a child was kept after a failure, more that one was replaced without need.
  wait_starts(5);
  EXPECT_EQ(starts().size(), 5u);  // the first child and one fresh child after each failed turn
}

TEST_F(Realtime, DroppingASessionOrFailingToLoadItsDecoderEndsTheChild) {
  auto session = open();
  ASSERT_TRUE(session);
  const pid_t pid = session->child_pid();
  ASSERT_TRUE(alive(pid));
  session.reset();
  EXPECT_FALSE(alive(pid));
  // With WNOHANG, waitpid gives 0 while a child still runs and -1 when there is none at all, so
  // this rules out running and unreaped children alike.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);

  // Removes half of the codec pair so that opening fails at the decoder. The failed open returns
  // no session to drop, so it has to end a child it started by itself.
  fs::remove(home().codec_dir / "decoder.data");
  auto failed = MossForkStreamSession::open_in(data_.located(), home(), "voice", {});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("local_runtime: the Marrowick codec pair is incomplete in "));
  EXPECT_FALSE(anything_runs(home().tool));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);

  EXPECT_EQ(MossForkStreamSession::open_in(data_.located(), home(), "absent", {}).error(),
            "local_runtime: moss-tts-realtime model resolve failed: local_runtime: tts model 'absent' is not installed");
}

// The one-shot entry through an installed bundle: the bundle's archive holds the stand-in program
// and codec, its pin replaces the active one.
TEST_F(Realtime, TheOneShotEntrySpeaksTheDefaultVoiceIntoOneWav) {
  quillmere::testing::ScopedEnv variant("QUILLMERE_GPU_VARIANT", "cpu");
  ort_tts::TtsRequest r;
  r.model_id = "voice";
  r.text = "frames 45";
  r.out_path = data_.root() / "out" / "speech.wav";
  r.voice = ort_tts::VoiceStyleName{"any"};
  // The pin is still unpublished at this point, yet the error is about the voice: the request is
  // checked before the bundle. The same request with the default voice then gets as far as the
  // pin.
  EXPECT_EQ(synthesize_with_moss_fork(r).error(),
            "local_runtime: moss-tts-realtime serves the default voice only in v1 (the registry entry carries no cloning "
            "and no native voices)");
  r.voice = ort_tts::DefaultVoice{};
  EXPECT_THAT(synthesize_with_moss_fork(r).error(), StartsWith("local_runtime: the Marrowick pin constants are unpublished"));

  const fs::path archive = data_.root() / "bundle.tar.zst";
  quillmere::testing::write_archive(
      archive, {{quillmere::testing::Member::kFile, "bundle/bin/llama-moss-tts-realtime", read_file(QM_REALTIME_STANDIN), 0755},
                {quillmere::testing::Member::kFile, "bundle/bin/llama-moss-tts", "", 0755},
                {quillmere::testing::Member::kFile, "bundle/codec/decoder.onnx", read_file(home().codec_dir / "decoder.onnx"), 0644},
                {quillmere::testing::Member::kFile, "bundle/codec/decoder.data", read_file(home().codec_dir / "decoder.data"), 0644}});
  const std::string bytes = read_file(archive);
  // The handler refers to `bytes`, which is declared before the host and so outlives it.
  quillmere::testing::LoopbackHttpServer host([&](const quillmere::testing::RecordedRequest& q) {
    return quillmere::testing::Reply::file(q, bytes);
  });
  MarrowickPin pin = builtin_marrowick_pin(MarrowickPinId::kCpu);
  pin.url = host.base_url() + "/" + pin.asset;
  pin.sha256 = crypto::hex_lower(crypto::sha256(bytes));
  pin.size = bytes.size();
  // The pin table is shared by the whole process, so each set() here is paired with a reset() to
  // keep this pin out of other tests.
  marrowick_pins().set(MarrowickPinId::kCpu, pin);
  // Not installed: the session says so and starts no download.
  EXPECT_THAT(synthesize_with_moss_fork(r).error(), HasSubstr("is not installed"));
  EXPECT_TRUE(host.requests().empty());
  ASSERT_TRUE(install_moss_fork());
  auto written = synthesize_with_moss_fork(r);
  // Reset before the assertion, which would otherwise leave the function with the pin still in
  // place.
  marrowick_pins().reset(MarrowickPinId::kCpu);
  ASSERT_TRUE(written) << written.error();
  const std::string wav = read_file(r.out_path);
  // 45 frames are decoded as 40 + 5; the length adds up only if both blocks were joined under a
  // single header.
  EXPECT_EQ(samples_in(wav), 45 * ort_codec::kSamplesPerFrame);
  EXPECT_EQ(static_cast<unsigned char>(wav[22]), 1);  // mono

  marrowick_pins().set(MarrowickPinId::kCpu, pin);
  r.text = "   ";
  // A session treats blank text as an empty success, but the one-shot entry has a file to write
  // and so reports the lack of audio as an error.
  EXPECT_EQ(synthesize_with_moss_fork(r).error(), "local_runtime: moss-tts-realtime produced no audio frames");
  marrowick_pins().reset(MarrowickPinId::kCpu);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace quillmere::moss_fork
