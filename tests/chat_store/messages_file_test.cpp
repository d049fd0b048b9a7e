/*
 * Checks the message file both as raw bytes and as decoded messages. The file is the mark QMF1
 * followed by frames, each a four-byte length with the lowest byte first, a payload and a line
 * feed; the payload is compact JSON, sealed when the vault has a key. Appends write frames,
 * scan_frames finds their bounds, and the loads and windows decode them through a cache shared by
 * the whole process. The tests cut, flip and extend files by hand or inject write faults, to keep
 * two cases apart: a torn tail is dropped by the next append, while damage is reported and left
 * untouched.
 */
#include "chat_store/messages_file.h"

#include <gtest/gtest.h>

#include "chat_store/frame_cache.h"
#include "codec/codec.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "fsio/fault.h"
#include "store_fixture.h"

namespace quillmere::chat_store {
namespace {

namespace fs = std::filesystem;
using ivra_chat::ChatMessage;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

class MessagesFile : public testing::StoreTest {
 protected:
  fs::path file() const { return messages_path(session_); }
  // The range is half-open, as in expected(): append_n(0, 3) writes messages 0, 1 and 2. A failed
  // ASSERT leaves only this helper, so the calling test goes on.
  void append_n(int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_TRUE(append_message(session_, message(i))) << i;
  }
  // Uses EXPECT because ASSERT needs a function returning void. A failed load is recorded and
  // gives an empty list.
  std::vector<std::string> contents() {
    auto all = load_messages(session_);
    EXPECT_TRUE(all.has_value()) << all.error();
    std::vector<std::string> out;
    if (all)
      for (const auto& m : *all) out.push_back(m.content);
    return out;
  }
  static std::vector<std::string> expected(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("message " + std::to_string(i));
    return out;
  }
};

TEST_F(MessagesFile, EachFrameIsSealedOnItsOwnUnderTheVaultKey) {
  append_n(0, 2);
  const std::string bytes = read_file(file());
  ASSERT_TRUE(bytes.starts_with("QMF1"));
  const FrameLayout layout = scan_frames(bytes);
  ASSERT_EQ(layout.frames.size(), 2u);
  // complete_end is where the last whole frame ends; equal to the file size, it means there is no
  // torn tail.
  EXPECT_EQ(layout.complete_end, bytes.size());
  for (size_t i = 0; i < 2; ++i) {
    const std::string_view payload = std::string_view(bytes).substr(layout.frames[i].offset, layout.frames[i].length);
    ASSERT_TRUE(crypto::looks_sealed(payload));
    EXPECT_EQ(crypto::decrypt_bytes(payload, key_->view()), codec::write_compact(message(static_cast<int>(i))));
    // The separator follows the payload and is not counted in the length.
    EXPECT_EQ(bytes[layout.frames[i].offset + layout.frames[i].length], '\n');
  }
  EXPECT_EQ(contents(), expected(0, 2));
}

TEST_F(MessagesFile, PlainFramesBeforeAnyAccountAndTheFileLength) {
  // Both steps are needed: with the auth file gone a locked store writes plain frames, while with
  // the file in place a locked append fails, as a later test shows.
  fs::remove(crypto::auth_path(data()));
  relock();
  append_n(0, 1);
  const std::string text = codec::write_compact(message(0));
  // The mark, the length field, the text and the separator; so the payload starts at byte 8.
  EXPECT_EQ(read_file(file()).size(), 4 + 4 + text.size() + 1);
  EXPECT_EQ(read_file(file()).substr(8, text.size()), text);
}

TEST_F(MessagesFile, ATornTailIsCutBeforeTheNextAppendSoNothingLaterIsLost) {
  append_n(0, 3);
  const std::string whole = read_file(file());
  struct Case {
    const char* what;
    std::string file;
  };
  // Cutting 7 bytes removes the separator and six bytes of the last payload. The third case claims
  // a length of 65535 with only 7 bytes behind it.
  const Case cases[] = {
      {"cut inside a payload", whole.substr(0, whole.size() - 7)},
      {"cut inside a length field", whole + std::string("\x20\x00", 2)},
      {"a length running past the end", whole + std::string("\xff\xff\x00\x00{\"role\"", 11)},
      {"the final separator missing", whole.substr(0, whole.size() - 1)},
  };
  for (const Case& c : cases) {
    write_file(file(), c.file);
    ASSERT_TRUE(append_message(session_, message(10))) << c.what;
    // A second append shows that the first one left a sound end to build on.
    ASSERT_TRUE(append_message(session_, message(11))) << c.what;
    // Only the first case is shorter than whole.size() - 1, so only it loses message 2. With just
    // the separator missing, the size is equal to that bound and the payload is complete, so all
    // three messages stay.
    std::vector<std::string> want = expected(0, c.file.size() < whole.size() - 1 ? 2 : 3);
    want.push_back("message 10");
    want.push_back("message 11");
    EXPECT_EQ(contents(), want) << c.what;
    const std::string after = read_file(file());
    EXPECT_EQ(scan_frames(after).complete_end, after.size()) << c.what;
  }
}

// A frame of one more message, as an append writes it: sealed while the vault is unlocked. The
// sealed form is drawn until its blob holds a line feed, so that some cut of it ends in one
// (a cut that looks like a whole blob short of its length) and that case is met too.
std::string next_frame(const crypto::MasterKey* key, const ChatMessage& m) {
  const std::string text = codec::write_compact(m);
  std::string payload = text;
  // Without a key the loop does not run and the payload stays plain. With one, each sealing of the
  // same text gives different bytes, so trying again can bring up a line feed.
  for (int i = 0; key && i < 1000; ++i) {
    payload = crypto::encrypt_bytes(text, key->view());
    // Searching from kBlobOverhead means that a cut ending at the line feed found is longer than
    // the overhead alone.
    if (payload.find('\n', crypto::kBlobOverhead) != std::string::npos) break;
  }
  std::string frame;
  append_frame(frame, payload);
  return frame;
}

TEST_F(MessagesFile, OnlyTheCutShortEndOfAWriteIsCutAndEveryCutOfItIsRecognised) {
  // Sealed must come first: the plain round removes the auth file and locks the store for the rest
  // of the test.
  for (const bool sealed : {true, false}) {
    SCOPED_TRACE(sealed ? "sealed frames" : "plain frames");
    if (!sealed) {
      fs::remove(crypto::auth_path(data()));
      relock();
    }
    // Starts each round on a new file, so plain frames are not added behind sealed ones.
    fs::remove(file());
    append_n(0, 6);
    const std::string whole = read_file(file());
    const std::string frame = next_frame(sealed ? key_.get() : nullptr, message(6));
    // Every cut inside the frame, from one byte of its length to all of it but the separator.
    for (std::size_t k = 1; k < frame.size() - 1; ++k) {
      write_file(file(), whole + frame.substr(0, k));
      // The largest k is frame.size() - 2, one payload byte short. With only the separator
      // missing, message 6 would be complete and count as a seventh.
      EXPECT_EQ(contents(), expected(0, 6)) << "cut after " << k << " bytes";
      ASSERT_TRUE(append_message(session_, message(7))) << "cut after " << k << " bytes";
      const std::string after = read_file(file());
      // Recovery may remove only the partial frame; the six committed ones must stay the same byte
      // for byte.
      EXPECT_EQ(after.substr(0, whole.size()), whole) << "cut after " << k << " bytes";
      EXPECT_EQ(scan_frames(after).frames.size(), 7u) << "cut after " << k << " bytes";
    }
  }
}

TEST_F(MessagesFile, DamageIsReportedAndTheFileIsLeftAsItIsByReadsAppendsAndRewrites) {
  append_n(0, 6);
  const std::string whole = read_file(file());
  const FrameLayout layout = scan_frames(whole);
  ASSERT_EQ(layout.frames.size(), 6u);
  // Works on a copy of the whole file, and a nonzero mask with XOR is sure to change the byte.
  auto flipped = [&](std::size_t at, unsigned char mask) {
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
  };
  // A frame's offset points at its payload, and the length field is the four bytes before it.
  auto length_at = [&](std::size_t frame) { return layout.frames[frame].offset - 4; };
  crypto::MasterKey other;
  // A well-formed frame at the very end that this vault cannot open. It must count as damage and
  // not be cut like a torn tail.
  std::string foreign = whole;
  append_frame(foreign, crypto::encrypt_bytes(codec::write_compact(message(6)), other.view()));
  struct Case {
    const char* what;
    std::string file;
  };
  // A mask on the second length byte counts in steps of 256, so 0x10 there moves the length by
  // 4096. The last case claims 64 bytes and has 8, yet is reported, while the similar tail
  // starting with {"role" in the earlier test is cut.
  const Case cases[] = {
      {"first frame's length, lowest byte", flipped(length_at(0), 0x01)},
      {"first frame's length, second byte", flipped(length_at(0) + 1, 0x01)},
      {"first frame's length, highest byte", flipped(length_at(0) + 3, 0x80)},
      {"middle frame's length, grown", flipped(length_at(3) + 1, 0x02)},
      {"middle frame's length, shrunk", flipped(length_at(3), 0x01)},
      {"last frame's length, grown past the end", flipped(length_at(5) + 1, 0x10)},
      {"last frame's length, one byte more", flipped(length_at(5), 0x01)},
      {"last frame's length, highest byte", flipped(length_at(5) + 3, 0x01)},
      {"a byte inside a sealed frame", flipped(layout.frames[2].offset + 30, 0x04)},
      {"a frame sealed under another key", foreign},
      {"trailing garbage", whole + "some text that is no frame\n"},
      {"trailing garbage shaped like a length", whole + std::string("\x40\x00\x00\x00not json", 12)},
  };
  for (const Case& c : cases) {
    write_file(file(), c.file);
    auto loaded = load_messages(session_);
    ASSERT_FALSE(loaded.has_value()) << c.what << ": read as " << loaded->size() << " messages";
    EXPECT_NE(loaded.error().find("damaged"), std::string::npos) << c.what << ": " << loaded.error();
    auto st = append_message(session_, message(7));
    ASSERT_FALSE(st.has_value()) << c.what;
    // The message has three parts to keep: what failed, that the file is damaged, and that nothing
    // was added.
    EXPECT_TRUE(st.error().starts_with("Failed to write message: ")) << c.what << ": " << st.error();
    EXPECT_NE(st.error().find("damaged"), std::string::npos) << c.what << ": " << st.error();
    EXPECT_TRUE(st.error().ends_with("the message was not added")) << c.what << ": " << st.error();
    auto frames = load_frames(session_);
    // load_frames may succeed on a damaged file and hand over the bad frame with its error, so a
    // caller about to rewrite has to ask first_unreadable first.
    if (frames) {
      ASSERT_TRUE(first_unreadable(*frames).has_value()) << c.what << ": a rewrite would go ahead";
    }
    // Covers the load, the refused append and load_frames together: none of them may repair or
    // shorten the file.
    EXPECT_EQ(read_file(file()), c.file) << c.what;
  }
}

TEST_F(MessagesFile, AnAppendThatCannotSealFailsAndWritesNothing) {
  append_n(0, 1);
  const std::string before = read_file(file());
  // The auth file is still there, so the append must fail and not fall back to a plain frame.
  relock();
  auto st = append_message(session_, message(1));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().starts_with("Failed to write message: ")) << st.error();
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(read_window(session_, 0, 10).error(), "Encrypted frame but the vault is locked.");
}

TEST_F(MessagesFile, AFailedAppendIsReportedAndTheNextOneSucceeds) {
  append_n(0, 2);
  {
    // The fault lasts only for this block, so the append after it runs without one.
    fsio::ScopedFault fault({.point = fsio::FaultPoint::kShortWrite, .path_contains = "messages.jsonl"});
    auto st = append_message(session_, message(2));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().starts_with("Failed to write message: ")) << st.error();
  }
  // Message 2 is left out on purpose: the gap in the expected list proves that its partial write
  // did not come back.
  append_n(3, 4);
  EXPECT_EQ(contents(), (std::vector<std::string>{"message 0", "message 1", "message 3"}));
}

TEST_F(MessagesFile, OlderLineFilesConvertOnTheFirstAppend) {
  std::string legacy;
  // Message 1 ends in a carriage return and line feed and is followed by a line of three spaces,
  // so the file has four lines for three messages.
  for (int i = 0; i < 3; ++i) legacy += codec::write_compact(message(i)) + (i == 1 ? "\r\n   \n" : "\n");
  write_file(file(), legacy);
  EXPECT_EQ(contents(), expected(0, 3));
  auto page = read_window(session_, 0, 50);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->total, 4u);  // the blank line holds a position
  append_n(3, 4);
  const std::string bytes = read_file(file());
  ASSERT_TRUE(bytes.starts_with("QMF1"));
  // Three converted messages and the new one; the blank line gets no frame.
  EXPECT_EQ(scan_frames(bytes).frames.size(), 4u);
  EXPECT_EQ(contents(), expected(0, 4));
}

TEST_F(MessagesFile, RewritesAreAtomicAndCarryFramesThatDoNotReadVerbatim) {
  append_n(0, 3);
  // A frame sealed under another key: this vault cannot open it.
  crypto::MasterKey other;
  std::string bytes = read_file(file());
  const std::string foreign = crypto::encrypt_bytes(codec::write_compact(message(99)), other.view());
  append_frame(bytes, foreign);
  write_file(file(), bytes);

  auto frames = load_frames(session_);
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_EQ(frames->size(), 4u);
  EXPECT_FALSE((*frames)[3].readable());
  // first_unreadable gives the error text of the frame itself, here the one at index 3.
  EXPECT_EQ(first_unreadable(*frames), (*frames)[3].error);
  (*frames)[1].message->content = "edited";
  (*frames)[1].changed = true;
  {
    // A crash before the rename leaves the old file whole.
    fsio::ScopedFault fault({.point = fsio::FaultPoint::kBeforeRename, .path_contains = "messages.jsonl"});
    EXPECT_FALSE(write_frames(session_, *frames).has_value());
  }
  EXPECT_EQ(read_file(file()), bytes);
  ASSERT_TRUE(write_frames(session_, *frames));
  const std::string after = read_file(file());
  const FrameLayout layout = scan_frames(after);
  ASSERT_EQ(layout.frames.size(), 4u);
  // This vault cannot open the frame, so the rewrite can only copy its bytes.
  EXPECT_EQ(after.substr(layout.frames[3].offset, layout.frames[3].length), foreign);
  // Frame 0 was not marked as changed and keeps its sealed bytes; sealing it again would give
  // different ones.
  EXPECT_EQ(after.substr(layout.frames[0].offset, layout.frames[0].length), (*frames)[0].payload);
  // Three messages stop just before the foreign frame at index 3, so the window can be read.
  auto window = read_window(session_, 0, 3);
  ASSERT_TRUE(window.has_value()) << window.error();
  EXPECT_EQ(window->messages[1].content, "edited");
}

TEST_F(MessagesFile, PagesDecryptOnlyTheirFramesAndARepeatIsACacheHit) {
  append_n(0, 120);
  // The counters add up over the process, so they are reset before each read that is measured.
  frame_read_counters() = {};
  auto tail = read_tail_window(session_, 50);
  ASSERT_TRUE(tail.has_value()) << tail.error();
  EXPECT_EQ(tail->total, 120u);
  EXPECT_EQ(tail->start, 70u);
  ASSERT_EQ(tail->messages.size(), 50u);
  EXPECT_EQ(tail->messages.front().content, "message 70");
  // Of 120 frames only 70 to 119 are opened. It also shows that the appends left no decoded frames
  // in the cache.
  EXPECT_EQ(frame_read_counters().decrypted, 50u);
  frame_read_counters() = {};
  auto again = read_tail_window(session_, 50);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->messages, tail->messages);
  EXPECT_EQ(frame_read_counters().decrypted, 0u);
  EXPECT_EQ(frame_read_counters().hits, 50u);
  // An append keeps the cached frames of the same file and adds the new one.
  append_n(120, 121);
  frame_read_counters() = {};
  auto newest = read_tail_window(session_, 50);
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->messages.back().content, "message 120");
  // The window has moved to 71 to 120: 49 frames come from the cache and only message 120 is
  // decrypted.
  EXPECT_EQ(frame_read_counters().decrypted, 1u);
  // Beyond the end: an empty window at the total.
  auto beyond = read_window(session_, 500, 10);
  ASSERT_TRUE(beyond.has_value());
  // A start of 500 is pulled back to the total of 121.
  EXPECT_EQ(beyond->start, 121u);
  EXPECT_TRUE(beyond->messages.empty());
}

TEST_F(MessagesFile, TheCacheIsPurgedWhenTheVaultLocksAndStaysBounded) {
  append_n(0, 5);
  ASSERT_TRUE(read_tail_window(session_, 50).has_value());
  // Makes sure the cache holds something, or the zeros after the lock would prove nothing.
  EXPECT_GT(FrameCache::instance().stats().decoded_frames, 0u);
  relock();
  EXPECT_EQ(FrameCache::instance().stats().files, 0u);
  EXPECT_EQ(FrameCache::instance().stats().decoded_frames, 0u);
  unlock();
  // Goes ten files over the limit, each in its own session folder, so the cache has to drop some.
  for (size_t i = 0; i < kFrameCacheMaxFiles + 10; ++i) {
    const fs::path s = session_dir(located(), "ava", "s" + std::to_string(i));
    fs::create_directories(s);
    ASSERT_TRUE(append_message(s, message(static_cast<int>(i))));
    ASSERT_TRUE(read_window(s, 0, 1).has_value());
  }
  EXPECT_LE(FrameCache::instance().stats().files, kFrameCacheMaxFiles);
}

TEST_F(MessagesFile, AppendIntoAMissingSessionFolderFailsAndCreatesNothing) {
  const fs::path missing = session_dir(located(), "ava", "nope");
  auto st = append_message(missing, message(0));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().starts_with("Failed to write message: ")) << st.error();
  EXPECT_FALSE(fs::exists(missing));
  // Reading a session without a file gives an empty list and no error, unlike the append.
  EXPECT_TRUE(load_messages(missing)->empty());
}

}  // namespace
}  // namespace quillmere::chat_store
