// The sixteen commands as the editor window calls them, against the real C++ and Python servers:
// positions by symbol and by cursor, rename and code actions written into files (only inside the
// calling window's root, and only actions a server offered), and their refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/command_table.h"
#include "app/headless_app_handle.h"
#include "app/managed_state.h"
#include "lsp/commands.h"
#include "stand_in.h"
#include "support/temp_dir.h"

namespace quillmere::lsp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::quillmere::testing::read_file;
using ::quillmere::testing::write_file;

// Sends named commands with JSON arguments through a real command table, as a given window, and
// checks both the answers and the files on disk. `call` dispatches and collects the answer, while
// `ok` and `error` wrap it and record a failure when the outcome is the other one. The table finds
// the language servers through the shared registry, which the tests also read directly. Edits
// depend on state built up earlier in a test: a root registered for the window, and documents
// announced through `open`.
class LspCommands : public ::testing::Test {
 protected:
  LspCommands() {
    app::ModuleRegistration registration(table_, "lsp", std::vector<std::uint8_t>{41});
    register_commands(table_);
    state_.manage("language-server registry", registry_);
    fs::create_directories(root());
  }

  app::CommandAnswer call(const std::string& name, const json& args, const std::string& window = "main") {
    app::CommandAnswer out;
    bool answered = false;
    app::CommandCall c;
    c.name = name;
    c.payload = args.dump();
    c.webview_label = window;
    // The callback writes to locals of this function, so the command has to answer before
    // `dispatch` returns; `answered` checks that it did.
    c.respond = [&](app::CommandAnswer a) {
      out = std::move(a);
      answered = true;
    };
    EXPECT_TRUE(table_.dispatch(std::move(c), app::CommandContext{handle_, &state_, nullptr, nullptr})) << name;
    EXPECT_TRUE(answered) << name;
    return out;
  }
  json ok(const std::string& name, const json& args, const std::string& window = "main") {
    auto a = call(name, args, window);
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  std::string error(const std::string& name, const json& args, const std::string& window = "main") {
    auto a = call(name, args, window);
    EXPECT_FALSE(a.ok) << name << ": " << a.value.dump();
    // An error that is not a string is returned as its JSON text, so a comparison with the
    // expected sentence fails readably instead of throwing.
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  fs::path root() const { return data_.root() / "ws"; }
  std::string ws() const { return root().string(); }
  // Writes the text to disk as well as sending it to the server, because commands called without a
  // cursor position read the file itself.
  void open(const std::string& rel, const std::string& text, const std::string& language) {
    write_file(root() / rel, text);
    ok("lsp_did_open", {{"filePath", rel}, {"content", text}, {"language", language}, {"workspaceRoot", ws()}});
  }

  ::quillmere::testing::TempDataDir data_;
  ::quillmere::testing::ScopedEnv path_{"PATH", std::string(QM_TEST_NODE_BIN) + ":/usr/local/bin:/usr/bin:/bin"};
  app::CommandTable table_;
  app::ManagedState state_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
  // Must stay declared after `data_`, since members are initialised in declaration order and this
  // one takes its folder from there.
  std::shared_ptr<LspRegistry> registry_ = std::make_shared<LspRegistry>(data_.data() / "lsp");
};

TEST_F(LspCommands, WindowsRegisterAbsoluteRootsOnly) {
  EXPECT_EQ(error("lsp_register_window_usage", {{"windowLabel", "main"}, {"workspaceRoot", "projects/demo"}}),
            "lsp_register_window_usage: non-absolute workspace root 'projects/demo' refused");
  // A command with nothing to return answers null, which `ok` passes on as a JSON null.
  EXPECT_EQ(ok("lsp_register_window_usage", {{"windowLabel", "main"}, {"workspaceRoot", "/home/u/demo"}}), nullptr);
  EXPECT_EQ(registry_->window_root("main"), "/home/u/demo");
  EXPECT_EQ(ok("lsp_unregister_window_usage", {{"windowLabel", "main"}}), nullptr);
  EXPECT_FALSE(registry_->window_root("main"));
}

TEST_F(LspCommands, RenameWritesEveryFileTheServerChangesInsideTheWindowsRoot) {
  // This registration is what allows the main window's edits further down. The `workspaceRoot`
  // argument alone does not, as the refused call from the other window shows.
  ok("lsp_register_window_usage", {{"windowLabel", "main"}, {"workspaceRoot", ws()}});
  // Python's server answers with document changes, across files.
  write_file(root() / "lib.py", "def add(a, b):\n    return a + b\n");
  open("main.py", "from lib import add\n\nprint(add(1, 2))\n", "python");
  // With a symbol name, lines count from 1, so this is the `def add` line; the name supplies the
  // column.
  const json rename = {{"workspaceRoot", ws()}, {"relativePath", "lib.py"}, {"line", 1}, {"symbolName", "add"}, {"newName", "plus"}};
  // Another window, with no root of its own, may not write them.
  EXPECT_NE(error("lsp_rename_symbol", rename, "other").find("LSP edit refused"), std::string::npos);
  // The refusal has to come before any write, so the file is still as it was.
  EXPECT_EQ(read_file(root() / "lib.py"), "def add(a, b):\n    return a + b\n");

  json answer = ok("lsp_rename_symbol", rename);
  EXPECT_EQ(answer["renamed"], true);
  EXPECT_EQ(answer["new_name"], "plus");
  // `lib.py` holds the definition and `main.py` the import and the call. The second file changes
  // although the rename was asked for in the first.
  EXPECT_EQ(answer["files_modified"].size(), 2u) << answer.dump();
  EXPECT_EQ(read_file(root() / "lib.py"), "def plus(a, b):\n    return a + b\n");
  EXPECT_EQ(read_file(root() / "main.py"), "from lib import plus\n\nprint(plus(1, 2))\n");

  // C++'s answers with changes.
  open("m.cpp", "int add(int a) { return a; }\nint main() { return add(1); }\n", "cpp");
  answer = ok("lsp_rename_symbol",
              {{"workspaceRoot", ws()}, {"relativePath", "m.cpp"}, {"line", 2}, {"symbolName", "add"}, {"newName", "inc"}});
  // Two edits in one file are reported as one modified path.
  EXPECT_EQ(answer["files_modified"], json::array({(root() / "m.cpp").string()}));
  EXPECT_EQ(read_file(root() / "m.cpp"), "int inc(int a) { return a; }\nint main() { return inc(1); }\n");
}

TEST_F(LspCommands, OnlyCodeActionsAServerOfferedAreApplied) {
  ok("lsp_register_window_usage", {{"windowLabel", "main"}, {"workspaceRoot", ws()}});
  // The missing semicolon after `int x = 1` is there to provoke an error for which the server
  // offers a fix.
  const std::string text = "int main() {\n  int x = 1\n  return x;\n}\n";
  open("fix.cpp", text, "cpp");
  // Diagnostics arrive some time after the open, so the test waits for them before asking for
  // actions.
  ASSERT_TRUE(testing::eventually(
      [&] { return !ok("lsp_get_diagnostics_for_file", {{"filePath", (root() / "fix.cpp").string()}}).empty(); }));
  json actions =
      ok("lsp_get_code_actions", {{"workspaceRoot", ws()}, {"relativePath", "fix.cpp"}, {"line", 3}, {"symbolName", "return"}});
  json fix;
  for (const auto& a : actions) {
    // Actions without an edit of their own are passed over; if several have one, the last is kept.
    if (a.contains("edit")) fix = a;
  }
  ASSERT_FALSE(fix.is_null()) << actions.dump();
  // The same action changed by the page (its edit aimed elsewhere) is not one the server offered.
  json forged = fix;
  // Changing the title alone is enough for a refusal, so an action is matched on more than its
  // edit.
  forged["title"] = "something else";
  EXPECT_EQ(error("lsp_apply_code_action", {{"codeAction", forged}}),
            "Code action refused: no language server offered it in this session.");
  EXPECT_EQ(read_file(root() / "fix.cpp"), text);

  // The action is sent back exactly as it was received, which is what lets it match an offered
  // one.
  json applied = ok("lsp_apply_code_action", {{"codeAction", fix}});
  EXPECT_EQ(applied["applied"], true);
  EXPECT_EQ(applied["files_modified"], json::array({(root() / "fix.cpp").string()}));
  EXPECT_EQ(read_file(root() / "fix.cpp"), "int main() {\n  int x = 1;\n  return x;\n}\n");
}

TEST_F(LspCommands, PositionsAreTakenFromTheCursorOrTheSymbol) {
  const std::string text = "int add(int a, int b) { return a + b; }\n\nint main() { return add(1, 2); }\n";
  open("p.cpp", text, "cpp");
  json by_symbol = ok("lsp_goto_definition",
                      {{"workspaceRoot", ws()}, {"relativePath", "p.cpp"}, {"line", 3}, {"symbolName", "add"}});
  ASSERT_EQ(by_symbol.size(), 1u);
  // Answers count lines from 0: the definition on the first line is 0, although the question named
  // the call's line as 3.
  EXPECT_EQ(by_symbol[0]["line"], 0);
  // Content without a column is ignored: the file on disk and the symbol count.
  json ignored = ok("lsp_goto_definition", {{"workspaceRoot", ws()}, {"relativePath", "p.cpp"}, {"line", 3},
                                            {"symbolName", "add"}, {"content", "nothing here"}});
  EXPECT_EQ(ignored, by_symbol);
  // With content and a column, the line counts from 0, so the call's line is now 2 rather than 3.
  // Column 21 falls on the middle letter of `add`, which spans 20 to 22, and the empty symbol name
  // plays no part.
  json by_cursor = ok("lsp_goto_definition", {{"workspaceRoot", ws()}, {"relativePath", "p.cpp"}, {"line", 2},
                                              {"symbolName", ""}, {"content", text}, {"column", 21}});
  EXPECT_EQ(by_cursor, by_symbol);
  json refs = ok("lsp_find_references", {{"workspaceRoot", ws()}, {"relativePath", "p.cpp"}, {"line", 1}, {"symbolName", "add"}});
  // The definition counts as a reference: one on the first line and the call in `main` make two.
  EXPECT_EQ(refs.size(), 2u);
  // A blank line has nothing to tell.
  EXPECT_EQ(ok("lsp_hover", {{"workspaceRoot", ws()}, {"relativePath", "p.cpp"}, {"line", 1}, {"column", 0}, {"content", text}}),
            nullptr);
  EXPECT_FALSE(ok("lsp_completion", {{"workspaceRoot", ws()}, {"relativePath", "p.cpp"}, {"line", 2}, {"column", 21},
                                     {"content", text}}).empty());

  // The text ends in a newline, which does not open a fourth line, so 4 is the first number out of
  // range.
  EXPECT_EQ(error("lsp_find_references", {{"workspaceRoot", ws()}, {"relativePath", "p.cpp"}, {"line", 4}, {"symbolName", "x"}}),
            "Line 4 is out of range (file has 3 lines).");
  // The bytes FF and FE never occur in valid UTF-8, so the file exists but cannot be read as text.
  write_file(root() / "bad.cpp", std::string("int \xff\xfe;\n"));
  EXPECT_TRUE(error("lsp_find_references", {{"workspaceRoot", ws()}, {"relativePath", "bad.cpp"}, {"line", 1}, {"symbolName", "x"}})
                  .starts_with("Failed to read file for LSP: "));
  // The path is checked even though the content is supplied and the file need not be read.
  EXPECT_TRUE(error("lsp_hover", {{"workspaceRoot", ws()}, {"relativePath", "../x.cpp"}, {"line", 0}, {"column", 0}, {"content", ""}})
                  .starts_with("Invalid path"));
}

TEST_F(LspCommands, StatusAndInstallAnswerForEachLanguage) {
  EXPECT_EQ(ok("lsp_get_server_status", {{"language", "cpp"}}),
            json({{"missing", {{"detail", "Language server not started yet."}}}}));
  // Opening a document is what starts a server, so the status of this language turns to ready.
  open("s.c", "int main(void) { return 0; }\n", "c");
  EXPECT_EQ(ok("lsp_get_server_status", {{"language", "c"}}), json({{"ready", {{"source", "c language server"}}}}));
  // The failed install is remembered: the status query that follows repeats the same sentence as
  // an error, so the order of the two calls matters.
  EXPECT_EQ(error("lsp_install_server", {{"language", "go"}}), "No auto-provisioning for language 'go' (system-only server).");
  EXPECT_EQ(ok("lsp_get_server_status", {{"language", "go"}}),
            json({{"error", {{"detail", "No auto-provisioning for language 'go' (system-only server)."}}}}));
  // The Python server on PATH is found, not downloaded.
  EXPECT_EQ(ok("lsp_install_server", {{"language", "python"}, {"workspaceRoot", nullptr}}), nullptr);
  // Still "missing", since no server runs yet; the detail is what tells a provisioned language
  // from an untouched one.
  EXPECT_EQ(ok("lsp_get_server_status", {{"language", "python"}}),
            json({{"missing", {{"detail", "Provisioned: server starts on first file open."}}}}));
}

}  // namespace
}  // namespace quillmere::lsp
