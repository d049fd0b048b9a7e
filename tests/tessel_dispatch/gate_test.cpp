// The permission gate: declared paths, links, wrapper steps, the scan of other tools, the Flatpak
// write roots, approvals and the fail-closed checks, on a real folder tree of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mcp_host/profiles.h"
#include "support/temp_dir.h"
#include "tessel_dispatch/gate.h"

namespace quillmere::tessel_dispatch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;
using security::AccessMode;

// refusal() and the run lambda cut this text off, so the expected texts in the tables hold only
// what follows it.
constexpr std::string_view kRefused = "MCP protocol error: [MCP host] refused: ";

// In the tree each test builds, ws and home may be read and written and ro only read. secret has
// no whitelist entry, so a checked path that ends up there is refused.
class Gate : public ::testing::Test {
 protected:
  // base() reads dir_, so dir_ must stay declared before home_env_: members are built in
  // declaration order. HOME points into the tree so that a path starting with ~ lands in a folder
  // the grants know.
  Gate() : home_env_("HOME", (base() / "home").string()) {
    for (const char* d : {"ws/sub", "ro", "secret", "home/Documents", "home/Desktop"}) fs::create_directories(base() / d);
    // The scan of other tools stops a reading tool only for a path that exists, so this has to be
    // a real file.
    std::ofstream(secret() / "id_rsa") << "key";
    // home is granted as fully as ws, so a refused write there in the Flatpak test comes from the
    // bundle's mounts and not from the whitelist.
    grants_.whitelist.entries = {{ws(), AccessMode::ReadWrite}, {base() / "ro", AccessMode::Read},
                                 {base() / "home", AccessMode::ReadWrite}};
    grants_.workspace_root = ws();
  }

  // Canonical, so expected texts match what the gate sends (the temporary folder may be a link).
  fs::path base() const { return fs::canonical(dir_.path()); }
  fs::path ws() const { return base() / "ws"; }
  fs::path secret() const { return base() / "secret"; }

  // The app id must be one that profile_by_app_id knows, since its result is dereferenced at once.
  mcp_host::McpResult<json> check(std::string_view app, std::string_view tool, const json& args,
                                  SessionMode mode = SessionMode::Native, bool approved = false) const {
    return check_arguments(*mcp_host::profile_by_app_id(app), mode, tool, args, grants_, approved);
  }
  // The refusal's text after the common beginning, or a note that the call passed.
  std::string refusal(std::string_view app, std::string_view tool, const json& args,
                      SessionMode mode = SessionMode::Native, bool approved = false) const {
    auto r = check(app, tool, args, mode, approved);
    // A passing call shows its rewritten arguments, so one expected string can hold either
    // outcome. dump() writes object keys in alphabetical order, which the expected strings have to
    // follow.
    if (r) return "passed: " + r->dump();
    const std::string text = r.error().message();
    EXPECT_TRUE(text.starts_with(kRefused)) << text;
    // The expectation above does not end the test, so an unusual text gets here too; the min keeps
    // substr from throwing when it is shorter than the prefix.
    return text.substr(std::min(text.size(), kRefused.size()));
  }

  TempDir dir_;
  ScopedEnv home_env_;
  AgentGrants grants_;
};

// The whole argument object is compared, so a key that must be left alone, such as x, is covered
// too. None of the files exists: a declared path is judged by where it lies.
TEST_F(Gate, DeclaredPathsAreCheckedAndSentAbsolute) {
  struct Case {
    std::string app, tool;
    json args, sent;
  };
  const std::string w = ws().string();
  // In the third row three list elements go in and two come out: the 3 is not a string and is
  // dropped. doc_open counts as a Write tool, yet its path needs only READ, so a file under ro
  // passes. sign_document passes unapproved because check_arguments does not ask for its approval;
  // pre_dispatch_check does.
  const Case cases[] = {
      {"gridtessel", "open_workbook", {{"path", "data/q1.xlsx"}}, {{"path", w + "/data/q1.xlsx"}}},
      {"wordtessel", "open_document", {{"path", "./sub/../sub/a.docx"}, {"x", 1}}, {{"path", w + "/sub/a.docx"}, {"x", 1}}},
      {"pdftessel", "doc_combine", {{"paths", {"a.pdf", w + "/b.pdf", 3}}, {"out", "c.pdf"}},
       {{"paths", {w + "/a.pdf", w + "/b.pdf"}}, {"out", w + "/c.pdf"}}},
      {"pdftessel", "doc_open", {{"path", (base() / "ro/r.pdf").string()}}, {{"path", (base() / "ro/r.pdf").string()}}},
      {"pdftessel", "sign_document", {{"graphic", {{"image", "sig.png"}}}, {"out", "s.pdf"}},
       {{"graphic", {{"image", w + "/sig.png"}}}, {"out", w + "/s.pdf"}}},
      {"wordtessel", "save_document", {{"path", "~/Documents/a.docx"}},
       {{"path", (base() / "home/Documents/a.docx").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    auto r = check(c.app, c.tool, c.args);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.sent);
  }
}

// id_rsa exists and not-yet.pdf does not, yet both refusals have the same form, so the answer does
// not reveal which files are there.
TEST_F(Gate, DeclaredPathsOutsideTheGrantsAreRefusedWhetherOrNotTheyExist) {
  struct Case {
    std::string app, tool;
    json args;
    std::string refusal;
  };
  const std::string b = base().string();
  // The access needed belongs to the parameter: doc_export_text writes to its path, so the
  // read-only ro is not enough. In the last row a.pdf is allowed and out alone is refused, as
  // ../ro/c.pdf starts from ws and folds to ro/c.pdf.
  const Case cases[] = {
      {"wordtessel", "open_document", {{"path", "../secret/id_rsa"}},
       "WordTessel param 'path' → " + b + "/secret/id_rsa — the agent's whitelist grants no READ on it"},
      {"pdftessel", "doc_save", {{"path", b + "/secret/not-yet.pdf"}},
       "PdfTessel param 'path' → " + b + "/secret/not-yet.pdf — the agent's whitelist grants no WRITE on it"},
      {"pdftessel", "doc_export_text", {{"path", b + "/ro/t.txt"}},
       "PdfTessel param 'path' → " + b + "/ro/t.txt — the agent's whitelist grants no WRITE on it"},
      {"pdftessel", "doc_combine", {{"paths", {"a.pdf"}}, {"out", "../ro/c.pdf"}},
       "PdfTessel param 'out' → " + b + "/ro/c.pdf — the agent's whitelist grants no WRITE on it"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.app, c.tool, c.args), c.refusal) << c.tool;
  EXPECT_EQ(refusal("wordtessel", "save_document", {{"path", b + "/secret/x.docx"}}, SessionMode::Live),
            "WordTessel param 'path' → " + b +
                "/secret/x.docx — the agent's whitelist grants no WRITE on it (live mode has no upstream roots — layer 1 "
                "is the barrier)");
}

// As written, these paths lie in ws, so a check of the text alone would accept them. The messages
// name the link's target.
TEST_F(Gate, LinksAreCheckedWhereTheyPoint) {
  fs::create_directory_symlink(secret(), ws() / "link");
  fs::create_directory_symlink(ws() / "sub", ws() / "inner");
  // A dangling link: writing through it would create its target outside the grants.
  fs::create_symlink(secret() / "planted.pdf", ws() / "out.pdf");
  const std::string s = secret().string();
  EXPECT_EQ(refusal("wordtessel", "open_document", {{"path", "link/id_rsa"}}),
            "WordTessel param 'path' → " + s + "/id_rsa — the agent's whitelist grants no READ on it");
  EXPECT_EQ(refusal("pdftessel", "doc_save", {{"path", "out.pdf"}}),
            "PdfTessel param 'path' → " + s + "/planted.pdf — the agent's whitelist grants no WRITE on it");
  EXPECT_EQ(refusal("wordtessel", "execute", {{"command", "file.open"}, {"params", {{"path", "link/id_rsa"}}}}),
            "WordTessel param 'file.open()' → " + s + "/id_rsa — the agent's whitelist grants no READ on it");
  auto inner = check("wordtessel", "open_document", {{"path", "inner/a.docx"}});
  ASSERT_TRUE(inner) << inner.error().message();
  // The app is sent the resolved path, the same one that was checked, and not the path through the
  // link.
  EXPECT_EQ((*inner)["path"], (ws() / "sub/a.docx").string());
}

TEST_F(Gate, ARelativePathWithoutAWorkspaceIsRefused) {
  // ws is still whitelisted; only the starting point for relative paths is gone. The path cannot
  // be made absolute, so the message shows it as given.
  grants_.workspace_root.reset();
  EXPECT_EQ(refusal("gridtessel", "open_workbook", {{"path", "data/q1.xlsx"}}),
            "GridTessel param 'path' → data/q1.xlsx — the agent's whitelist grants no READ on it");
}

// A wrapper tool carries other commands in its arguments, and each is checked by its own rules.
// execute and batch name the command under 'command', command_run and command_batch under 'id'.
// One bad step refuses the whole batch.
TEST_F(Gate, EveryWrapperStepIsChecked) {
  struct Case {
    std::string app, tool;
    json args;
    std::string outcome;
  };
  const std::string w = ws().string(), s = secret().string(), b = base().string();
  // Steps are counted from 1 in the message. The Desktop path begins in a granted folder, but
  // home/Desktop/../../secret/id_rsa climbs two levels and ends in secret, so ~ must be expanded
  // and the dots folded before the check.
  const Case cases[] = {
      {"wordtessel", "execute", {{"command", "file.saveAs"}, {"params", {{"path", s + "/x.docx"}}}},
       "WordTessel param 'file.saveAs()' → " + s + "/x.docx — the agent's whitelist grants no WRITE on it"},
      {"wordtessel", "execute", {{"command", "file.saveAs"}, {"params", {{"path", "out.docx"}}}},
       R"(passed: {"command":"file.saveAs","params":{"path":")" + w + R"(/out.docx"}})"},
      {"pdftessel", "command_run", {{"id", "doc_export_text"}, {"params", {{"path", b + "/ro/t.txt"}}}},
       "PdfTessel param 'doc_export_text()' → " + b + "/ro/t.txt — the agent's whitelist grants no WRITE on it"},
      // A command in neither list may write anything: its files are checked as writes.
      {"wordtessel", "execute", {{"command", "insert.table"}, {"params", {{"rows", 2}, {"path", b + "/ro/t.docx"}}}},
       "WordTessel param 'insert.table()' → " + b + "/ro/t.docx — the agent's whitelist grants no WRITE on it"},
      // Content is never taken for a path.
      {"wordtessel", "execute", {{"command", "insert.table"}, {"params", {{"rows", 2}, {"text", "/etc/passwd"}}}},
       R"(passed: {"command":"insert.table","params":{"rows":2,"text":"/etc/passwd"}})"},
      {"wordtessel", "batch", {{"steps", {{{"command", "file.open"}, {"params", {{"path", "a.docx"}}}}, {{"params", json::object()}}}}},
       "step 2 of 'batch' names no command under 'command'"},
      {"wordtessel", "batch", {{"steps", {{{"command", "file.open"}, {"params", {{"path", "a.docx"}}}}, {{"command", "file.save"}, {"params", {{"path", "~/Desktop/../../secret/id_rsa"}}}}}}},
       "WordTessel param 'file.save()' → " + s + "/id_rsa — the agent's whitelist grants no WRITE on it"},
      {"pdftessel", "command_batch", {{"steps", {{{"id", "js_run"}, {"params", {{"script", "app.alert(1)"}}}}}}},
       "PdfTessel 'js_run()' inside 'command_batch' runs only after the user approved it on its card: call "
       "pdftessel_js_run itself instead"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.app, c.tool, c.args), c.outcome) << c.args.dump();
  // The same kind of step passes once the approval flag is set, so approval of the outer call
  // covers the js_run inside it.
  EXPECT_TRUE(check("pdftessel", "command_batch", {{"steps", {{{"id", "js_run"}, {"params", {{"script", "x"}}}}}}},
                    SessionMode::Native, true));
}

TEST_F(Gate, OtherToolsAreScannedForPathsTheyCannotReach) {
  const std::string s = secret().string();
  struct Case {
    std::string app, tool;
    json args;
    std::string outcome;
  };
  // The first path sits in a list under note, so nested values are searched as well. get_cell only
  // reads, so a path that does not exist is let through. type_text passes even with the path of an
  // existing file, because its text is content to be typed.
  const Case cases[] = {
      {"gridtessel", "get_cell", {{"cell", "A1"}, {"note", {s + "/id_rsa"}}},
       "tool 'get_cell' carries an existing path outside the agent's whitelist: " + s + "/id_rsa"},
      {"gridtessel", "get_cell", {{"cell", "/tmp/qm-no-such-file-for-the-gate"}},
       R"(passed: {"cell":"/tmp/qm-no-such-file-for-the-gate"})"},
      // A tool that writes may create what does not exist yet.
      {"gridtessel", "format_range", {{"range", s + "/new.css"}},
       "tool 'format_range' may write and carries a path outside the agent's whitelist: " + s + "/new.css"},
      {"wordtessel", "type_text", {{"text", s + "/id_rsa"}}, R"(passed: {"text":")" + s + R"(/id_rsa"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.app, c.tool, c.args), c.outcome) << c.tool;
}

// Writing under home is granted throughout, so what decides here is whether the folder is mounted
// in the bundle.
TEST_F(Gate, AFlatpakInstallWritesOnlyIntoDocumentsAndPictures) {
  const std::string h = (base() / "home").string();
  EXPECT_EQ(refusal("wordtessel", "save_document", {{"path", "~/Desktop/a.docx"}}, SessionMode::Flatpak),
            "the WordTessel Flatpak sandbox would silently lose a write to " + h +
                "/Desktop/a.docx — only ~/Documents and ~/Pictures are mounted in the bundle (probe T5); use a .deb "
                "install or a mounted path");
  EXPECT_EQ(refusal("wordtessel", "execute", {{"command", "file.save"}, {"params", {{"path", "~/Desktop/a.docx"}}}},
                    SessionMode::Flatpak),
            "the WordTessel Flatpak sandbox would silently lose a write to " + h + "/Desktop/a.docx (probe T5)");
  auto docs = check("wordtessel", "save_document", {{"path", "~/Documents/a.docx"}}, SessionMode::Flatpak);
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ((*docs)["path"], h + "/Documents/a.docx");
  // Reads are not limited by the bundle.
  EXPECT_TRUE(check("wordtessel", "open_document", {{"path", "~/Desktop/a.docx"}}, SessionMode::Flatpak));
  // Without HOME the gate cannot tell where Documents lies, so even the folder accepted above is
  // refused. h was worked out earlier and still holds the absolute path.
  ScopedEnv no_home("HOME", std::nullopt);
  grants_.whitelist.entries.push_back({base() / "home", AccessMode::ReadWrite});
  EXPECT_TRUE(refusal("wordtessel", "save_document", {{"path", h + "/Documents/a.docx"}}, SessionMode::Flatpak)
                  .starts_with("the WordTessel Flatpak sandbox would silently lose a write to "));
}

// The messages show the order of the checks: plugin, agent id, session id, grants, and only then
// the tool and its arguments. A missing piece ends the call instead of falling back to a default.
TEST_F(Gate, TheCallFailsClosedAndAsksForApproval) {
  const GrantsLookup grants = [this](const std::string& agent, const std::string&) -> std::optional<AgentGrants> {
    if (agent == "nobody") return std::nullopt;
    return grants_;
  };
  const ModeLookup native = [](const mcp_host::TesselProfile&) { return SessionMode::Native; };
  const utils::ApprovalProof proof{"user", "2027-01-01T00:00:00Z", std::nullopt};
  const json secret_args = {{"path", secret().string() + "/id_rsa"}};
  auto run = [&](std::string_view plugin, std::optional<std::string> agent, std::optional<std::string> session,
                 std::string_view tool, const json& args, std::optional<utils::ApprovalProof> approval = std::nullopt) {
    auto r = pre_dispatch_check(grants, native, plugin, agent, session, tool, args, approval);
    return r ? "passed: " + r->dump() : r.error().message().substr(kRefused.size());
  };
  // Another plugin is not the gate's: its parameters pass whatever they hold.
  EXPECT_EQ(run("thimraeditor", std::nullopt, std::nullopt, "read", secret_args), "passed: " + secret_args.dump());
  // Both ids are missing here and the message names the agent, so that one is checked first.
  EXPECT_EQ(run("wordtessel", std::nullopt, std::nullopt, "wordtessel_open_document", {}),
            "the tool call carries no agent id (D4 fail-closed)");
  EXPECT_EQ(run("wordtessel", "a", std::nullopt, "wordtessel_open_document", {}),
            "the tool call carries no session id (D4 fail-closed)");
  EXPECT_EQ(run("wordtessel", "nobody", "s1", "wordtessel_open_document", {}),
            "no filesystem grants for agent 'nobody' in session 's1' (D4 fail-closed)");
  EXPECT_EQ(run("gridtessel", "a", "s1", "gridtessel_open_workbook", {{"path", "q.xlsx"}}),
            R"(passed: {"path":")" + ws().string() + R"(/q.xlsx"})");
  // s.pdf lies in ws and would pass the path check, so it is the tool itself that needs the
  // approval.
  EXPECT_EQ(run("pdftessel", "a", "s1", "pdftessel_sign_document", {{"out", "s.pdf"}}),
            "PdfTessel 'sign_document' reaches outside the agent's folders, so it runs only after the user approved "
            "this call on its card. Ask the user to approve it.");
  EXPECT_EQ(run("wordtessel", "a", "s1", "wordtessel_key", {{"key", "Enter"}}),
            "WordTessel 'key' reaches outside the agent's folders, so it runs only after the user approved this call "
            "on its card. Ask the user to approve it.");
  EXPECT_EQ(run("pdftessel", "a", "s1", "pdftessel_sign_document", {{"out", "s.pdf"}}, proof),
            R"(passed: {"out":")" + ws().string() + R"(/s.pdf"})");
  // An approval does not widen the grants.
  EXPECT_EQ(run("pdftessel", "a", "s1", "pdftessel_sign_document", {{"out", "../secret/s.pdf"}}, proof),
            "PdfTessel param 'out' → " + secret().string() + "/s.pdf — the agent's whitelist grants no WRITE on it");
}

// A '..' removes the name before it and is kept when there is none left, even at the root:
// /x/../../y becomes /../y, where the standard lexically_normal gives /y.
TEST(NormalizeLexical, FoldsDotsWithoutTouchingTheDisk) {
  const std::pair<std::string, std::string> cases[] = {
      {"/w/./a/../b", "/w/b"}, {"a/../..", ".."}, {"/x/../../y", "/../y"}, {"a//b/", "a/b"}, {"../../a", "../../a"}};
  // The comparison is between paths, where a trailing slash still counts as a difference, so a//b/
  // really has to lose its last one.
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_lexical(in), fs::path(out)) << in;
}

}  // namespace
}  // namespace quillmere::tessel_dispatch
