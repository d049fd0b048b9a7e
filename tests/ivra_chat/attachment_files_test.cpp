/*
 * Checks how attachments of a chat are described and how their bytes reach the session's
 * attachments folder. The payload cases read JSON into a record and compare the record's JSON, or
 * the exact error text. The file cases store bytes under a wanted name and then read them back
 * from the path in the result, since the name may have been changed to avoid a clash. Agent audio
 * builds its name from a time stamp and a type and gets the same numbered suffix on a clash. The
 * last case runs several writers against one folder to show that a name goes to one writer.
 */
#include "ivra_chat/attachment_files.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ivra_chat/attached_file_payload.h"
#include "support/record_cases.h"
#include "support/temp_dir.h"

namespace quillmere::ivra_chat {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;

TEST(AttachedFilePayload, Cases) {
  // Left open after the last comma, so each row below adds the size and origin it expects.
  const std::string base = R"({"filename":"f.png","file_type":"image","content":"","mime_type":"image/png",)";
  // The record reads from an object or from an array in field order. Size and origin may be left
  // out and come back as null, so four elements are enough, three are too few and seven too many.
  // An unknown key such as width is dropped. A size must be an unsigned integer: even 2048.0 is
  // refused, although its value is whole.
  testing::expect_value_cases<AttachedFilePayload>({
      {R"({"filename":"f.png","file_type":"image","content":"","mime_type":"image/png"})",
       base + R"("size":null,"origin":null})"},
      {R"({"filename":"f.png","file_type":"image","content":"","mime_type":"image/png","size":2048,"origin":null,"width":3})",
       base + R"("size":2048,"origin":null})"},
      {R"(["f.png","image","","image/png"])", base + R"("size":null,"origin":null})"},
      {R"(["f.png","image","","image/png",1,"mic_recording"])", base + R"("size":1,"origin":"mic_recording"})"},
      {R"(["f.png","image",""])", "error: invalid length 3, expected struct AttachedFilePayload with 6 elements"},
      {R"(["f","t","","m",1,"o",null])", "error: invalid length 7, expected fewer elements in array"},
      {R"({"filename":"f","file_type":"t","mime_type":"m"})", "error: missing field `content`"},
      {R"({"filename":"f","file_type":"t","content":"","mime_type":"m","size":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {R"({"filename":"f","file_type":"t","content":"","mime_type":"m","size":1.5})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"filename":"f","file_type":"t","content":"","mime_type":"m","size":2048.0})",
       "error: invalid type: floating point `2048.0`, expected u64"},
      {R"({"filename":"f","file_type":"t","content":"","mime_type":"m","origin":3})",
       "error: invalid type: integer `3`, expected a string"},
      {"[[]]", "error: invalid type: sequence, expected a string"},
      {"false", "error: invalid type: boolean `false`, expected struct AttachedFilePayload"},
  });
}

TEST(AttachmentFiles, ASecondFileOfTheSameNameGetsItsOwnNameAndTheFirstKeepsItsBytes) {
  TempDir dir;
  const fs::path session = dir.path() / "session";
  auto first = store_attachment_file(session, "photo.png", "one");
  auto second = store_attachment_file(session, "photo.png", "two");
  auto third = store_attachment_file(session, "photo.png", "three");
  auto plain = store_attachment_file(session, "README", "r1");
  auto plain2 = store_attachment_file(session, "README", "r2");
  auto dotfile = store_attachment_file(session, ".env", "e1");
  auto dotfile2 = store_attachment_file(session, ".env", "e2");
  // Every result is checked before the first is dereferenced, because reading the value of a
  // failed one is undefined.
  for (auto* r : {&first, &second, &third, &plain, &plain2, &dotfile, &dotfile2}) ASSERT_TRUE(r->has_value()) << r->error();
  EXPECT_EQ(first->filename, "photo.png");
  // The number goes before the extension and starts at 2, so the third file of this name is
  // photo-3.png.
  EXPECT_EQ(second->filename, "photo-2.png");
  EXPECT_EQ(third->filename, "photo-3.png");
  EXPECT_EQ(plain2->filename, "README-2");
  // A name that starts with its single dot counts as having no extension, so the number goes at
  // the end and not in front of ".env".
  EXPECT_EQ(dotfile2->filename, ".env-2");
  EXPECT_EQ(read_file(first->path), "one");
  EXPECT_EQ(read_file(second->path), "two");
  EXPECT_EQ(second->path, session / "attachments" / "photo-2.png");
  EXPECT_EQ(second->path_text, second->path.string());
  // Nothing but the stored files is left in the folder.
  std::set<std::string> names;
  // Listing the whole folder also catches leftovers of the write, such as a temporary file, which
  // checks on the stored paths would miss.
  for (const auto& e : fs::directory_iterator(session / "attachments")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"photo.png", "photo-2.png", "photo-3.png", "README", "README-2", ".env", ".env-2"}));
}

TEST(AttachmentFiles, ALinkOrFolderAlreadyUnderTheNameIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path session = dir.path() / "s";
  // A folder takes the name of the first file, so that name is in use without being a file.
  fs::create_directories(session / "attachments" / "taken.txt");
  const fs::path outside = dir.path() / "outside.txt";
  quillmere::testing::write_file(outside, "keep");
  fs::create_symlink(outside, session / "attachments" / "link.txt");
  // The link points at nothing. A check that follows links, as fs::exists does, would call this
  // name free, and a write through it would create the target.
  fs::create_symlink(dir.path() / "missing", session / "attachments" / "dangling.txt");
  for (const char* name : {"taken.txt", "link.txt", "dangling.txt"}) {
    auto stored = store_attachment_file(session, name, "new");
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_NE(stored->filename, name);
    EXPECT_EQ(read_file(stored->path), "new");
  }
  // The link's target keeps its text, and the dangling link's target was not created, so the new
  // bytes went to the files under other names.
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(AttachmentFiles, RefusesNamesThatAreNoPlainFileName) {
  TempDir dir;
  // Any ".." is refused, even inside a name as in x..y, and so are both kinds of slash, an empty
  // name and a blank one.
  for (const char* name : {"", "  ", "a/b", "..", "x..y", "a\\b", "/etc/passwd"}) {
    EXPECT_FALSE(is_storable_attachment_name(name)) << name;
    auto stored = store_attachment_file(dir.path(), name, "x");
    ASSERT_FALSE(stored.has_value()) << name;
    EXPECT_EQ(stored.error(), std::string("invalid attachment file name: ") + name);
  }
  // The name is checked before anything is made on disk, so a refusal does not even leave the
  // attachments folder behind.
  EXPECT_FALSE(fs::exists(dir.path() / "attachments"));
  EXPECT_TRUE(is_storable_attachment_name("notes v2.txt"));
}

TEST(AttachmentFiles, AgentAudioOfTheSameSecondGetsASuffixAndTheWavRuleCountsCase) {
  EXPECT_EQ(agent_audio_extension("audio/wav"), "wav");
  EXPECT_EQ(agent_audio_extension("audio/x-wav"), "wav");
  EXPECT_EQ(agent_audio_extension("audio/mpeg"), "mp3");
  // Just audio/wav and audio/x-wav in lower case give wav; other types, this spelling included,
  // fall to mp3.
  EXPECT_EQ(agent_audio_extension("audio/WAV"), "mp3");
  TempDir dir;
  auto a = store_agent_audio_file(dir.path(), "1767139200", "audio/wav", "A");
  auto b = store_agent_audio_file(dir.path(), "1767139200", "audio/wav", "B");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->filename, "agent-audio-1767139200.wav");
  EXPECT_EQ(b->filename, "agent-audio-1767139200-2.wav");
  EXPECT_EQ(read_file(a->path), "A");
  EXPECT_EQ(read_file(b->path), "B");
}

TEST(AttachmentFiles, WritersAtOnceGetDistinctNames) {
  TempDir dir;
  constexpr int kWriters = 8;
  // Filled with failures first, so a writer that did not run is seen as one. The vector keeps its
  // size and each thread assigns its own element, so no lock is needed.
  std::vector<Result<StoredAttachment>> results(kWriters, fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] { results[i] = store_agent_audio_file(dir.path(), "5", "audio/mpeg", std::to_string(i)); });
  // All writers must be done before the results are read.
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error();
    names.insert(results[i]->filename);
    // Each file holds its own writer's number, so no writer replaced the bytes of another.
    EXPECT_EQ(read_file(results[i]->path), std::to_string(i));
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kWriters));
}

}  // namespace
}  // namespace quillmere::ivra_chat
