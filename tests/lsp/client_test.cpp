// One language server over its standard streams: the handshake, documents and diagnostics, the
// server's own requests, answers, time limits with cancellation, a server that dies, shutdown.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "app/headless_app_handle.h"
#include "lsp/client.h"
#include "lsp/text_positions.h"
#include "stand_in.h"
#include "support/temp_dir.h"

namespace quillmere::lsp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::eventually;
using testing::received;
using testing::received_method;

class LspClientTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root()); }
  // The space in the folder name is deliberate input for the handshake test: the root URI must
  // carry it as `my%20ws`, while the plain path keeps it.
  fs::path root() const { return dir_.path() / "my ws"; }
  fs::path log() const { return dir_.path() / "log.jsonl"; }

  // Leaves the client before its handshake. A failed spawn is recorded by EXPECT, which does not
  // stop the test, and gives null, so callers need their own ASSERT before using the result.
  std::unique_ptr<LspClient> start(const std::string& language, const std::string& caps = "",
                                   std::optional<std::string> at = std::nullopt) {
    auto config = testing::stand_in_config(language, log(), caps);
    auto client = LspClient::spawn(config.command, config.args, at.value_or(root().string()), handle_, language);
    EXPECT_TRUE(client) << client.error();
    return client ? std::move(*client) : nullptr;
  }
  // A failed handshake is recorded but the client is still returned; a caller's ASSERT on the
  // pointer catches just the failed spawn.
  std::unique_ptr<LspClient> started(const std::string& language, const std::string& caps = "") {
    auto client = start(language, caps);
    if (client) EXPECT_TRUE(client->initialize(root().string(), language));
    return client;
  }
  std::string doc(const json& script) const { return script.dump(); }

  ::quillmere::testing::TempDir dir_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
};

TEST_F(LspClientTest, TheHandshakeAnnouncesTheClientAndEscapesTheRoot) {
  auto client = started("python");
  ASSERT_TRUE(client);
  // `at(0)` throws when no such message was logged, so a missing handshake fails the test instead
  // of reading past the end.
  auto init = received_method(log(), "initialize").at(0)["params"];
  EXPECT_EQ(init["rootPath"], root().string());
  EXPECT_EQ(init["rootUri"], path_to_uri(root().string()));
  EXPECT_NE(init["rootUri"].get<std::string>().find("my%20ws"), std::string::npos);
  EXPECT_EQ(init["workspaceFolders"][0]["name"], "my ws");
  EXPECT_EQ(init["clientInfo"]["name"], "ThimraEditor");
  EXPECT_EQ(init["capabilities"]["general"]["positionEncodings"], json::array({"utf-16"}));
  EXPECT_EQ(init["capabilities"]["workspace"]["workspaceEdit"]["documentChanges"], true);
  EXPECT_EQ(init["initializationOptions"]["python"]["analysis"]["autoImportCompletions"], true);
  // The configuration change is a notification, so nothing tells the client when the server has
  // read it; hence the wait. The `initialized` count below is read without one and relies on that
  // message having been logged by then.
  ASSERT_TRUE(eventually([&] { return received_method(log(), "workspace/didChangeConfiguration").size() == 1; }));
  EXPECT_EQ(received_method(log(), "initialized").size(), 1u);
  EXPECT_TRUE(client->capabilities().rename_supported());
}

TEST_F(LspClientTest, TheServerGetsNoSecretOfTheProgramsEnvironment) {
  ::quillmere::testing::ScopedEnv key("OPENAI_API_KEY", "sk-test-secret");
  // The variable above has to be set before this spawn, since a child process receives its
  // environment when it starts.
  auto client = started("go");
  ASSERT_TRUE(client);
  std::vector<std::string> names;
  for (auto& m : received(log())) {
    if (m.contains("environment")) names = m["environment"].get<std::vector<std::string>>();
  }
  // Finding PATH proves that the list was really recorded and that the environment was not simply
  // emptied. Without it, the next check would also pass on an empty list.
  EXPECT_NE(std::find(names.begin(), names.end(), "PATH"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "OPENAI_API_KEY"), names.end());
}

TEST_F(LspClientTest, AServerWithoutCapabilitiesSupportsNothing) {
  auto client = started("go", "none");
  ASSERT_TRUE(client);
  auto caps = client->capabilities();
  // The flags are joined with "or", so a single supported feature is enough to fail the check.
  EXPECT_FALSE(caps.hover_supported() || caps.completion_supported() || caps.definition_supported() ||
               caps.references_supported() || caps.rename_supported() || caps.code_action_supported());
  EXPECT_FALSE(received_method(log(), "initialize").at(0)["params"].contains("initializationOptions"));
}

TEST_F(LspClientTest, DocumentsNeedTheHandshakeFirst) {
  auto client = start("go");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->did_open("/x.go", "", "go").error(), "LSP server not initialized");
  EXPECT_EQ(client->did_change("/x.go", "", 2).error(), "LSP server not initialized");
  EXPECT_EQ(client->did_close("/x.go").error(), "LSP server not initialized");
  // The refused open above must not mark the document as open, or a later open after the handshake
  // would be skipped.
  EXPECT_TRUE(client->needs_open("/x.go"));
}

TEST_F(LspClientTest, PublishedDiagnosticsAreCachedAndSentToThePage) {
  auto client = started("c");
  ASSERT_TRUE(client);
  // A space and a `#` both need escaping in a URI, so finding the diagnostics under this plain
  // path shows that the URI was decoded on the way back.
  const std::string path = (root() / "a #1.c").string();
  json r = {{"start", {{"line", 1}, {"character", 2}}}, {"end", {{"line", 1}, {"character", 5}}}};
  // Four entries are published and three reach the cache, because the last has no range. Severity
  // 1 becomes "error" and 3 becomes "info"; 7 is outside the protocol's 1 to 4 and falls back to
  // "info". A missing source becomes "lsp".
  json publish = json::array({{{"range", r}, {"severity", 1}, {"message", "bad"}, {"source", "cc"}},
                              {{"range", r}, {"severity", 3}, {"message", "three"}},
                              {{"range", r}, {"severity", 7}, {"message", "seven"}},
                              {{"message", "no range"}, {"severity", 2}}});
  ASSERT_TRUE(client->did_open(path, doc({{"publish", publish}}), "c"));
  EXPECT_FALSE(client->needs_open(path));
  ASSERT_TRUE(eventually([&] { return !client->get_diagnostics_for_file(path).empty(); }));
  auto cached = client->get_diagnostics_for_file(path);
  ASSERT_EQ(cached.size(), 3u);
  EXPECT_EQ(cached[0].severity, "error");
  EXPECT_EQ(cached[0].source, "cc");
  EXPECT_EQ(cached[0].start_column, 2u);
  EXPECT_EQ(cached[1].severity, "info");
  EXPECT_EQ(cached[1].source, "lsp");
  EXPECT_EQ(cached[2].severity, "info");
  // The page gets the server's own diagnostics, the one without a range included, under the
  // file's path (the server sent it escaped).
  auto records = handle_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event, "lsp-diagnostics");
  EXPECT_EQ(records[0].payload["file_path"], path);
  EXPECT_EQ(records[0].payload["language"], "c");
  EXPECT_EQ(records[0].payload["diagnostics"].size(), 4u);

  // An empty publish clears the file; did_close makes it need an open again.
  const std::string other = (root() / "b.c").string();
  // `publish_uri` aims the empty publish at the first file although the second is the one being
  // opened, so the clearing follows the URI in the message, not the document last opened.
  ASSERT_TRUE(client->did_open(other, doc({{"publish", json::array()}, {"publish_uri", path_to_uri(path)}}), "c"));
  ASSERT_TRUE(eventually([&] { return client->get_diagnostics_for_file(path).empty(); }));
  EXPECT_TRUE(client->get_all_diagnostics().empty());
  ASSERT_TRUE(client->did_close(other));
  EXPECT_TRUE(client->needs_open(other));
  // Clearing a file's diagnostics or closing another document leaves this one open.
  EXPECT_FALSE(client->needs_open(path));
}

TEST_F(LspClientTest, ServerRequestsAreAnsweredAndAnswersRead) {
  auto client = started("c");
  ASSERT_TRUE(client);
  const std::string path = (root() / "a.c").string();
  const json pos = {{"textDocument", {{"uri", path_to_uri(path)}}}, {"position", {{"line", 0}, {"character", 0}}}};
  // The script makes the server send a configuration request for three items and also fixes its
  // hover answer, so traffic in both directions shares one connection.
  ASSERT_TRUE(client->did_open(path, doc({{"ask_configuration", 3}, {"textDocument/hover", {{"contents", "h"}}}}), "c"));
  EXPECT_EQ(client->request("textDocument/hover", pos).value(), json({{"contents", "h"}}));
  ASSERT_TRUE(eventually([&] {
    for (auto& m : received(log())) {
      // "cfg" is the id of the server's own request, so a logged message with that id is the
      // client's reply. The null default covers notifications, which have no id.
      if (m.value("id", json()) == "cfg") return true;
    }
    return false;
  }));
  for (auto& m : received(log())) {
    // The reply holds one null per item asked for, here three, so the server can match values to
    // items by position.
    if (m.value("id", json()) == "cfg") EXPECT_EQ(m["result"], json::array({nullptr, nullptr, nullptr}));
  }
  struct Case {
    json script;
    // Empty means that an error is expected. An optional that holds a JSON null is different: it
    // expects success with a null result, as in the last case.
    std::optional<json> result;
    std::string error;
  };
  // An error member counts as a failure even when it is null, and then gets the general text "LSP
  // error"; an error object supplies its own message. An empty script yields a successful null.
  const Case cases[] = {
      {{{"error", nullptr}}, {}, "LSP error"},
      {{{"error", {{"code", -32603}, {"message", "boom"}}}}, {}, "boom"},
      {json::object(), json(nullptr), ""},
  };
  for (const Case& c : cases) {
    // Replaces the script before the request. Both messages travel over the same stream in order,
    // so the hover is answered from the new text.
    ASSERT_TRUE(client->did_change(path, doc(c.script), 2));
    auto answer = client->request("textDocument/hover", pos);
    if (c.result) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.result);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
}

TEST_F(LspClientTest, ARequestGivenUpIsCancelledOnTheServer) {
  auto client = started("c");
  ASSERT_TRUE(client);
  const fs::path release = dir_.path() / "release";
  const std::string path = (root() / "a.c").string();
  // The server holds its answer until the release file exists, which makes the timeout certain
  // rather than a matter of speed.
  ASSERT_TRUE(client->did_open(path, doc({{"wait_for", release.string()}}), "c"));
  const json pos = {{"textDocument", {{"uri", path_to_uri(path)}}}, {"position", {{"line", 0}, {"character", 0}}}};
  auto answer = client->request_with_timeout("textDocument/hover", pos, std::chrono::milliseconds(200));
  ASSERT_FALSE(answer);
  // The limit is reported in whole seconds, so 200 ms reads as 0s.
  EXPECT_EQ(answer.error(), "LSP request 'textDocument/hover' timed out after 0s");
  ::quillmere::testing::write_file(release, "");
  ASSERT_TRUE(eventually([&] { return !received_method(log(), "$/cancelRequest").empty(); }));
  auto hover = received_method(log(), "textDocument/hover").at(0);
  // The cancellation must carry the id of the hover request, because that is how a server finds
  // the request to drop.
  EXPECT_EQ(received_method(log(), "$/cancelRequest").at(0)["params"]["id"], hover["id"]);
  // The late answer is dropped; the connection goes on.
  EXPECT_TRUE(client->request("textDocument/definition", pos));
}

TEST_F(LspClientTest, AServerThatDiesFailsWaitingAndLaterRequests) {
  auto client = started("c");
  ASSERT_TRUE(client);
  const std::string path = (root() / "a.c").string();
  // This file is never created, so the hover can end only through the server's death.
  ASSERT_TRUE(client->did_open(path, doc({{"wait_for", (dir_.path() / "never").string()}}), "c"));
  const json pos = {{"textDocument", {{"uri", path_to_uri(path)}}}, {"position", {{"line", 0}, {"character", 0}}}};
  // The request below blocks this thread, so the kill has to come from another. It waits until the
  // server has logged the hover, which puts the request in flight before the process dies.
  std::thread killer([&] {
    eventually([&] { return !received_method(log(), "textDocument/hover").empty(); });
    ::kill(client->pid(), SIGKILL);
  });
  auto in_flight = client->request("textDocument/hover", pos);
  // Joined before any ASSERT can return from the test: destroying a thread that is still joinable
  // ends the whole program.
  killer.join();
  ASSERT_FALSE(in_flight);
  EXPECT_EQ(in_flight.error(), "LSP server connection closed");
  ASSERT_TRUE(eventually([&] { return !client->is_alive(); }));
  // A request made after the death gets a different message from the one that was waiting, and it
  // names the method.
  EXPECT_EQ(client->request("textDocument/hover", pos).error(),
            "LSP request 'textDocument/hover' failed: the server connection is closed");
  ASSERT_TRUE(eventually([&] { return !client->exit_description().empty(); }));
  EXPECT_NE(client->exit_description().find("signal 9"), std::string::npos) << client->exit_description();
  // Shutting a dead server down waits for no time limit, and a second shutdown does nothing.
  const auto before = std::chrono::steady_clock::now();
  client->shutdown();
  client->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
}

TEST_F(LspClientTest, ShutdownAsksTheServerToEnd) {
  auto client = started("c");
  ASSERT_TRUE(client);
  client->shutdown();
  // No polling here: `shutdown` has to return with the server already gone, and the log is
  // complete for the two counts that follow.
  EXPECT_FALSE(client->is_alive());
  EXPECT_EQ(received_method(log(), "shutdown").size(), 1u);
  EXPECT_EQ(received_method(log(), "exit").size(), 1u);
  EXPECT_EQ(client->send_notification("x").error(), "LSP server connection closed");
}

TEST_F(LspClientTest, AMissingProgramFailsInWords) {
  auto client = LspClient::spawn("no-such-language-server", {}, root().string(), nullptr, "go");
  ASSERT_FALSE(client);
  // Just the start and end are compared, since the system's reason stands between them.
  EXPECT_TRUE(client.error().starts_with("Failed to spawn LSP server 'no-such-language-server': "));
  EXPECT_TRUE(client.error().ends_with(". Make sure the binary is installed and on your PATH."));
}

TEST_F(LspClientTest, RustOutsideACargoProjectHandsOverItsFiles) {
  // Depth three is walked, depth four and the skipped folders are not.
  for (const char* f : {"main.rs", "a/b/c/deep.rs", "a/b/c/d/deeper.rs", "target/t.rs", "node_modules/n.rs",
                        "dist/d.rs", ".hidden/h.rs", "notes.txt"}) {
    fs::create_directories((root() / f).parent_path());
    ::quillmere::testing::write_file(root() / f, "");
  }
  auto files = collect_detached_rust_files(root().string());
  // A directory walk promises no order, so the paths are sorted before they are compared with the
  // sorted expectation.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{(root() / "a/b/c/deep.rs").string(), (root() / "main.rs").string()}));

  auto client = started("rust");
  ASSERT_TRUE(client);
  auto options = received_method(log(), "initialize").at(0)["params"]["initializationOptions"];
  EXPECT_EQ(options["detachedFiles"].size(), 2u);
  // Of these four opens, one may send new settings: the first of `new.rs`. Its second open repeats
  // a known file, `main.rs` was found by the walk, and `x.py` is not Rust.
  ASSERT_TRUE(client->did_open((root() / "new.rs").string(), "", "rust"));
  ASSERT_TRUE(client->did_open((root() / "new.rs").string(), "", "rust"));
  ASSERT_TRUE(client->did_open((root() / "main.rs").string(), "", "rust"));
  ASSERT_TRUE(client->did_open((root() / "x.py").string(), "", "rust"));
  // Ending the server first lets the log settle, so the count below can show that no extra message
  // was sent rather than that one was late.
  client->shutdown();
  auto changes = received_method(log(), "workspace/didChangeConfiguration");
  ASSERT_EQ(changes.size(), 2u);  // the handshake's, and one for new.rs
  // The whole list is sent again, not just the addition: two files from the walk plus `new.rs`
  // make three.
  EXPECT_EQ(changes[1]["params"]["settings"]["rust-analyzer"]["detachedFiles"].size(), 3u);
}

TEST_F(LspClientTest, ACargoProjectSendsNoOptions) {
  ::quillmere::testing::write_file(root() / "Cargo.toml", "");
  // The manifest must exist before the handshake, which decides on the options. It is empty here,
  // so its presence is what counts.
  auto client = started("rust");
  ASSERT_TRUE(client);
  EXPECT_FALSE(received_method(log(), "initialize").at(0)["params"].contains("initializationOptions"));
}

TEST(LspDiagnosticParse, SeverityAndMissingFieldsFollowTheProtocol) {
  json r = {{"start", {{"line", 1}, {"character", 2}}}, {"end", {{"line", 3}, {"character", 4}}}};
  // Values outside 1 to 4, and values that are not numbers, become "info" instead of causing the
  // diagnostic to be rejected.
  const std::pair<json, const char*> cases[] = {
      {1, "error"}, {2, "warning"}, {3, "info"}, {4, "hint"}, {7, "info"}, {-1, "info"}, {"x", "info"},
  };
  for (const auto& [severity, expected] : cases) {
    auto d = parse_diagnostic({{"range", r}, {"severity", severity}}, "/f");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->severity, expected) << severity;
    EXPECT_EQ(d->source, "lsp");
    EXPECT_EQ(d->message, "");
    EXPECT_EQ(d->end_column, 4u);
  }
  // A range without an end is treated like a missing one, and no diagnostic comes back.
  EXPECT_FALSE(parse_diagnostic({{"range", {{"start", r["start"]}}}}, "/f"));
}

}  // namespace
}  // namespace quillmere::lsp
