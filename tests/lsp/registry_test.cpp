// The registry of running servers: the real servers of five languages started as the editor
// starts them, lazy start and restart, failure and crash memory, one lock per server, window
// usage and reaping, and the requests' refusals.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/headless_app_handle.h"
#include "lsp/registry.h"
#include "lsp/text_positions.h"
#include "stand_in.h"
#include "support/temp_dir.h"

namespace quillmere::lsp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::quillmere::testing::write_file;
using testing::eventually;
using testing::received_method;

// The PATH the editor's users have: the npm-installed servers on it.
std::string path_with_node_servers() {
  // The folder of the test servers goes in front, so they win over others of the same name. getenv
  // returns null when PATH is unset, which must not reach the string concatenation.
  const char* path = std::getenv("PATH");
  return std::string(QM_TEST_NODE_BIN) + ":" + (path ? path : "/usr/bin:/bin");
}

// Each test gets a registry with its own data folder and a clock that stands still until advance()
// moves it. Tests of the thirty-second rules therefore need no real waiting, while answers from
// server processes still take real time and are polled with eventually().
class LspRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    registry_->set_app_handle(handle_);
  }
  fs::path root() const { return data_.root() / "ws"; }
  fs::path log(const std::string& name = "log") const { return data_.root() / (name + ".jsonl"); }
  void advance(std::chrono::seconds s) { *now_ += s; }

  ::quillmere::testing::TempDataDir data_;
  ::quillmere::testing::ScopedEnv path_{"PATH", path_with_node_servers()};
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
  // Shared with the registry's clock function, which holds its own reference: a change made here
  // is seen at the registry's next look at the time, and the value lives as long as either side
  // needs it.
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  std::shared_ptr<LspRegistry> registry_ =
      std::make_shared<LspRegistry>(data_.data() / "lsp", [now = now_] { return *now; });
};

struct RealServer {
  const char* language;
  const char* file;
  const char* text;      // with one error the server reports
  std::uint32_t line;    // a position on a use of `add`
  std::uint32_t column;
  const char* extra_file = nullptr;  // a project file the server needs
  const char* extra_text = nullptr;
  const char* typing = "ad";  // a last line typed after the text, ending in a prefix of `add`
};

// Positions are zero-based. In the C row "int main(void) { return " is 24 characters long, so
// `add` covers columns 24 to 26 and 26 is its last letter. Each text ends with a line break, so
// that `typing` becomes a line of its own. C, C++ and Go need a function around the prefix for
// completion to make sense; the others take the bare "ad".
const RealServer kRealServers[] = {
    {"c", "main.c", "int add(int a, int b) { return a + b; }\nint main(void) { return add(1, 2) + y; }\n", 1, 26,
     nullptr, nullptr, "int g(void) { return ad"},
    {"cpp", "main.cpp", "int add(int a, int b) { return a + b; }\nint main() { return add(1, 2) + y; }\n", 1, 21,
     nullptr, nullptr, "int g() { return ad"},
    {"python", "main.py", "def add(a: int, b: int) -> int:\n    return a + b\n\nprint(add(1, 2) + y)\n", 3, 7},
    {"typescript", "main.ts", "function add(a: number, b: number) { return a + b; }\nconst r: string = add(1, 2);\n",
     1, 19},
    {"javascript", "main.js", "// @ts-check\nfunction add(a, b) { return a + b; }\nadd(1, 2).nope();\nlet q = ;\n", 2,
     1},
    {"go", "main.go", "package main\n\nfunc add(a, b int) int { return a + b }\n\nfunc main() { _ = add(1, 2) + y }\n", 4,
     19, "go.mod", "module example.com/ws\n\ngo 1.19\n", "func g() { ad"},
};

TEST_F(LspRegistryTest, RealServersAnswerTheEditor) {
  // All languages run in the one registry, so their servers are alive side by side by the end.
  for (const RealServer& s : kRealServers) {
    SCOPED_TRACE(s.language);
    const fs::path file = root() / s.language / s.file;
    // Every language has a folder of its own, used as its root, so that one project's files do not
    // show up in another's results.
    fs::create_directories(file.parent_path());
    write_file(file, s.text);
    // The project file must be in place before did_open, which starts the server.
    if (s.extra_file) write_file(file.parent_path() / s.extra_file, s.extra_text);
    const std::string ws = file.parent_path().string();
    registry_->register_window_usage("main", ws);

    ASSERT_TRUE(registry_->did_open(s.file, s.text, s.language, ws));
    EXPECT_EQ(registry_->get_server_status(s.language).kind, ServerStatus::Kind::Ready);
    // did_open returns before the server has looked at the text; the diagnostics follow by
    // notification. They are filed under the absolute path although the document was opened by its
    // relative name.
    ASSERT_TRUE(eventually([&] { return !registry_->get_diagnostics_for_file(file.string()).empty(); }));
    EXPECT_EQ(registry_->get_diagnostics_for_file(file.string())[0].file_path, file.string());
    EXPECT_FALSE(registry_->get_diagnostics(s.language).empty());

    auto hover = registry_->request_hover(file.string(), s.text, s.line, s.column, ws);
    ASSERT_TRUE(hover) << hover.error();
    // There are two layers: the outer one tells whether the request worked, the inner one whether
    // the server had anything to say at this position.
    ASSERT_TRUE(*hover);
    EXPECT_NE((*hover)->contents.find("add"), std::string::npos) << (*hover)->contents;

    // The last argument selects the request: false asks for the definition, true for the
    // references.
    auto definition = registry_->request_locations(file.string(), s.text, s.line, s.column, ws, false);
    ASSERT_TRUE(definition) << definition.error();
    ASSERT_FALSE(definition->empty());
    EXPECT_EQ(definition->at(0).file_path, file.string());
    auto references = registry_->request_locations(file.string(), s.text, s.line, s.column, ws, true);
    ASSERT_TRUE(references) << references.error();
    // At least the definition and its one use. In every row `add` occurs twice in the text, so a
    // smaller count means that one of them was lost.
    EXPECT_GE(references->size(), 2u);

    // Completion after a fresh prefix of `add` on a new last line.
    std::string typed = std::string(s.text) + s.typing;
    const auto last_line = static_cast<std::uint32_t>(split_lines(typed).size() - 1);
    ASSERT_TRUE(registry_->did_change(s.file, typed, s.language, 2, ws));
    // The cursor goes at the end of the typed prefix. Its size in bytes can serve as the UTF-16
    // column because these lines are plain ASCII.
    auto items = registry_->request_completion(file.string(), typed, last_line,
                                               static_cast<std::uint32_t>(split_lines(typed).back().size()), ws);
    ASSERT_TRUE(items) << items.error();
    bool offered = false;
    // Searches within the label rather than comparing it, since a label may hold more than the
    // bare name, such as the parameters.
    for (const auto& item : *items) offered |= item.label.find("add") != std::string::npos;
    EXPECT_TRUE(offered) << items->size() << " items";
  }
  bool emitted = false;
  // The events are recorded across the whole loop, so this shows that diagnostics were passed on
  // to the window, not for which language.
  for (const auto& r : handle_->records()) emitted |= r.event == "lsp-diagnostics";
  EXPECT_TRUE(emitted);
}

TEST_F(LspRegistryTest, AFailedStartIsRememberedForThirtySecondsPerLanguage) {
  // A command that does not exist makes each attempt to start fail at once.
  registry_->set_config({"go", "no-such-gopls", {}});
  auto first = registry_->ensure_server("go", root().string());
  ASSERT_FALSE(first);
  // The wording tells the cases apart throughout this test: "spawn failed" means that a start was
  // tried, "provisioning failed" that the remembered failure answered instead.
  EXPECT_TRUE(first.error().starts_with("LSP server spawn failed for go: Failed to spawn LSP server 'no-such-gopls'"));
  const ServerStatus failed = registry_->get_server_status("go");
  EXPECT_EQ(failed.kind, ServerStatus::Kind::Error);

  // Another root, 29 s later: refused without a start, with the stored reason.
  advance(std::chrono::seconds(29));
  // The other root shows that the failure is kept by language and not by root and language
  // together.
  auto again = registry_->ensure_server("go", (root() / "other").string());
  EXPECT_EQ(again.error(), "LSP server provisioning failed for go: " + failed.text);
  // At 30 s it starts again; an explicit install does not wait at all.
  advance(std::chrono::seconds(1));
  // The limit itself no longer blocks: 29 s is refused, 30 s is tried. This attempt fails too and
  // is remembered afresh, so the install right after it shows that an explicit request passes over
  // the memory.
  EXPECT_TRUE(registry_->ensure_server("go", root().string()).error().starts_with("LSP server spawn failed"));
  EXPECT_TRUE(registry_->install_server("go", root().string()).error().starts_with("LSP server spawn failed"));
  // Without a root the install only provisions, which go has none of; no memory is left.
  EXPECT_EQ(registry_->install_server("go", std::nullopt).error(),
            "No auto-provisioning for language 'go' (system-only server).");
  // The clock has not moved since the last failed start, yet a start is tried again: the install
  // before it has cleared the memory.
  EXPECT_TRUE(registry_->ensure_server("go", root().string()).error().starts_with("LSP server spawn failed"));

  EXPECT_EQ(registry_->ensure_server("cobol", root().string()).error(), "No LSP server config for language: cobol");
  // A language without a configuration is refused without being recorded as a failure, so its
  // status is still that of a server not yet started.
  EXPECT_EQ(registry_->get_server_status("cobol"), (ServerStatus{ServerStatus::Kind::Missing, "Language server not started yet."}));
}

TEST_F(LspRegistryTest, AManagedServerThatCannotBeHadReadsAsNotInstalled) {
  // No program on the search path, and the built-in rust-analyzer pin carries no digest: nothing
  // can be installed, which the window shows as a language without a server (and its install).
  const fs::path empty = data_.root() / "no-programs";
  fs::create_directories(empty);
  ::quillmere::testing::ScopedEnv bare_path{"PATH", empty.string()};
  const std::string ws = root().string();
  auto first = registry_->did_open("lib.rs", "fn main() {}\n", "rust", ws);
  ASSERT_FALSE(first);
  const ServerStatus status = registry_->get_server_status("rust");
  // Missing and not Error, unlike the go server above whose program could not be started.
  EXPECT_EQ(status.kind, ServerStatus::Kind::Missing);
  EXPECT_NE(status.text.find("has no pinned digest"), std::string::npos) << status.text;
  // The refusal is made of a fixed beginning and the status text, so the two can be compared
  // exactly.
  EXPECT_EQ(first.error(), "LSP server provisioning failed for rust: " + status.text);
  // The editor's next change within 30 s is refused with the same reason, not a vaguer one.
  advance(std::chrono::seconds(10));
  EXPECT_EQ(registry_->did_change("lib.rs", "fn main() { }\n", "rust", 2, ws).error(), first.error());
  // The install stopped at the missing digest, before a download file was made.
  EXPECT_FALSE(fs::exists(data_.data() / "lsp" / "rust-analyzer.download.gz"));
}

TEST_F(LspRegistryTest, ACrashingServerIsRestartedAtMostOnceInThirtySeconds) {
  registry_->set_config(testing::stand_in_config("go", log()));
  const std::string ws = root().string();
  const std::string crash = json{{"crash_on_open", true}}.dump();
  // The registry keeps the client of a dead server until something replaces it, so the crash shows
  // as a client that exists but is no longer alive.
  auto server_gone = [&] {
    auto c = registry_->client_for(ws, "go");
    return c && !c->is_alive();
  };
  ASSERT_TRUE(registry_->did_open("a.go", crash, "go", ws));
  // The server exits some time after did_open has returned. Without this wait the next change
  // could still reach the living process, and no restart would be seen.
  ASSERT_TRUE(eventually(server_gone));
  // The first crash is restarted at once, and the document opened again with the change's text.
  ASSERT_TRUE(registry_->did_change("a.go", crash, "go", 2, ws));
  // Each start sends one "initialize", so their number in the log is the number of starts. It
  // needs no polling, as the handshake is over before did_change returns.
  EXPECT_EQ(received_method(log(), "initialize").size(), 2u);
  // didOpen is a notification without an answer, so the log may receive it only after the call has
  // come back.
  ASSERT_TRUE(eventually([&] { return received_method(log(), "textDocument/didOpen").size() == 2; }));
  ASSERT_TRUE(eventually(server_gone));
  // The second within 30 s is not: the editor's next keystrokes start nothing.
  for (int i = 0; i < 3; ++i) {
    auto refused = registry_->did_change("a.go", crash, "go", 3 + i, ws);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("crashed (exited with code 3)"), std::string::npos) << refused.error();
  }
  // Still two after three refused changes: typing on does not keep restarting a server that
  // crashes.
  EXPECT_EQ(received_method(log(), "initialize").size(), 2u);
  auto status = registry_->get_server_status("go");
  EXPECT_EQ(status.kind, ServerStatus::Kind::Error);
  EXPECT_NE(status.text.find("crashed"), std::string::npos);
  advance(std::chrono::seconds(31));
  // The text no longer orders a crash, so the third start stays up.
  ASSERT_TRUE(registry_->did_change("a.go", "{}", "go", 9, ws));
  EXPECT_EQ(received_method(log(), "initialize").size(), 3u);
}

TEST_F(LspRegistryTest, ASlowServerDelaysOnlyItsOwnCallers) {
  // The go server holds its hover answer until this file exists, which lets the test decide how
  // long the request takes.
  const fs::path release = data_.root() / "release";
  registry_->set_config(testing::stand_in_config("go", log("slow")));
  registry_->set_config(testing::stand_in_config("c", log("quick")));
  const std::string ws = root().string();
  const std::string slow = (root() / "slow.go").string();
  ASSERT_TRUE(registry_->did_open(slow, json{{"wait_for", release.string()}}.dump(), "go", ws));
  std::atomic<bool> answered{false};
  // The hover runs in a thread of its own because it blocks until the release file is written; the
  // main thread goes on with the checks meanwhile.
  std::thread waiting([&] {
    (void)registry_->request_hover(slow, json{{"wait_for", release.string()}}.dump(), 0, 0, ws);
    answered = true;
  });
  // Waits until the server has received the request. Otherwise the calls below might run before
  // the thread holds anything, and would prove nothing about waiting.
  ASSERT_TRUE(eventually([&] { return !received_method(log("slow"), "textDocument/hover").empty(); }));
  // While the go server holds its request: the status, another language's start and request,
  // and the window bookkeeping all go through.
  EXPECT_EQ(registry_->get_server_status("go").kind, ServerStatus::Kind::Ready);
  const std::string quick = (root() / "quick.c").string();
  const std::string script = json{{"textDocument/hover", {{"contents", "quick"}}}}.dump();
  ASSERT_TRUE(registry_->did_open(quick, script, "c", ws));
  EXPECT_EQ(registry_->request_hover(quick, script, 0, 0, ws).value()->contents, "quick");
  registry_->register_window_usage("w", ws);
  registry_->unregister_window_reap("other");
  // Still unanswered here, so every call above was made while the go server was busy.
  EXPECT_FALSE(answered);
  // Must come before the join, which would otherwise wait for a hover that is never answered.
  write_file(release, "");
  waiting.join();
  EXPECT_TRUE(answered);
}

TEST_F(LspRegistryTest, ServersLiveWhileAWindowUsesTheirRoot) {
  registry_->set_config(testing::stand_in_config("go", log()));
  const std::string ws = root().string();
  // Windows a and b name the same root, once with a trailing slash; both must count as users of
  // one server.
  registry_->register_window_usage("a", ws + "/");
  registry_->register_window_usage("b", ws);
  // Neither a relative path nor the file system root is accepted as a workspace, so these windows
  // end up with no root at all.
  registry_->register_window_usage("c", "relative/ws");
  registry_->register_window_usage("d", "/");
  EXPECT_FALSE(registry_->window_root("c"));
  EXPECT_FALSE(registry_->window_root("d"));
  ASSERT_TRUE(registry_->did_open("a.go", "", "go", ws + "//"));
  ASSERT_TRUE(registry_->did_open("b.go", "", "go", ws));
  EXPECT_EQ(received_method(log(), "initialize").size(), 1u);  // /ws, /ws/ and /ws// are one
  ASSERT_TRUE(eventually([&] { return received_method(log(), "textDocument/didOpen").size() == 2; }));
  // The relative name is joined to the root without its extra slashes, so the server sees one
  // address per file however the root was written.
  EXPECT_EQ(received_method(log(), "textDocument/didOpen").at(0)["params"]["textDocument"]["uri"],
            path_to_uri(ws + "/a.go"));

  registry_->unregister_window_reap("a");
  // Window b still uses the root, so closing a leaves the server running; it goes with the last of
  // them.
  EXPECT_TRUE(registry_->client_for(ws, "go"));
  registry_->unregister_window_reap("b");
  EXPECT_FALSE(registry_->client_for(ws, "go"));
  EXPECT_EQ(registry_->get_server_status("go").text, "Language server not started yet.");
  // The server was asked to shut down in the regular way, and the message is already in its log
  // when the reap returns.
  EXPECT_EQ(received_method(log(), "shutdown").size(), 1u);

  // A root no window registered goes at the next reap of any window.
  ASSERT_TRUE(registry_->did_open("c.go", "", "go", ws));
  registry_->unregister_window_reap("never-registered");
  EXPECT_FALSE(registry_->client_for(ws, "go"));
}

TEST_F(LspRegistryTest, DocumentCallsWithoutAnAbsoluteRootDoNothing) {
  // This program cannot be started, so an attempt would surface as an error. The successful
  // answers below therefore mean that nothing was started.
  registry_->set_config({"go", "no-such-gopls", {}});
  EXPECT_TRUE(registry_->did_open("a.go", "", "go", ""));
  EXPECT_TRUE(registry_->did_open("a.go", "", "go", "ws"));
  EXPECT_TRUE(registry_->did_change("a.go", "", "go", 1, "ws"));
  // Here the root is absolute, but closing a document is no reason to start a server either.
  EXPECT_TRUE(registry_->did_close("a.go", "go", root().string()));
  // Had any of the calls tried a start, the status would be Error by now.
  EXPECT_EQ(registry_->get_server_status("go").kind, ServerStatus::Kind::Missing);
  // With an empty root a relative path is returned as it is. A root's trailing slashes do not end
  // up doubled in the result, and an absolute path ignores the root.
  EXPECT_EQ(LspRegistry::normalize_file_path("a/b.py", ""), "a/b.py");
  EXPECT_EQ(LspRegistry::normalize_file_path("a.py", "/ws//"), "/ws/a.py");
  EXPECT_EQ(LspRegistry::normalize_file_path("/etc/x.py", "/ws"), "/etc/x.py");
}

TEST_F(LspRegistryTest, RequestsAreRefusedInWordsBeforeTheServerIsAsked) {
  registry_->set_config(testing::stand_in_config("go", log(), R"({"definitionProvider": true})"));
  const std::string ws = root().string();
  EXPECT_EQ(registry_->request_hover("/ws/notes.md", "", 0, 0, ws).error(), "No LSP language for extension '.md'");
  // A name without a dot has no extension, so the whole path stands in its place in the message,
  // after the dot.
  EXPECT_EQ(registry_->request_hover("/ws/Makefile", "", 0, 0, ws).error(),
            "No LSP language for extension './ws/Makefile'");
  const std::string file = (root() / "a.go").string();
  EXPECT_EQ(registry_->request_hover(file, "", 0, 0, ws).error(), "LSP server for 'go' does not support hover");
  EXPECT_EQ(registry_->request_locations(file, "", 0, 0, ws, true).error(),
            "LSP server for 'go' does not support textDocument/references");
  EXPECT_EQ(registry_->request_rename(file, "", 0, 0, "x", ws).error(), "LSP server for 'go' does not support rename");
  // The definition is asked, the document opened first with the request's text.
  const std::string script =
      json{{"textDocument/definition",
            {{"uri", path_to_uri(file)}, {"range", {{"start", {{"line", 3}, {"character", 1}}}}}}}}.dump();
  // The scripted answer has a start but no end to its range, which is enough for a location.
  auto found = registry_->request_locations(file, script, 0, 0, ws, false);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(0).line, 3u);
  // Exactly one didOpen: the refused hover, references and rename requests before it never sent
  // the document to the server.
  EXPECT_EQ(received_method(log(), "textDocument/didOpen").size(), 1u);
}

TEST(LspServerStatus, StatusesAreExternallyTagged) {
  // A status without further data is a plain string; one with data is an object with a single key.
  // The text goes under "source" when the server is ready and under "detail" for an error.
  EXPECT_EQ(ServerStatus({ServerStatus::Kind::Installing, ""}).to_json(), json("installing"));
  EXPECT_EQ(ServerStatus({ServerStatus::Kind::Ready, "gopls (system)"}).to_json(),
            json({{"ready", {{"source", "gopls (system)"}}}}));
  EXPECT_EQ(ServerStatus({ServerStatus::Kind::Error, "x"}).to_json(), json({{"error", {{"detail", "x"}}}}));
}

TEST(LspAnswers, EveryShapeTheProtocolAllowsIsRead) {
  // A null answer, an empty list and empty contents all mean the same thing, no hover, so no empty
  // box has to be handled by the caller.
  EXPECT_FALSE(parse_hover(nullptr));
  EXPECT_FALSE(parse_hover({{"contents", json::array()}}));
  EXPECT_FALSE(parse_hover({{"contents", ""}}));
  EXPECT_EQ(parse_hover({{"contents", {{"kind", "markdown"}, {"value", "x"}}}})->contents, "x");
  // The parts of a list, plain strings or objects with a language, are joined in order by an empty
  // line; the language itself is dropped.
  EXPECT_EQ(parse_hover({{"contents", json::array({"a", {{"language", "c"}, {"value", "b"}}})}})->contents, "a\n\nb");

  // The middle item has no label and is left out, so two of three remain. The one without a kind
  // gets 0, and "insertText" is kept apart from the label. The list reads the same bare or wrapped
  // in an object with "items".
  json items = json::array({{{"label", "a"}, {"kind", 3}}, {{"kind", 2}}, {{"label", "b"}, {"insertText", "b()"}}});
  auto bare = parse_completion(items);
  auto listed = parse_completion({{"isIncomplete", true}, {"items", items}});
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(bare[0].kind_id, 3u);
  EXPECT_EQ(bare[1].kind_id, 0u);
  EXPECT_EQ(bare[1].insert_text, "b()");
  EXPECT_TRUE(parse_completion(nullptr).empty());

  json loc = {{"uri", "file:///ws/my%20file.rs"}, {"range", {{"start", {{"line", 2}, {"character", 5}}}}}};
  // A single location is accepted as well as an array, and its URI is turned back into a path:
  // "%20" becomes a space.
  EXPECT_EQ(parse_locations(loc).at(0).file_path, "/ws/my file.rs");
  EXPECT_EQ(parse_locations(json::array({loc, loc})).size(), 2u);
  EXPECT_TRUE(parse_locations(nullptr).empty());
  // An entry of the link form, with "targetUri" in place of "uri", gives no location and no error.
  EXPECT_TRUE(parse_locations(json::array({{{"targetUri", "file:///x"}, {"targetRange", loc["range"]}}})).empty());
}

}  // namespace
}  // namespace quillmere::lsp
