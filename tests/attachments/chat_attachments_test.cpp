// The attachment commands' confinement and reading, and read-aloud audio on a message.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "agents/test_vault.h"
#include "attachments/agent_audio.h"
#include "attachments/chat_attachments.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_paths.h"
#include "chat_store/store_hooks.h"
#include "crypto/base64.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::attachments {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::Reply;
using quillmere::testing::write_file;

// Runs the attachment commands against a temporary data directory: which names and sessions are
// refused, how text, images and binary documents are read, how an outside program is started on a
// file, and how read-aloud audio joins a stored message. The fixture creates the attachments
// folder of one session; tests put files there and then call the commands with agent, session and
// file name. No folder is passed, so the commands have to find the data directory on their own.
// The audio fixture builds on this one and adds a stored session with messages.
class ChatAttachments : public ::testing::Test {
 protected:
  void SetUp() override {
    chat_store::install_store_hooks();
    // Taken from session_dir rather than spelled out, so that the files the tests write lie where
    // the store itself places the session.
    folder_ = chat_store::session_dir(dir_.located(), "ava", "s1") / "attachments";
    fs::create_directories(folder_);
  }
  Result<std::string> read(const std::string& name, const std::string& session = "s1") {
    return read_chat_attachment_blocking("ava", session, name);
  }
  quillmere::testing::TempDataDir dir_;
  agents::testing::TestVault vault_{8};
  fs::path folder_;
};

// Builds the start of a PNG file up to the end of the header fields, with no pixel data or
// checksum after it, so a reader has to get the size from these bytes alone.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string b = "\x89PNG\r\n\x1a\n";
  // The explicit length is needed because the literal starts with zero bytes: without it the
  // string would end at the first one and come out empty.
  b += std::string("\0\0\0\x0dIHDR", 8);
  // Width and height go in as four bytes each, highest first: 640 is 0x280 and becomes 00 00 02
  // 80.
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
  b += std::string("\x08\x06\0\0\0", 5);
  return b;
}

TEST_F(ChatAttachments, ConfinementRefusesBeforeAnyLookup) {
  const std::string bad_name = "Invalid attachment filename.";
  const std::string bad_session = "Invalid session reference.";
  struct Case {
    std::string agent, session, name, error;
  };
  // None of these files exists, so getting the refusal text and not "No such attachment" shows
  // that the check comes before the lookup. A bad agent name is reported as a bad session. An
  // absolute name such as "/etc" matters because joining it to a path with the filesystem library
  // discards everything before it.
  const Case cases[] = {
      {"ava", "s1", "../secret", bad_name}, {"ava", "s1", "a/b", bad_name},     {"ava", "s1", "a\\b", bad_name},
      {"ava", "s1", "   ", bad_name},       {"ava", "s1", ".", bad_name},       {"ava", "s1", "", bad_name},
      {"ava", "a/b", "f", bad_session},     {"ava", "..", "f", bad_session},    {"../x", "s1", "f", bad_session},
      {"/etc", "s1", "f", bad_session},
  };
  for (const Case& c : cases) EXPECT_EQ(read_chat_attachment_checked(c.agent, c.session, c.name).error(), c.error) << c.name;
  const fs::path missing = folder_ / "none.txt";
  EXPECT_EQ(read("none.txt").error(), "No such attachment: " + missing.string());
  EXPECT_EQ(resolve_chat_attachment("ava", "s1", "none.txt").error(), "No such attachment: " + missing.string());
  // A link planted in the folder is not followed.
  write_file(dir_.data() / "outside.txt", "secret");
  // The target exists and is readable, so a reader that followed the link would return "secret";
  // the answer has to look like that for a missing file.
  fs::create_symlink(dir_.data() / "outside.txt", folder_ / "link.txt");
  EXPECT_TRUE(read("link.txt").error().starts_with("No such attachment: "));
  // Nor is a file reached through a linked attachments folder or a linked session folder.
  fs::create_directories(dir_.data() / "elsewhere");
  write_file(dir_.data() / "elsewhere" / "held.txt", "secret");
  fs::create_directories(chat_store::session_dir(dir_.located(), "ava", "s2"));
  // In s2 the attachments folder is the link, in s3 the session folder above it. The held.txt
  // behind both is a regular file, so a check of the last path component alone would let it
  // through.
  fs::create_directory_symlink(dir_.data() / "elsewhere", chat_store::session_dir(dir_.located(), "ava", "s2") / "attachments");
  fs::create_directories(dir_.data() / "elsewhere-session" / "attachments");
  write_file(dir_.data() / "elsewhere-session" / "attachments" / "held.txt", "secret");
  fs::create_directory_symlink(dir_.data() / "elsewhere-session", chat_store::session_dir(dir_.located(), "ava", "s3"));
  for (const char* session : {"s2", "s3"}) {
    SCOPED_TRACE(session);
    auto got = read("held.txt", session);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("No such attachment: ")) << got.error();
    // The resolving command has to refuse as well, since its answer is a path that others will
    // open.
    EXPECT_FALSE(resolve_chat_attachment("ava", session, "held.txt"));
  }
  // An empty session id addresses the agent's Chats/attachments.
  fs::create_directories(dir_.data() / "agents" / "ava" / "Chats" / "attachments");
  write_file(dir_.data() / "agents" / "ava" / "Chats" / "attachments" / "loose.txt", "loose");
  EXPECT_EQ(*read("loose.txt", ""), "loose");
}

TEST_F(ChatAttachments, TextImagesAndDocuments) {
  // 524288 is 512 times 1024, exactly the limit, so the text comes back whole and without a
  // marker.
  write_file(folder_ / "exact.txt", std::string(524288, 'a'));
  EXPECT_EQ(read("exact.txt")->size(), 524288u);
  // "é" straddles the limit: it goes whole.
  write_file(folder_ / "long.txt", std::string(524287, 'a') + "é" + "tail");
  // The two bytes of "é" would end at 524289, one past the limit, so the cut moves back to 524287
  // and leaves no half character before the marker.
  EXPECT_EQ(*read("long.txt"), std::string(524287, 'a') + "\n[...content truncated at 512 KB...]");
  // The two trailing bytes are not valid UTF-8, so this content cannot pass as text. The answer
  // describes the image and gives its size but carries no pixels.
  write_file(folder_ / "pic.png", png_header(640, 480) + std::string("\xff\xfe", 2));
  EXPECT_EQ(*read("pic.png"),
            "Image attachment \"pic.png\" — image/png, 640x480 px. This is an IMAGE, not a document: its pixel data "
            "already rides this conversation's prompt (the native-vision send gate), so a vision model sees it "
            "directly — describe or analyze it from the prompt; do NOT re-read the file. The engine's OCR bricks apply "
            "to DOCUMENTS (pdf/docx), never to images.");
  // The signature is followed by a single byte, so there is no size to read; the command still
  // answers with a description and not with an error.
  write_file(folder_ / "broken.png", std::string("\x89PNG\r\n\x1a\n\xff", 9));
  EXPECT_NE(read("broken.png")->find("image/png, dimensions unreadable (corrupt or exotic header)."), std::string::npos);
  // The length counts 9 bytes of header line and 2 bytes that are not valid UTF-8, which keep the
  // file from being read as text.
  write_file(folder_ / "doc.pdf", std::string("%PDF-1.7\n\xff\xfe", 11));
  EXPECT_EQ(read("doc.pdf").error(),
            "This attachment is a binary document and no OCR provider is configured (Z.AI or Mistral key required in "
            "Settings → Integrations).");
  // Resolving gives the path without needing the content, so it works for a document that cannot
  // be read for lack of a provider.
  EXPECT_EQ(*resolve_chat_attachment("ava", "s1", "doc.pdf"), (folder_ / "doc.pdf").string());
  // The opener is started and not waited for; a missing opener is an error.
  EXPECT_TRUE(open_chat_attachment("ava", "s1", "doc.pdf", "true"));
  // The prefix names xdg-open even when the caller passes another opener, so the text does not
  // tell which program was tried.
  EXPECT_TRUE(open_chat_attachment("ava", "s1", "doc.pdf", "no-such-opener-here").error().starts_with("xdg-open failed: "));
}

// A binary document is read by OCR: Z.AI first, then Mistral, each only with its key; the
// services stand on a loopback server named by the media hosts setting.
TEST_F(ChatAttachments, BinaryDocumentsAreReadByOcr) {
  using Json = nlohmann::json;
  const std::string no_provider =
      "This attachment is a binary document and no OCR provider is configured (Z.AI or Mistral key required in "
      "Settings → Integrations).";
  // One row gives the keys present, what each service replies, the final answer and the request
  // paths in the order they must arrive. An empty list means that no service may be asked at all.
  struct Case {
    std::string name;
    bool zai_key, mistral_key;
    Reply zai, mistral;
    std::string answer;  // the text, or the error when no provider gave one
    std::vector<std::string> asked;
  };
  const Reply zai_text = Reply::json(200, R"({"content":"Z.AI text"})");
  const Reply mistral_text = Reply::json(200, R"({"pages":[{"index":0,"markdown":"Mistral text"}]})");
  const Reply down = Reply::json(500, "down");
  const std::string zai_path = "/api/paas/v4/tools/layout-parsing", mistral_path = "/v1/ocr";
  // A reply of 200 without text counts as a failure and moves on to the next service. When both
  // fail, the error is the same as with no key, so a caller cannot tell the two apart.
  const Case cases[] = {
      {"no keys", false, false, zai_text, mistral_text, no_provider, {}},
      {"Z.AI", true, true, zai_text, mistral_text, "Z.AI text", {zai_path}},
      {"only Mistral", false, true, zai_text, mistral_text, "Mistral text", {mistral_path}},
      {"Z.AI without text", true, true, Reply::json(200, "{}"), mistral_text, "Mistral text", {zai_path, mistral_path}},
      {"both fail", true, true, down, down, no_provider, {zai_path, mistral_path}},
  };
  write_file(folder_ / "doc.pdf", std::string("%PDF-1.7\n\xff\xfe", 11));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One server plays both services and picks the reply by request path; everything that is not
    // the Z.AI path gets the Mistral reply.
    quillmere::testing::LoopbackHttpServer server{[&c, &zai_path](const quillmere::testing::RecordedRequest& r) {
      return r.target == zai_path ? c.zai : c.mistral;
    }};
    fs::create_directories(dir_.data() / "user" / "settings");
    // Written anew for each case, because each case starts its own server and the address has to
    // match it before the read.
    write_file(dir_.data() / "user" / "settings" / "media_hosts.json",
               Json{{"z-ai", server.base_url()}, {"mistral", server.base_url()}}.dump());
    // The keys are set inside the loop body, so they last for one case and do not carry over into
    // the next.
    quillmere::testing::ScopedEnv zai_key("ZAI_API_KEY", c.zai_key ? std::optional<std::string>("zk") : std::nullopt);
    quillmere::testing::ScopedEnv mistral_key("MISTRAL_API_KEY",
                                              c.mistral_key ? std::optional<std::string>("mk") : std::nullopt);
    auto got = read("doc.pdf");
    // Text and error are folded into one string, so the table needs a single column for both
    // outcomes.
    EXPECT_EQ(got ? *got : got.error(), c.answer);
    std::vector<std::string> asked;
    for (const auto& r : server.requests()) asked.push_back(r.target);
    EXPECT_EQ(asked, c.asked);
    for (const auto& r : server.requests()) {
      if (r.target == zai_path) {
        // This service gets a form upload, where the field's value follows its header after a
        // blank line; the other one gets JSON.
        EXPECT_NE(r.body.find("name=\"model\"\r\n\r\nglm-ocr\r\n"), std::string::npos);
        continue;
      }
      const Json sent = Json::parse(r.body);
      EXPECT_EQ(sent["model"], "mistral-ocr-latest");
      EXPECT_EQ(sent["document"]["type"], "document_url");
      // The document travels inside the request as a data URL, so the service has nothing to
      // fetch.
      EXPECT_TRUE(sent["document"]["document_url"].get<std::string>().starts_with("data:application/pdf;base64,"));
    }
  }
}

// The opener gets the attachment's path as its one argument and the program's environment (a
// desktop application needs the display's variables), and is reaped once it ends.
TEST_F(ChatAttachments, OpenerGetsThePathAndIsReaped) {
  quillmere::testing::ScopedEnv display("DISPLAY", ":77");
  write_file(folder_ / "doc.pdf", "%PDF-1.7\n");
  const fs::path record = dir_.root() / "opened.txt";
  const fs::path opener = dir_.root() / "opener.sh";
  // The script writes its process id, its first argument and DISPLAY to a side file and then
  // renames it, so the wait below cannot see a half-written record.
  write_file(opener, "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' \"$$\" \"$1\" \"$DISPLAY\" > " + record.string() +
                         ".tmp\nmv " + record.string() + ".tmp " + record.string() + "\n");
  // The script is started as a program of its own, which needs the execute permission.
  fs::permissions(opener, fs::perms::owner_all);
  ASSERT_TRUE(open_chat_attachment("ava", "s1", "doc.pdf", opener.string()));
  // The command returns before the script is done, so the test polls, 2000 times 10 ms or about 20
  // seconds at most, and goes on as soon as the record appears.
  for (int i = 0; i < 2000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::istringstream lines(quillmere::testing::read_file(record));
  std::string pid, path, shown;
  std::getline(lines, pid);
  std::getline(lines, path);
  std::getline(lines, shown);
  EXPECT_EQ(path, (folder_ / "doc.pdf").string());
  EXPECT_EQ(shown, ":77");
  // No zombie is left: once collected, the process is gone from /proc.
  const fs::path proc = fs::path("/proc") / pid;
  for (int i = 0; i < 2000 && fs::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(proc));
}

// Stores two assistant messages under the same id, "first" and then "twin", so that a test can
// tell which of them an attach changed.
class AgentAudio : public ChatAttachments {
 protected:
  void SetUp() override {
    // The test framework calls just this override, so the base has to be run by hand, and first:
    // it installs the store hooks and creates the folder.
    ChatAttachments::SetUp();
    ASSERT_TRUE(chat_store::ensure_chat_session({.session_id = "s1", .agentname = "ava", .label = "L"}).ok);
    ASSERT_TRUE(chat_store::persist_assistant_message({.session_id = "s1", .content = "first", .id = "a1"}).ok);
    // A second message with the same id (persisting refuses duplicates; older files hold them).
    ASSERT_TRUE(chat_store::append_message(chat_store::session_dir(dir_.located(), "ava", "s1"),
                                           {.role = "assistant", .content = "twin", .ts = "2", .id = "a1"}));
  }
  utils::ApiResponse attach(std::string message, std::string mime, std::string audio, std::string session = "s1") {
    return attach_agent_audio_to_message({.session_id = std::move(session), .agentname = "ava",
                                          .message_id = std::move(message), .audio_base64 = std::move(audio),
                                          .mime_type = std::move(mime)});
  }
  // Loads from disk at each call, so the checks see what was really stored and not a copy from
  // before the attach.
  std::vector<ivra_chat::ChatMessage> messages() {
    return *chat_store::load_messages(chat_store::session_dir(dir_.located(), "ava", "s1"));
  }
};

TEST_F(AgentAudio, StoredBesideTheMessageUnderNamesOfTheirOwn) {
  const std::string audio = crypto::base64_encode("ID3 sound");
  struct Case {
    std::string mime, extension;
  };
  // Just the two exact wav types give .wav. The others fall to .mp3, ogg included, and so does
  // "audio/WAV", since the comparison minds case.
  for (const Case& c : {Case{"audio/wav", ".wav"}, Case{"audio/x-wav", ".wav"}, Case{"audio/mpeg", ".mp3"},
                        Case{"audio/ogg", ".mp3"}, Case{"audio/WAV", ".mp3"}}) {
    auto r = attach("a1", c.mime, audio);
    ASSERT_TRUE(r.ok) << utils::to_json(r).dump();
    EXPECT_TRUE((*r.data)["filename"].get<std::string>().ends_with(c.extension)) << c.mime;
  }
  // Five attaches (most in one second) gave five files and five entries on the first "a1" only.
  const auto stored = messages();
  ASSERT_EQ(stored[0].attachments->size(), 5u);
  EXPECT_FALSE(stored[1].attachments.has_value());
  std::set<std::string> names;
  for (const auto& a : *stored[0].attachments) {
    names.insert(a.filename);
    EXPECT_EQ(a.origin, "agent_read_aloud");
    // The size is that of the decoded sound, 9 bytes, not of its 12 base64 characters.
    EXPECT_EQ(a.size, 9u);
    EXPECT_EQ(quillmere::testing::read_file(a.path), "ID3 sound");
  }
  EXPECT_EQ(names.size(), 5u);
}

TEST_F(AgentAudio, Refusals) {
  auto message_of = [](const utils::ApiResponse& r) { return r.error ? r.error->message : std::string("ok"); };
  // Session and audio are both bad here, and the answer names the session, so that check comes
  // first.
  EXPECT_EQ(message_of(attach("a1", "audio/wav", "", "  ")), "session_id cannot be empty.");
  EXPECT_EQ(message_of(attach("a1", "audio/wav", "")), "audio_base64 cannot be empty.");
  EXPECT_EQ(message_of(attach("a1", "audio/wav", "QUJD", "zz")), "Session 'zz' not found.");
  // Three characters lack the padding that a full group of four needs, and the next case has a
  // line break inside; neither is repaired, both are refused.
  EXPECT_TRUE(message_of(attach("a1", "audio/wav", "QUJ")).starts_with(
      "Failed to write the audio artifact: audio_base64 is not valid base64: "));
  EXPECT_TRUE(message_of(attach("a1", "audio/wav", "QU\nJD")).starts_with("Failed to write the audio artifact: "));
  // Counts the folder's entries: none of the refusals so far may leave a file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 0);
  // An unknown message leaves the written file where it is and the messages as they were.
  EXPECT_EQ(message_of(attach("nope", "audio/wav", "QUJD")), "Message 'nope' not found in session.");
  // The count rises from 0 to 1 because the audio is written before the message is looked up.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
  EXPECT_FALSE(messages()[0].attachments.has_value());
}

}  // namespace
}  // namespace quillmere::attachments
