// Voice samples, candidates and metadata: sealed at rest, replaced safely, re-sealed by a
// password change.
#include "agent_media/voice_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codec/text_reader.h"
#include "codec/writer.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "crypto/rekey.h"
#include "fsio/fault.h"
#include "support/password_account.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::agent_media {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

const std::string kOutside = "Path escapes the workspace root.";

// Small audio files told apart by a tag.
std::string mp3(const std::string& tag) { return "ID3" + tag; }
std::string wav(const std::string& tag) { return std::string("RIFF\x24\0\0\0WAVE", 12) + tag; }
std::string data_url(const std::string& bytes) {
  std::string out;
  // Declaring what the bytes are, as the page's file reader does.
  out = bytes.starts_with("RIFF") ? "data:audio/wav;base64," : "data:audio/mpeg;base64,";
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]),
             b2 = static_cast<unsigned char>(bytes[i + 2]);
    out += {a[b0 >> 2], a[((b0 & 3) << 4) | (b1 >> 4)], a[((b1 & 15) << 2) | (b2 >> 6)], a[b2 & 63]};
  }
  if (bytes.size() - i == 1) {
    unsigned b0 = static_cast<unsigned char>(bytes[i]);
    out += {a[b0 >> 2], a[(b0 & 3) << 4], '=', '='};
  } else if (bytes.size() - i == 2) {
    unsigned b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    out += {a[b0 >> 2], a[((b0 & 3) << 4) | (b1 >> 4)], a[(b1 & 15) << 2], '='};
  }
  return out;
}

std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

// An instance with an account and the vault unlocked: what a logged-in user has.
class VoiceStoreTest : public testing::PasswordAccountTest {
 protected:
  fs::path voice(const std::string& rest = "") const {
    return rest.empty() ? data() / "agents" / "ava" / "References" / "Voice"
                        : data() / "agents" / "ava" / "References" / "Voice" / rest;
  }
  fs::path candidates() const { return data() / "agents" / "ava" / ".meta" / "wizard_pool" / "Voice"; }
  // The bytes a reader of the sealed file gets.
  static std::string opened(const fs::path& p) { return crypto::read_encrypted_file(p).value(); }
};

TEST_F(VoiceStoreTest, SamplesAreSealedAtRestAndReadBackWhole) {
  const auto saved = save_agent_reference_audio("ava", "clean", "base.mp3", data_url(mp3("voice")));
  ASSERT_TRUE(saved) << saved.error();
  const std::string on_disk = read_file(*saved);
  EXPECT_TRUE(crypto::looks_sealed(on_disk));
  EXPECT_EQ(on_disk.find("voice"), std::string::npos);
  EXPECT_EQ(opened(*saved), mp3("voice"));

  const auto candidate = save_voice_candidate("ava", "c1.mp3", data_url(mp3("cand")));
  ASSERT_TRUE(candidate);
  EXPECT_TRUE(crypto::looks_sealed(read_file(*candidate)));

  // A sealed candidate can be promoted to the style slot by its path: opened, checked, sealed again.
  const auto promoted = save_agent_reference_audio("ava", "style", "s.mp3", *candidate);
  ASSERT_TRUE(promoted) << promoted.error();
  EXPECT_EQ(opened(*promoted), mp3("cand"));
}

TEST_F(VoiceStoreTest, WithTheVaultLockedNothingIsWrittenInTheClear) {
  ASSERT_TRUE(save_agent_reference_audio("ava", "clean", "old.mp3", data_url(mp3("old"))));
  vault_->lock();
  EXPECT_TRUE(save_agent_reference_audio("ava", "clean", "new.mp3", data_url(mp3("new"))).error().starts_with("Write failed: "));
  EXPECT_FALSE(save_voice_meta("ava", codec::Value("x")).has_value());
  EXPECT_FALSE(fs::exists(voice("Clean/new.mp3")));
  EXPECT_FALSE(fs::exists(voice("_voice_meta.json")));
  // The clean slot keeps the sample it had.
  EXPECT_TRUE(fs::exists(voice("Clean/old.mp3")));
}

TEST_F(VoiceStoreTest, TheCleanSlotHoldsOneSampleAndAFailedSaveKeepsIt) {
  ASSERT_TRUE(save_agent_reference_audio("ava", "clean", "a.wav", data_url(wav("a"))));
  write_file(voice("Clean/notes.txt"), "n");
  ASSERT_TRUE(save_agent_reference_audio("ava", "clean", "b.mp3", data_url(mp3("b"))));
  EXPECT_EQ(names(list_agent_reference_audio("ava", "clean").value()), std::vector<std::string>{"b.mp3"});
  EXPECT_TRUE(fs::exists(voice("Clean/notes.txt")));

  // Bad source, failed write: b.mp3 stays the clean sample.
  EXPECT_TRUE(save_agent_reference_audio("ava", "clean", "c.mp3", "data:,SU*z").error().starts_with("Base64 decode failed: "));
  EXPECT_TRUE(save_agent_reference_audio("ava", "clean", "c.mp3", data_url("not audio")).error().starts_with("Not an audio file: "));
  {
    fsio::ScopedFault fault({.point = fsio::FaultPoint::kBeforeRename, .path_contains = "c.mp3"});
    EXPECT_TRUE(save_agent_reference_audio("ava", "clean", "c.mp3", data_url(mp3("c"))).error().starts_with("Write failed: "));
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(names(list_agent_reference_audio("ava", "clean").value()), std::vector<std::string>{"b.mp3"});
  EXPECT_EQ(opened(voice("Clean/b.mp3")), mp3("b"));
  // Saving under the name it already has replaces it in place.
  ASSERT_TRUE(save_agent_reference_audio("ava", "clean", "b.mp3", data_url(mp3("b2"))));
  EXPECT_EQ(opened(voice("Clean/b.mp3")), mp3("b2"));
}

TEST_F(VoiceStoreTest, StyleSamplesAccumulate) {
  ASSERT_TRUE(save_agent_reference_audio("ava", "style", "x.mp3", data_url(mp3("1"))));
  ASSERT_TRUE(save_agent_reference_audio("ava", "style", "x.mp3", data_url(mp3("2"))));
  EXPECT_EQ(opened(voice("Style/x.mp3")), mp3("2"));
  ASSERT_TRUE(save_agent_reference_audio("ava", "style", "y.mp3", data_url(mp3("3"))));
  EXPECT_EQ(names(list_agent_reference_audio("ava", "style").value()), (std::vector<std::string>{"x.mp3", "y.mp3"}));
}

TEST_F(VoiceStoreTest, SlotsAndNamesAreChecked) {
  EXPECT_EQ(save_agent_reference_audio("ava", "Clean", "a.mp3", data_url(mp3("a"))).error(),
            "Invalid voice slot 'Clean': expected 'clean' or 'style'");
  EXPECT_FALSE(fs::exists(voice()));
  for (const char* name : {"", ".", "..", "../Style/x.mp3"})
    EXPECT_EQ(save_agent_reference_audio("ava", "clean", name, data_url(mp3("a"))).error(), kOutside) << name;
  EXPECT_EQ(save_voice_candidate("ava", "../../x.mp3", data_url(mp3("a"))).error(), kOutside);
  EXPECT_EQ(list_agent_reference_audio("../ava", "clean").error(), kOutside);
  EXPECT_EQ(read_voice_meta("..").error(), kOutside);
  EXPECT_FALSE(fs::exists(data() / "agents"));

  // Listing a slot makes it; listing candidates makes nothing.
  EXPECT_TRUE(list_agent_reference_audio("ava", "style").value().empty());
  EXPECT_TRUE(fs::is_directory(voice("Style")));
  EXPECT_TRUE(list_agent_voice_candidates("ava").value().empty());
  EXPECT_FALSE(fs::exists(candidates()));
}

TEST_F(VoiceStoreTest, ListingAndDeleting) {
  fs::create_directories(voice("Clean"));
  for (const char* n : {"a.MP3", "b.Opus", "c.wav", "C.mp3", "d.webm", ".mp3", "e"}) write_file(voice("Clean") / n, "x");
  fs::create_directories(voice("Clean/sub.mp3"));
  EXPECT_EQ(names(list_agent_reference_audio("ava", "clean").value()),
            (std::vector<std::string>{"C.mp3", "a.MP3", "b.Opus", "c.wav"}));

  write_file(voice("Style/x.mp3"), "x");
  EXPECT_EQ(delete_agent_reference_audio("ava", "clean", "../Style/x.mp3").error(), kOutside);
  EXPECT_TRUE(fs::exists(voice("Style/x.mp3")));
  EXPECT_EQ(delete_agent_reference_audio("ava", "clean", "sub.mp3").error(), "Not a file: target is not a regular file.");
  EXPECT_TRUE(delete_agent_reference_audio("ava", "clean", "gone.mp3").error().starts_with("File not found: "));
  EXPECT_TRUE(delete_agent_voice_candidate("ava", "gone.mp3").error().starts_with("File not found: "));
  EXPECT_TRUE(delete_agent_reference_audio("ava", "clean", "a.MP3"));
  EXPECT_FALSE(fs::exists(voice("Clean/a.MP3")));
}

TEST_F(VoiceStoreTest, Candidates) {
  EXPECT_TRUE(clear_agent_voice_candidates("ava"));  // none yet
  const auto unnamed = save_voice_candidate("ava", " \t", data_url(wav("w")));
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_TRUE(unnamed->ends_with("_candidate.mp3"));
  const auto spaced = save_voice_candidate("ava", " take.mp3 ", data_url(mp3("t")));
  EXPECT_EQ(spaced.value(), (candidates() / " take.mp3 ").string());
  write_file(candidates() / "keep.txt", "k");
  EXPECT_EQ(list_agent_voice_candidates("ava").value().size(), 1u);  // " take.mp3 " has no audio extension
  ASSERT_TRUE(save_voice_candidate("ava", "b.mp3", data_url(mp3("b"))));
  EXPECT_TRUE(delete_agent_voice_candidate("ava", "b.mp3"));
  EXPECT_TRUE(clear_agent_voice_candidates("ava"));
  EXPECT_TRUE(list_agent_voice_candidates("ava").value().empty());
  EXPECT_TRUE(fs::exists(candidates() / "keep.txt"));
  EXPECT_TRUE(fs::exists(candidates() / " take.mp3 "));
}

TEST_F(VoiceStoreTest, Metadata) {
  EXPECT_TRUE(read_voice_meta("ava").value().is_null());
  EXPECT_FALSE(fs::exists(voice()));
  const std::string text = R"({"clean":{"name":"Ava","voice_id":"v-123"},"style":[1,2]})";
  const codec::Value meta = codec::parse(text).value();
  ASSERT_TRUE(save_voice_meta("ava", meta));
  EXPECT_EQ(codec::write_compact(read_voice_meta("ava").value()), text);
  const std::string on_disk = read_file(voice("_voice_meta.json"));
  EXPECT_TRUE(crypto::looks_sealed(on_disk));
  EXPECT_EQ(on_disk.find("v-123"), std::string::npos);
  EXPECT_TRUE(opened(voice("_voice_meta.json")).starts_with("{\n  \"clean\": {\n    \"name\": \"Ava\",\n    \"voice_id\": \"v-123\""));
  for (const auto& e : fs::directory_iterator(voice())) EXPECT_EQ(e.path().extension(), e.is_directory() ? "" : ".json");

  for (const char* other : {"[1,\"a\"]", "\"bare\""}) {
    ASSERT_TRUE(save_voice_meta("ava", codec::parse(other).value()));
    EXPECT_EQ(codec::write_compact(read_voice_meta("ava").value()), other);
  }
  ASSERT_TRUE(crypto::write_encrypted_file(voice("_voice_meta.json"), "{"));
  EXPECT_TRUE(read_voice_meta("ava").error().starts_with("Failed to parse voice meta: "));
  EXPECT_TRUE(delete_voice_meta("ava"));
  EXPECT_TRUE(delete_voice_meta("ava"));
  EXPECT_TRUE(read_voice_meta("ava").value().is_null());
}

TEST_F(VoiceStoreTest, ReferenceStatusCountsTheCleanSlotOnly) {
  EXPECT_FALSE(voice_reference_status("ava").value().has_reference);
  fs::create_directories(voice("Style"));
  for (int i = 0; i < 5; ++i) write_file(voice("Style") / (std::to_string(i) + ".mp3"), "x");
  auto only_style = voice_reference_status("ava").value();
  EXPECT_FALSE(only_style.has_reference);
  EXPECT_EQ(only_style.sample_count, 0u);
  fs::create_directories(voice("Clean"));
  write_file(voice("Clean/a.mp3"), "x");
  write_file(voice("Clean/b.wav"), "x");
  auto status = voice_reference_status("ava").value();
  EXPECT_TRUE(status.has_reference);
  EXPECT_EQ(status.sample_count, 2u);
}

TEST_F(VoiceStoreTest, APasswordChangeReSealsEveryVoiceFile) {
  install_voice_rekey();
  ASSERT_TRUE(save_agent_reference_audio("ava", "clean", "c.mp3", data_url(mp3("clean"))));
  ASSERT_TRUE(save_agent_reference_audio("ava", "style", "s.mp3", data_url(mp3("style"))));
  ASSERT_TRUE(save_voice_candidate("ava", "k.mp3", data_url(mp3("cand"))));
  ASSERT_TRUE(save_voice_meta("ava", codec::parse(R"({"clean":{"voice_id":"v"}})").value()));
  // A plain sample (as the built-in agents ship) and a file that only begins with the magic.
  write_file(voice("Clean/../Style/plain.mp3"), mp3("plain"));
  write_file(voice("Style/odd.mp3"), std::string(crypto::kBlobMagic) + "junk");

  auto changed = crypto::change_master_key(keyring_, kOld, kNew);
  ASSERT_TRUE(changed) << changed.error();
  const crypto::MasterKey fresh = master_for(kNew);
  for (const auto& [path, plain] : std::vector<std::pair<fs::path, std::string>>{
           {voice("Clean/c.mp3"), mp3("clean")}, {voice("Style/s.mp3"), mp3("style")}, {candidates() / "k.mp3", mp3("cand")}}) {
    EXPECT_EQ(crypto::decrypt_bytes(read_file(path), fresh.view()).value(), plain) << path;
  }
  EXPECT_TRUE(crypto::decrypt_bytes(read_file(voice("_voice_meta.json")), fresh.view()).has_value());
  EXPECT_EQ(read_file(voice("Style/plain.mp3")), mp3("plain"));
  EXPECT_EQ(read_file(voice("Style/odd.mp3")), std::string(crypto::kBlobMagic) + "junk");
}

class PlainInstanceTest : public ::testing::Test {
 protected:
  testing::TempDataDir data_;
};

TEST_F(PlainInstanceTest, BeforeAnAccountExistsSamplesAreStoredAsGiven) {
  const auto saved = save_agent_reference_audio("ava", "clean", "a.mp3", "data:audio/mpeg;base64,SUQz");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(*saved), "ID3");
}

}  // namespace
}  // namespace quillmere::agent_media
