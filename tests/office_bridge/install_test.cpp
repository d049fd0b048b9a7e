/*
 * Runs detection, launching and provisioning against a fake installation below a temporary root,
 * where scripts stand in for the editors and for flatpak and leave a record of how they were
 * called. Detection comes first and decides what the rest may do: the deb channel can be launched
 * and provisioned, while flatpak and snap are only reported. Opening a document starts the
 * launcher and then waits for a connector to greet the bridge, so that test plays the editors on a
 * second thread. The identity wait and the locale are global and are put back after use.
 */
#include <gtest/gtest.h>

#include "i18n/messages.h"
#include "install_fixture.h"
#include "office_bridge/activate.h"
#include "office_bridge/dispatch.h"

namespace quillmere::office_bridge::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// set_flatpak() takes exit statuses, so 0 means installed and 1 means not. The system installation
// is asked first and the user's second, as the log shows, and either one is enough.
TEST_F(InstallTest, DetectionByChannel) {
  EXPECT_EQ(debug_form(detect()), "NotInstalled");
  EXPECT_EQ(flatpak_log(), "info org.onlyoffice.desktopeditors\n--user info org.onlyoffice.desktopeditors\n");
  set_flatpak(1, 0);
  EXPECT_EQ(debug_form(detect()), "Unsupported { channel: Flatpak, program: \"org.onlyoffice.desktopeditors\" }");
  set_flatpak(1, 1);
  write_script(root_ / "snap/bin/onlyoffice-desktopeditors", "exit 0\n");
  auto snap = detect();
  ASSERT_TRUE(std::holds_alternative<Unsupported>(snap));
  EXPECT_EQ(std::get<Unsupported>(snap).channel, Channel::Snap);
  // With the deb launcher present the flatpak is not even asked.
  set_flatpak(0, 0);
  install_deb();
  // Removes the record of the earlier asks, so that an empty log below speaks for this detect()
  // alone.
  fs::remove(prefix_.path() / "flatpak.log");
  auto deb = detect();
  ASSERT_TRUE(std::holds_alternative<Supported>(deb));
  EXPECT_EQ(std::get<Supported>(deb).launcher.program, (root_ / "usr/bin/onlyoffice-desktopeditors").string());
  EXPECT_EQ(flatpak_log(), "");
  // No flatpak program at all: both asks fail to start, and detection goes on.
  fs::remove(bin_ / "flatpak");
  EXPECT_FALSE(flatpak_installed());
}

// The fake launcher writes its argument count and then each argument on its own line. That makes
// word splitting visible: "a b.docx" must arrive as one argument, not two.
TEST_F(InstallTest, LaunchArguments) {
  install_deb();
  const LaunchSpec launcher = std::get<Supported>(detect()).launcher;
  // The path is checked before anything is started, first for being absolute and then for
  // existing.
  EXPECT_EQ(launch(launcher, "rel/x.docx").error(), "document path must be absolute: rel/x.docx");
  EXPECT_EQ(launch(launcher, "/nowhere/x.docx").error(), "document not found: /nowhere/x.docx");
  EXPECT_EQ(launch_new(launcher, "Document").error(), "unknown new-document kind: Document");
  ASSERT_TRUE(launch(launcher, std::nullopt));
  EXPECT_EQ(launched(), (std::vector<std::string>{"0"}));
  const auto doc = prefix_.path() / "a b.docx";
  quillmere::testing::write_file(doc, "x");
  auto pid = launch(launcher, doc.string());
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 1);
  EXPECT_EQ(launched(), (std::vector<std::string>{"1", doc.string()}));
  // The tool's kinds are translated into the editors' own words: "sheet" starts the launcher with
  // "--new:cell". Kinds are matched exactly, so the capitalised "Document" above is refused.
  for (const auto& [kind, word] : std::vector<std::pair<std::string, std::string>>{
           {"document", "word"}, {"sheet", "cell"}, {"presentation", "slide"}}) {
    ASSERT_TRUE(launch_new(launcher, kind));
    EXPECT_EQ(launched(), (std::vector<std::string>{"1", "--new:" + word}));
  }
  auto missing = launch_args((prefix_.path() / "gone").string(), {"a"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("failed to launch " + (prefix_.path() / "gone").string() + " [\"a\"]: ")) << missing.error();
}

// Walks one connector folder through its states in order: nothing detected, not provisioned,
// ready, incomplete, older, newer, and finally an installation without its SDK. Each step starts
// from the folder the previous one left, so the order matters.
TEST_F(InstallTest, ProvisioningCopiesStampsAndReports) {
  EXPECT_EQ(provision().state, "not-detected");
  EXPECT_EQ(status().detail, "OnlyOffice Desktop Editors is not installed");
  install_deb();
  EXPECT_EQ(status().detail, "OnlyOffice detected: connector not provisioned");
  auto first = provision();
  EXPECT_EQ(first.state, "provisioned") << first.detail;
  EXPECT_EQ(first.detail, "connector v1.2.0 provisioned");
  EXPECT_EQ(first.bundled_version, "1.2.0");
  EXPECT_EQ(first.installed_version, "1.2.0");
  const std::string token = *bridge_token();
  // Both occurrences of the placeholder are replaced, the one in the string and the one in the
  // comment.
  EXPECT_EQ(quillmere::testing::read_file(dest() / "code.js"), "const TOKEN = \"" + token + "\"; // " + token + "\n");
  EXPECT_EQ(quillmere::testing::read_file(dest() / "lib/code.js"), "__QM_BRIDGE_TOKEN__");  // only the top-level script
  // The SDK file of the installation wins over the "stale copy" in the bundle, so the connector
  // matches the editors it runs in.
  EXPECT_EQ(quillmere::testing::read_file(dest() / "v1/plugins.js"), "sdk plugins.js");
  // The space after the colon is not in the bundle's file: the stamp is written by the program,
  // not copied.
  EXPECT_EQ(quillmere::testing::read_file(dest() / "version.json"), R"({"version": "1.2.0"})");
  EXPECT_FALSE(fs::exists(dest() / "probes"));
  EXPECT_EQ(quillmere::testing::read_file(dest() / "bridge_token"), token);  // never rewritten
  EXPECT_EQ(status().detail, "connector ready (v1.2.0)");
  EXPECT_EQ(provision().detail, "connector already up to date (v1.2.0)");
  // A missing SDK file makes the folder incomplete: the status says stale, provision copies again.
  fs::remove(dest() / "v1/plugins.css");
  // The version alone still matches here; it is the missing file that makes the folder stale.
  EXPECT_EQ(status().state, "stale");
  EXPECT_EQ(status().detail, "connector v1.2.0 is incomplete: re-provisioning");
  EXPECT_EQ(provision().detail, "connector v1.2.0 provisioned");
  // An installed connector of another version is copied over, newer or older.
  quillmere::testing::write_file(dest() / "version.json", R"({"version":"1.2"})");
  EXPECT_EQ(status().detail, "update available (1.2 \u2192 1.2.0)");
  quillmere::testing::write_file(dest() / "version.json", R"({"version":"2.0"})");
  // The status only reports the newer version. The next provision() replaces it with the bundled
  // one all the same, and its text says "upgraded" in that direction too.
  EXPECT_EQ(status().detail, "connector v2.0 (newer than bundled v1.2.0)");
  EXPECT_EQ(provision().detail, "connector upgraded 2.0 \u2192 v1.2.0");
  // The SDK missing from the installation fails the run in words.
  fs::remove(dest() / "version.json");
  // With version.json gone the folder no longer counts as up to date, so provision() gets as far
  // as copying. The launcher is still in place, so detection succeeds and the error is about the
  // SDK.
  fs::remove_all(root_ / "opt");
  auto broken = provision();
  EXPECT_EQ(broken.state, "error");
  EXPECT_TRUE(broken.detail.starts_with("cannot assemble v1/plugins.js from ")) << broken.detail;
  EXPECT_TRUE(broken.detail.ends_with(": is the OnlyOffice deb installed?"));
}

TEST_F(InstallTest, UnsupportedChannelsAndLanguages) {
  set_flatpak(0, 1);
  EXPECT_EQ(provision().detail, "OnlyOffice detected via flatpak \u2014 the deb channel is required for provisioning in v0.1");
  EXPECT_EQ(status().state, "not-detected");
  // A valid kind gets as far as the channel check, and the tool then gives the same sentence as
  // provision().
  EXPECT_EQ(new_document_tool(json{{"kind", "sheet"}}).error(),
            "OnlyOffice detected via flatpak \u2014 the deb channel is required for provisioning in v0.1");
  set_flatpak(1, 1);
  const auto before = i18n::current_locale();
  i18n::set_current_locale("fr");
  // The text is looked up in the current locale. The old locale is put back right after, since it
  // is shared with other tests.
  EXPECT_EQ(open_app_tool().error(), *i18n::try_translate("fr", "errors.workspace.onlyoffice_not_installed"));
  i18n::set_current_locale(before);
  // Nothing is installed at this point, yet the complaint is about the kind: the argument is
  // checked before the installation, and a missing kind is treated as an empty one.
  EXPECT_EQ(new_document_tool(json::object()).error(),
            "Invalid kind '': expected \"document\", \"sheet\" or \"presentation\".");
}

// Parts are compared as numbers, so 1.10 is above 1.9 and 2 below 10. When all shared parts are
// equal the shorter version is lower, which puts 1.2 below 1.2.0. In "1.x" the x counts as 0, and
// spaces around parts are ignored.
TEST(Versions, Comparison) {
  const std::vector<std::tuple<std::string, std::string, int>> cases{
      {"1.2", "1.2.0", -1}, {"1.10", "1.9", 1}, {"abc", "abd", -1}, {"1.x", "1.0", 0}, {" 1 . 2 ", "1.2", 0}, {"2", "10", -1}};
  for (const auto& [a, b, want] : cases) {
    const auto c = compare_versions(a, b);
    // Reduced to its sign, because only the order matters.
    EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, want) << a << " vs " << b;
  }
}

// The enabled flag must be the JSON true, so agent b with the text "true" does not count. Agent
// a's unreadable file is still there on the second call and must not keep agent c from being
// found.
TEST_F(InstallTest, StartUpProvisionOnlyForAnEnabledAgent) {
  install_deb();
  const auto agents = data_.data() / "agents";
  quillmere::testing::write_file(agents / "a/plugin_bindings.json", "{not json");
  quillmere::testing::write_file(agents / "b/plugin_bindings.json", R"({"bindings":[{"plugin_id":"onlyoffice","enabled":"true"}]})");
  EXPECT_FALSE(startup_provision_if_assigned(data_.data()));
  EXPECT_FALSE(fs::exists(dest() / "version.json"));
  quillmere::testing::write_file(agents / "c/plugin_bindings.json", R"({"bindings":[{"plugin_id":"onlyoffice","enabled":true}]})");
  auto r = startup_provision_if_assigned(data_.data());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "provisioned");
}

TEST_F(InstallTest, RunningEditorsAreFoundInProc) {
  install_deb();
  // Arguments in a cmdline file are separated by zero bytes, so the length is given explicitly;
  // without it the string would end at the first one. The path has 45 characters, the zero byte
  // makes 46 and "--type=gpu" brings it to 56. A process with that argument is not taken for
  // running editors.
  quillmere::testing::write_file(root_ / "proc/100/cmdline", std::string("/opt/onlyoffice/desktopeditors/DesktopEditors\0--type=gpu", 56));
  EXPECT_FALSE(onlyoffice_running());
  quillmere::testing::write_file(root_ / "proc/200/cmdline", std::string("/opt/onlyoffice/desktopeditors/DesktopEditors\0", 46));
  EXPECT_TRUE(onlyoffice_running());
  // Editors that are already running have loaded their plugins, so the text adds the request to
  // restart.
  EXPECT_EQ(provision().detail, "connector v1.2.0 provisioned: restart OnlyOffice to load it");
}

TEST_F(InstallTest, OpenDocumentLaunchesOnTheFileAndReportsItsIdentity) {
  install_deb();
  // Generous, because the wait ends as soon as the connector appears; a slow machine should not
  // fail the test.
  set_identity_wait(std::chrono::seconds(20));
  const auto ws = data_.root() / "ws";
  quillmere::testing::write_file(ws / "Report.docx", "x");
  fs::create_directories(ws / "folder");
  EXPECT_EQ(open_document_tool(json{{"path", "  "}}, std::nullopt).error(), "Missing required parameter: path");
  EXPECT_TRUE(open_document_tool(json{{"path", "Report.docx"}}, std::nullopt).error().starts_with("workspace_root is required"));
  EXPECT_EQ(open_document_tool(json{{"path", "../x.docx"}, {"workspace_root", ws.string()}}, std::nullopt).error(),
            "Invalid path: absolute paths and '..' are not allowed.");
  // The editors' connector greets the bridge once they have started.
  std::unique_ptr<ScriptedConnector> c;
  // launched() returns only after the launcher script has run, so the connector appears after the
  // start, as with real editors. It is kept in a variable outside the thread so that its stream
  // stays open once the thread has ended.
  std::thread editors([&] {
    launched();
    c = std::make_unique<ScriptedConnector>(port_, token_, "opened");
    c->hello({{"doc_title", "Report.docx"}, {"editor_type", "word"}});
  });
  auto r = open_document_tool(json{{"path", "Report.docx"}, {"workspace_root", ws.string()}}, std::nullopt);
  editors.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["path"], (ws / "Report.docx").string());
  EXPECT_EQ((*r)["doc_id"], "opened");
  // The title is in the result when the hello came within the wait's second after the stream (on
  // a loaded machine it may come later); either way it is the document's.
  if (r->contains("title")) {
    EXPECT_EQ((*r)["title"], "Report.docx");
  }
  EXPECT_TRUE(eventually([] { return doc_display_title("opened") == std::optional<std::string>("Report.docx"); }));
  // The pending open tied the document to the file the program opened.
  EXPECT_EQ(doc_path_for("opened"), (ws / "Report.docx").string());
  // Nobody greets: the result says so instead of an id.
  set_identity_wait(std::chrono::milliseconds(300));
  auto quiet = new_document_tool(json{{"kind", "presentation"}});
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_TRUE((*quiet)["note"].get<std::string>().starts_with("the document is opening"));
  EXPECT_FALSE(quiet->contains("doc_id"));
  // Waits for the launcher's script to run and removes its record, so it is not still starting
  // when the test's folders go away.
  launched();
  set_identity_wait(std::chrono::seconds(8));
}

}  // namespace
}  // namespace quillmere::office_bridge::testing

namespace quillmere::office_bridge::testing {
namespace {

// Two workspaces hold a notes.docx, so a title alone cannot tell which one is meant. A path found
// by scanning for the title is a guess, and focusing must not start the editors on a file that may
// be the wrong one; a path reported by the connector is used.
TEST_F(InstallTest, FocusReopensOnlyAFileTheProgramKnows) {
  install_deb();
  const auto mine = data_.root() / "mine", other = data_.root() / "other";
  write_registry({{"m", mine}, {"o", other}});
  quillmere::testing::write_file(mine / "notes.docx", "x");
  quillmere::testing::write_file(other / "notes.docx", "x");
  auto guessed = connector("guessed");
  guessed->hello({{"doc_title", "notes.docx"}});
  // Makes sure the path really is a guess; otherwise the check that nothing was launched would
  // prove little.
  ASSERT_TRUE(docs_light_snapshot().at(0).guessed_path);
  // No office window here, so the activation fails; what matters is that nothing was started.
  EXPECT_EQ(focus_doc_blocking("guessed").error().text, "no OnlyOffice window to focus");
  EXPECT_FALSE(fs::exists(prefix_.path() / "launched"));
  auto known = connector("known");
  known->hello({{"doc_title", "notes.docx"}, {"doc_path", (mine / "notes.docx").string()}});
  EXPECT_EQ(focus_doc_blocking("known").error().text, "no OnlyOffice window to focus");
  // The error is the same as for the guessed document, so the launcher's record is what tells the
  // two cases apart: here it was started with the reported file as its one argument.
  EXPECT_EQ(launched(), (std::vector<std::string>{"1", (mine / "notes.docx").string()}));
}

}  // namespace
}  // namespace quillmere::office_bridge::testing
