// What reaches the back end from a page: IPC request parsing, the caller check, the capability of
// the shell plugin commands, and the asset scope of the asset protocol.
#include <filesystem>

#include <gtest/gtest.h>

#include "desktop_shell/asset_hashes.h"
#include "desktop_shell/asset_protocol.h"
#include "desktop_shell/capability.h"
#include "desktop_shell/ipc_request.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Feeds the checks a page's request passes through with good and bad input, calling each one
// directly without a web view. A request address is parsed into a command, channels and a raw
// flag; the caller's origin and page are judged; and a plugin command is matched against the
// capability by name and window label. The asset tests build a small folder tree with links and
// ask which paths resolve to a file, then cover the document policy and byte ranges of the
// answers. Most tests are tables of cases, where a new rule is best added as a row.
TEST(IpcRequest, ParsesCommandChannelsAndRawFlag) {
  // The name is percent-decoded: %3A becomes ":" and %7C becomes "|". raw=0 counts as not raw, so
  // the parameter's value matters and not just its presence.
  auto t = parse_ipc_uri("ipc://localhost/plugin%3Awindow%7Cset_size?channels=12,9007199254740991&raw=0");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->command, "plugin:window|set_size");
  EXPECT_EQ(t->channels, (std::vector<app::ChannelId>{12, 9007199254740991ull}));
  EXPECT_FALSE(t->raw_bytes);

  // Unknown parameters and the fragment are ignored and do not become part of the command's name.
  t = parse_ipc_uri("ipc://localhost/save_chat_cache?raw=1&other=x#frag");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->command, "save_chat_cache");
  EXPECT_TRUE(t->raw_bytes);
  EXPECT_TRUE(t->channels.empty());

  // No name at all is an empty name, which the dispatcher then does not know.
  for (const char* uri : {"ipc://localhost/", "ipc://localhost", "ipc://localhost/?raw=1"}) {
    t = parse_ipc_uri(uri);
    ASSERT_TRUE(t) << uri;
    EXPECT_EQ(t->command, "") << uri;
  }
}

TEST(IpcRequest, RefusesMalformedRequests) {
  // A bad channel list refuses the whole request instead of dropping the bad item: an empty item,
  // a negative number, and one too large for 64 bits. Another host or scheme and a broken percent
  // escape are refused as well.
  for (const char* uri : {"ipc://evil.example/login", "qm://localhost/login",
                          "ipc://localhost/bad%zz", "ipc://localhost/x?channels=1,,2", "ipc://localhost/x?channels=-1",
                          "ipc://localhost/x?channels=99999999999999999999999", "not a uri"}) {
    EXPECT_FALSE(parse_ipc_uri(uri)) << uri;
  }
}

TEST(IpcCaller, OnlyTheAppsOwnTopLevelPagesMayCall) {
  struct Case {
    std::optional<std::string_view> origin;
    bool ours;
    std::string_view page;
    CallerVerdict verdict;
  };
  const Case cases[] = {
      {"qm://localhost", true, "qm://localhost/index.html", CallerVerdict::Accepted},
      {"qm://localhost", true, "qm://localhost/binding-overlay.html?x=1", CallerVerdict::Accepted},
      // a remote frame inside our page sends its own origin
      {"https://evil.example", true, "qm://localhost/index.html", CallerVerdict::ForeignOrigin},
      {"asset://localhost", true, "qm://localhost/index.html", CallerVerdict::ForeignOrigin},
      {"null", true, "qm://localhost/index.html", CallerVerdict::ForeignOrigin},
      {std::nullopt, true, "qm://localhost/index.html", CallerVerdict::ForeignOrigin},
      {"qm://localhost.evil", true, "qm://localhost/index.html", CallerVerdict::ForeignOrigin},
      // the window was navigated away from the application's pages
      {"qm://localhost", true, "https://evil.example/", CallerVerdict::NotAppPage},
      {"qm://localhost", true, "qm://localhostevil/", CallerVerdict::NotAppPage},
      {"qm://localhost", true, "", CallerVerdict::NotAppPage},
      {"qm://localhost", false, "qm://localhost/index.html", CallerVerdict::UnknownView},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_ipc_caller(c.origin, c.ours, c.page), c.verdict)
        << (c.origin ? *c.origin : "(none)") << " " << c.page;
  }
  EXPECT_FALSE(refusal_message(CallerVerdict::ForeignOrigin).empty());
}

TEST(Capability, HoldsTheResolvedAllowListSorted) {
  auto allowed = allowed_commands();
  ASSERT_EQ(allowed.size(), 118u);
  int entries = 0;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    entries += allowed[i].entries;
    if (i > 0) {
      // Strictly less, so this rules out duplicate keys as well as wrong order.
      EXPECT_LT(allowed[i - 1].key, allowed[i].key);
    }
    EXPECT_TRUE(parse_plugin_command(allowed[i].key)) << allowed[i].key;
  }
  // There are 124 entries for 118 keys, so some keys carry more than one entry.
  EXPECT_EQ(entries, 124);
  EXPECT_EQ(capability_windows().size(), 6u);
  // The permission's name is "allow-" and the command with its underscores turned into hyphens.
  EXPECT_EQ(granting_permission("set_ignore_cursor_events"), "allow-set-ignore-cursor-events");
}

TEST(Capability, ChecksCommandAndWindowLabel) {
  struct Case {
    std::string_view key;
    std::string_view window;
    bool allowed;
  };
  // Labels are compared exactly and with case, so "Main" is not "main". The editor window matches
  // by its bare name or with anything after a colon, even nothing, but "thimraeditor-windowX" does
  // not match. Commands use the short plugin name, so "plugin:core:window|show" is refused
  // although "core:window" is a manifest key.
  const Case cases[] = {
      {"plugin:window|set_size", "main", true},
      {"plugin:window|set_size", "thimraeditor-window:notes.md", true},
      {"plugin:window|set_size", "thimraeditor-window:", true},
      {"plugin:window|set_size", "thimraeditor-windowX", false},
      {"plugin:window|set_size", "thimraeditor-window", true},
      {"plugin:window|inner_size", "settings-window", true},
      {"plugin:dialog|open", "agents-window", true},
      {"plugin:dialog|message", "thimracalendar-window", true},
      {"plugin:app|version", "binding-overlay", false},
      {"plugin:app|version", "", false},
      {"plugin:app|version", "Main", false},
      {"plugin:log|log", "main", false},
      {"plugin:updater|check", "main", false},
      {"plugin:window|set_fullscreen", "main", false},
      {"plugin:dialog|confirm", "main", false},
      {"plugin:dialog|ask", "main", false},
      {"plugin:core:window|show", "main", false},
      {"plugin:window|create", "main", false},
      {"plugin:webview|create_webview_window", "main", true},
      {"plugin:autostart|is_enabled", "main", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_plugin_access(c.key, c.window).has_value(), c.allowed) << c.key << " from " << c.window;
  }
  // The refusal names the command, so the page's error shows which call was turned down.
  EXPECT_NE(check_plugin_access("plugin:log|log", "main").error().find("plugin:log|log"), std::string::npos);
}

TEST(Capability, ParsesOnlyPluginCommandNames) {
  auto p = parse_plugin_command("plugin:window|set_size");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->plugin, "window");
  EXPECT_EQ(p->command, "set_size");
  // The prefix, in lower case, the plugin, the bar and the command are all required; an empty part
  // on either side of the bar is refused.
  for (const char* name : {"login", "plugin:window", "plugin:|x", "plugin:window|", "Plugin:window|show"}) {
    EXPECT_FALSE(parse_plugin_command(name)) << name;
  }
}

// Builds the path part of an asset address: one separating slash, then the file's path with its
// own slashes encoded, so /a/b becomes /%2Fa%2Fb. Other characters, spaces included, stay as they
// are.
std::string encoded(const fs::path& p) {
  std::string out = "/";
  for (char c : p.string()) {
    if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

class AssetScopeTest : public ::testing::Test {
 protected:
  // QuillmereData2 begins with the scope folder's name, which would fool a comparison of path text
  // alone. One link leads out of the scope and one stays inside, so links have to be judged by
  // their target.
  void SetUp() override {
    fs::create_directories(scope / "media");
    write_file(scope / "media" / "a b.png", "png");
    write_file(root.path() / "outside.txt", "secret");
    write_file(root.path() / "QuillmereData2" / "x.txt", "neighbour");
    fs::create_symlink(root.path() / "outside.txt", scope / "escape.txt");
    fs::create_symlink(scope / "media" / "a b.png", scope / "inner-link.png");
  }
  TempDir root;
  // Initialised from root, which therefore has to be declared first.
  fs::path scope = root.path() / "QuillmereData";
};

TEST_F(AssetScopeTest, ServesRegularFilesInsideTheScopeOnly) {
  struct Case {
    std::string raw_path;
    std::optional<AssetRefusal> refusal;
  };
  // Location is judged before existence: a missing file outside the scope is OutsideScope, and
  // only one inside it is NotFound. The scope folder itself counts as outside, while a folder
  // within it is NotFound because it is no regular file. "/relative%2Fpath" loses its separating
  // slash and leaves a path that is not absolute, so it is a bad request, like a broken escape or
  // a NUL.
  const Case cases[] = {
      {encoded(scope / "media" / "a b.png"), std::nullopt},
      {"/" + (scope / "media" / "a%20b.png").string(), std::nullopt},  // unencoded slashes work too
      {encoded(scope / "inner-link.png"), std::nullopt},
      {encoded(scope / "media" / ".." / "media" / "a b.png"), std::nullopt},
      {encoded(scope / ".." / "outside.txt"), AssetRefusal::OutsideScope},
      {encoded(scope / "escape.txt"), AssetRefusal::OutsideScope},
      {encoded(root.path() / "QuillmereData2" / "x.txt"), AssetRefusal::OutsideScope},
      {encoded(root.path() / "missing-outside.txt"), AssetRefusal::OutsideScope},
      {encoded(scope), AssetRefusal::OutsideScope},
      {encoded("/etc/passwd"), AssetRefusal::OutsideScope},
      {encoded(scope / "media" / "missing.png"), AssetRefusal::NotFound},
      {encoded(scope / "media"), AssetRefusal::NotFound},
      {"/relative%2Fpath", AssetRefusal::BadRequest},
      {"/%2Fbad%zz", AssetRefusal::BadRequest},
      {"/%2Fnul%00", AssetRefusal::BadRequest},
  };
  for (const auto& c : cases) {
    auto r = resolve_scoped_file(c.raw_path, scope);
    if (!c.refusal) {
      ASSERT_TRUE(r) << c.raw_path << ": " << r.error().message;
      // Every accepted row names the same file, through a link, through ".." or directly, and must
      // resolve to its canonical path.
      EXPECT_EQ(*r, fs::canonical(scope / "media" / "a b.png"));
    } else {
      ASSERT_FALSE(r) << c.raw_path;
      EXPECT_EQ(r.error().kind, *c.refusal) << c.raw_path << ": " << r.error().message;
    }
  }
  EXPECT_EQ(http_status(AssetRefusal::OutsideScope), 403);
}

TEST_F(AssetScopeTest, FoldersAddedToTheScopeAreServedToo) {
  AssetScope scope_list;
  scope_list.allow(scope);
  fs::path extra = root.path() / "QuillmereData2";
  // The same file is refused first and served after its folder is added, so the added root is what
  // makes the difference.
  EXPECT_FALSE(resolve_scoped_file(encoded(extra / "x.txt"), scope_list.roots()));
  scope_list.allow(extra);
  scope_list.allow(extra);  // once is enough
  EXPECT_EQ(scope_list.roots().size(), 2u);
  EXPECT_TRUE(resolve_scoped_file(encoded(extra / "x.txt"), scope_list.roots()));
  EXPECT_TRUE(resolve_scoped_file(encoded(scope / "media" / "a b.png"), scope_list.roots()));
  // This file lies in the parent of both roots; allowing two neighbouring folders does not open
  // the folder that holds them.
  EXPECT_FALSE(resolve_scoped_file(encoded(root.path() / "outside.txt"), scope_list.roots()));
}

// Documents that can run script answer sandboxed (no script; images and styles only); the
// types the web view never runs carry no policy.
TEST(AssetDocumentPolicy, DocumentsAreSandboxedOtherTypesAreNot) {
  // SVG belongs with the documents although it is often used as a picture, because it can contain
  // script.
  for (const char* type : {"text/html", "application/xhtml+xml", "image/svg+xml", "application/xml", "text/xml"}) {
    EXPECT_EQ(asset_document_policy(type), kAssetDocumentPolicy) << type;
  }
  for (const char* type : {"image/png", "video/mp4", "audio/mpeg", "text/plain", "application/json", "font/woff2"}) {
    EXPECT_EQ(asset_document_policy(type), std::nullopt) << type;
  }
  EXPECT_TRUE(kAssetDocumentPolicy.starts_with("sandbox; default-src 'none'; "));
  // The extension is matched without regard to case, so .HTM gets the same policy as a lower-case
  // one.
  EXPECT_EQ(asset_document_policy(mime_type_for("/data/notes/page.HTM")), kAssetDocumentPolicy);
  EXPECT_EQ(asset_document_policy(mime_type_for("/data/pictures/face.svg")), kAssetDocumentPolicy);
}

TEST(ByteRange, OneRangeOfTheFileOrTheWholeFile) {
  struct Case {
    const char* header;
    std::uint64_t size;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    bool unsatisfiable;
  };
  // Both ends are inclusive. With 100 bytes, an end of 500 is cut to 99, "-10" means the last ten,
  // 90 to 99, and "-500" covers the whole file. A start at or past the end, a suffix of zero or an
  // empty file is unsatisfiable. Reversed, multiple, non-numeric or overflowing ranges and other
  // units give no range without raising the flag, so callers must look at both results.
  const Case cases[] = {
      {"bytes=0-", 100, std::pair{0ull, 99ull}, false},
      {"bytes=10-19", 100, std::pair{10ull, 19ull}, false},
      {"bytes=90-500", 100, std::pair{90ull, 99ull}, false},
      {"bytes=-10", 100, std::pair{90ull, 99ull}, false},
      {"bytes=-500", 100, std::pair{0ull, 99ull}, false},
      {"bytes=100-", 100, std::nullopt, true},
      {"bytes=-0", 100, std::nullopt, true},
      {"bytes=0-", 0, std::nullopt, true},
      {"bytes=5-4", 100, std::nullopt, false},
      {"bytes=0-1,5-6", 100, std::nullopt, false},
      {"bytes=a-b", 100, std::nullopt, false},
      {"items=0-1", 100, std::nullopt, false},
      {"bytes=99999999999999999999-", 100, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Reset for each case, so a flag raised by an earlier row cannot carry over.
    bool unsatisfiable = false;
    auto r = parse_byte_range(c.header, c.size, unsatisfiable);
    EXPECT_EQ(unsatisfiable, c.unsatisfiable) << c.header;
    // Stops here on a mismatch, since the code below reads c.range whenever r has a value.
    ASSERT_EQ(r.has_value(), c.range.has_value()) << c.header;
    if (r) {
      EXPECT_EQ(r->first, c.range->first) << c.header;
      EXPECT_EQ(r->last, c.range->second) << c.header;
    }
  }
}

TEST_F(AssetScopeTest, AMissingScopeServesNothing) {
  // A scope folder that does not exist must refuse everything, not fall back to serving without a
  // limit.
  auto r = resolve_scoped_file(encoded(root.path() / "outside.txt"), root.path() / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AssetRefusal::OutsideScope);
}

}  // namespace
}  // namespace quillmere::desktop_shell
