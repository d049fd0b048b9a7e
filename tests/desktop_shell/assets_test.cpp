// The embedded front end, the hashes of its scripts, the content-security policy, and the
// application scheme that serves them.
#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "desktop_shell/app_scheme.h"
#include "desktop_shell/asset_hashes.h"
#include "desktop_shell/csp.h"
#include "desktop_shell/embedded_assets.h"
#include "support/brotli_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_shell {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::brotli;
using quillmere::testing::read_file;

// Follows the front end from its compressed bytes to the response the application scheme serves.
// Embedded entries are decompressed and compared with the files on disk, script hashes are
// recomputed from those bytes, and the hashes are then expected in the script-src of the policy
// sent with a page. The scheme and first-screen tests build small tables whose entries point into
// strings held by the test, so those strings must outlive the table. Other tests serve the real
// embedded pages, which ties the build's output to the same rules.
TEST(EmbeddedAssets, HoldEveryFrontEndFileExactlyUnderItsAbsoluteKey) {
  const AssetTable& table = embedded_assets();
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(QM_FRONTEND_DIR)) {
    if (!item.is_regular_file()) continue;
    // Keys are the path below the front-end directory with forward slashes and a leading slash,
    // whatever the platform's separator.
    std::string key = "/" + fs::relative(item.path(), QM_FRONTEND_DIR).generic_string();
    on_disk.insert(key);
    const EmbeddedAsset* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, read_file(item.path())) << key;
    EXPECT_EQ(asset->mime_type, mime_type_for(key));
  }
  // Each file on disk was found above, so equal counts mean the table holds no entry without a
  // file.
  EXPECT_EQ(table.entries().size(), on_disk.size());
  EXPECT_TRUE(on_disk.count("/index.html") && on_disk.count("/binding-overlay.html"));
  // Lookup is by exact key: a missing leading slash is not added and a trailing one is not
  // dropped.
  EXPECT_EQ(table.find("index.html"), nullptr);
  EXPECT_EQ(table.find("/index.html/"), nullptr);
  EXPECT_EQ(table.find("/missing.html"), nullptr);
}

TEST(EmbeddedAssets, ListTheHashOfEveryScriptFileSortedAndOnce) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> expected;
  for (const auto& asset : table.entries()) {
    const std::string_view key(asset.key);
    if (!key.ends_with(".js") && !key.ends_with(".mjs")) continue;
    expected.push_back(csp_sha256_source(*decompress_asset(asset)));
  }
  // The table has to list its hashes in sorted order, since the two lists are compared element by
  // element.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> listed(table.script_hashes().begin(), table.script_hashes().end());
  EXPECT_EQ(listed, expected);
  EXPECT_FALSE(listed.empty());
  for (const auto& h : listed) {
    // 53 is two quotes, the seven characters of sha256- and 44 of base64; a 32-byte digest encodes
    // to 44 characters, the last being one = of padding.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
}

TEST(EmbeddedAssets, DamagedOrMisSizedStreamsAreErrorsNotGarbage) {
  std::string good = brotli("hello world", 5);
  std::string bad = good;
  // Flips some bits of one byte in the middle of the stream and keeps its length.
  bad[bad.size() / 2] ^= 0x5a;
  // The asset does not own its bytes, so good must stay alive and unchanged. The last field is the
  // decompressed size, 11 for "hello world".
  EmbeddedAsset asset{"/x.txt", "text/plain", reinterpret_cast<const unsigned char*>(good.data()), good.size(), 11};
  ASSERT_TRUE(decompress_asset(asset));
  EXPECT_EQ(*decompress_asset(asset), "hello world");
  // The recorded size must match exactly: 10 and 12 both fail, although the stream itself is
  // intact.
  asset.original_size = 10;  // longer than recorded
  EXPECT_FALSE(decompress_asset(asset));
  asset.original_size = 12;  // shorter than recorded
  EXPECT_FALSE(decompress_asset(asset));
  EmbeddedAsset damaged{"/x.txt", "text/plain", reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), 11};
  auto out = decompress_asset(damaged);
  // Brotli carries no checksum, so a damaged stream may still decode to 11 bytes. Either an error
  // or different text is accepted.
  EXPECT_TRUE(!out || *out != "hello world");
}

TEST(AssetHashes, Sha256SourceIsTheBase64DigestInQuotes) {
  // The single quotes are part of the policy syntax, so the result can be put into script-src
  // unchanged.
  EXPECT_EQ(csp_sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(AssetHashes, InlineScriptsAreTheBodiesOfScriptsWithoutSrc) {
  struct Case {
    const char* html;
    std::vector<std::string> scripts;
  };
  // Tag and attribute names match in any letter case, data-src is not src, and <scripts> is not
  // <script>. Bodies keep their line breaks and blanks, because a browser hashes the exact text
  // between the tags. A script that is not closed runs to the end of the page.
  const Case cases[] = {
      {"<p>no scripts</p>", {}},
      {"<script>a()</script><SCRIPT type=module>b()</SCRIPT>", {"a()", "b()"}},
      {"<script src=\"/x.js\"></script><script>c()</script>", {"c()"}},
      {"<script SRC='/x.js' defer></script>", {}},
      {"<script data-src=\"x\">d()</script>", {"d()"}},
      {"<scripts>no</scripts><script>\n e()\n</script>", {"\n e()\n"}},
      {"<script>never closed", {"never closed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(AssetHashes, MediaTypesByExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  // The extension is compared without regard to letter case.
  EXPECT_EQ(mime_type_for("/js/bridge.JS"), "text/javascript");
  EXPECT_EQ(mime_type_for("/a/b.map"), "application/json");
  EXPECT_EQ(mime_type_for("/icons/x.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/sounds/ding.wav"), "audio/wav");
  // The dot belongs to the directory name, so the file has no extension and gets the general
  // binary type.
  EXPECT_EQ(mime_type_for("/dir.d/noext"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/README"), "application/octet-stream");
}

TEST(ContentSecurityPolicy, ConfiguredPoliciesAreExact) {
  // The lengths pin the two policies: an edit that makes either longer or shorter has to change
  // its number here too.
  EXPECT_EQ(kContentSecurityPolicy.size(), 446u);
  EXPECT_EQ(kDevContentSecurityPolicy.size(), 532u);
}

TEST(ContentSecurityPolicy, HashesGoIntoScriptSrcOnly) {
  // 'sha256-A=' is in both lists but must appear once in the result: global hashes come first,
  // then those of the page that are new, giving A, B, C.
  std::string_view global[] = {"'sha256-A='", "'sha256-B='"};
  std::string_view page[] = {"'sha256-C='", "'sha256-A='"};
  std::string policy = policy_with_script_sources(kContentSecurityPolicy, global, page);
  EXPECT_NE(policy.find("script-src 'self' 'sha256-A=' 'sha256-B=' 'sha256-C='; style-src"), std::string::npos)
      << policy;
  // Searches from style-src to the end, so a hash added to a later directive would be found.
  EXPECT_EQ(policy.find("sha256", policy.find("style-src")), std::string::npos);
  // Nothing else changes.
  EXPECT_EQ(policy_with_script_sources(kContentSecurityPolicy, {}, {}), kContentSecurityPolicy);
}

TEST(ContentSecurityPolicy, MissingScriptSrcStartsFromDefaultSrc) {
  std::string_view hashes[] = {"'sha256-A='"};
  // Browsers fall back to default-src only while script-src is absent. A new script-src holding
  // just hashes would therefore drop 'self' and data: for scripts, so those sources are copied
  // into it first.
  EXPECT_EQ(policy_with_script_sources("default-src 'self' data:; img-src *", hashes),
            "default-src 'self' data:; img-src *; script-src 'self' data: 'sha256-A='");
  // With no default-src there is nothing to copy, and the new directive holds the hashes alone.
  EXPECT_EQ(policy_with_script_sources("img-src *", hashes), "img-src *; script-src 'sha256-A='");
}

// A table of the test's own: a page with an inline script and a style sheet.
class AppSchemeTest : public ::testing::Test {
 protected:
  // The members below are built in the order they are declared, and the table reaches these
  // strings through pointers and views. Keep the strings, their compressed forms and the hashes
  // ahead of what refers to them.
  std::string page = "<html><script>boot()</script><script src=\"/a.js\"></script></html>";
  std::string page_z = brotli(page, 5);
  std::string css_z = brotli("body{}", 5);
  std::string js_z = brotli("a()", 5);
  // The last number is the decompressed size, which decompress_asset checks: 6 for body{}, 3 for
  // a().
  EmbeddedAsset assets[3] = {
      {"/a.css", "text/css", reinterpret_cast<const unsigned char*>(css_z.data()), css_z.size(), 6},
      {"/a.js", "text/javascript", reinterpret_cast<const unsigned char*>(js_z.data()), js_z.size(), 3},
      {"/index.html", "text/html", reinterpret_cast<const unsigned char*>(page_z.data()), page_z.size(), page.size()},
  };
  std::string js_hash = csp_sha256_source("a()");
  std::string inline_hash = csp_sha256_source("boot()");
  std::string_view global[1] = {js_hash};
  std::string_view page_hashes[1] = {inline_hash};
  // Ties the inline script's hash to one page; hashes in global go into the policy of any page
  // served.
  PageScriptHashes pages[1] = {{"/index.html", page_hashes}};
  AssetTable table{assets, global, pages};

  // Returns empty text when the header is absent, which is how the tests below see that no policy
  // was sent.
  static std::string header(const SchemeResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return {};
  }
};

TEST_F(AppSchemeTest, PagesCarryThePolicyWithScriptAndInlineHashes) {
  // An empty path and / both stand for the index page, and %69 is an escaped i, so escapes are
  // decoded before the key is looked up.
  for (std::string_view path : {"/index.html", "/", "", "/%69ndex.html"}) {
    SchemeResponse r = serve_app_asset(table, path, kContentSecurityPolicy);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.mime_type, "text/html");
    EXPECT_EQ(r.body, page);
    EXPECT_EQ(header(r, "Content-Security-Policy"),
              policy_with_script_sources(kContentSecurityPolicy, global, page_hashes));
  }
}

TEST_F(AppSchemeTest, OtherFilesHaveNoPolicyAndUnknownKeysAreNotFound) {
  SchemeResponse css = serve_app_asset(table, "/a.css", kContentSecurityPolicy);
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.mime_type, "text/css");
  EXPECT_TRUE(header(css, "Content-Security-Policy").empty());
  EXPECT_EQ(serve_app_asset(table, "/b.css", kContentSecurityPolicy).status, 404);
  // Dots are not resolved against the root; the path is simply no known key.
  EXPECT_EQ(serve_app_asset(table, "/../index.html", kContentSecurityPolicy).status, 404);
  // A cut-off escape, or one that decodes to a zero byte as in the next line, is a malformed
  // request (400), not a missing file (404).
  EXPECT_EQ(serve_app_asset(table, "/a%2", kContentSecurityPolicy).status, 400);
  EXPECT_EQ(serve_app_asset(table, "/a%00.css", kContentSecurityPolicy).status, 400);
}

TEST(AppScheme, TheRealFirstPageLoadsItsScriptsUnderThePolicy) {
  SchemeResponse r = serve_app_asset(embedded_assets(), "/index.html", kContentSecurityPolicy);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("src=\"/js/bridge.js\""), std::string::npos);
  std::string policy;
  for (const auto& [k, v] : r.headers) {
    if (k == "Content-Security-Policy") policy = v;
  }
  const EmbeddedAsset* bridge = embedded_assets().find("/js/bridge.js");
  ASSERT_NE(bridge, nullptr);
  EXPECT_NE(policy.find("script-src 'self' "), std::string::npos);
  // The hash is recomputed from the embedded script, so a policy built from outdated hashes fails
  // here.
  EXPECT_NE(policy.find(csp_sha256_source(*decompress_asset(*bridge))), std::string::npos);
}


// The main page with a first screen's markup inside its element, in a table of the test's own.
TEST(FirstScreenPage, HoldsTheScreensMarkupInItsLanguageWithTheNameAsText) {
  // The element with id app has to be empty and written exactly like this, as it is the place
  // where the screen's markup goes in.
  const std::string page = "<!doctype html><html lang=\"en\"><body><div id=\"app\"></div></body></html>";
  // The text between the @@ marks is the slot that the person's name replaces.
  const std::string lock_de = "<p>Hallo, @@qm-login-name@@.</p>";
  const std::string lock_en = "<p>Hello, @@qm-login-name@@.</p>";
  const std::string page_z = brotli(page, 5), de_z = brotli(lock_de, 5), en_z = brotli(lock_en, 5);
  // The asset keeps a pointer to z's bytes, so this is called with the named strings above, not
  // with temporaries.
  auto asset = [](std::string_view key, const std::string& z, const std::string& plain) {
    return EmbeddedAsset{key, "text/html", reinterpret_cast<const unsigned char*>(z.data()), z.size(), plain.size()};
  };
  const EmbeddedAsset assets[] = {asset("/first-screen/lock.de.html", de_z, lock_de),
                                  asset("/first-screen/lock.en.html", en_z, lock_en), asset("/index.html", page_z, page)};
  const AssetTable table{assets, {}, {}};
  struct Case {
    FirstScreen first;
    std::string root;  // what the page's element became; empty: the page unchanged
    std::string lang;
  };
  // The fields are screen, language and name. When a language falls back to English, the page's
  // lang says en as well, so it matches the text shown. There is no markup for main, so that page
  // keeps its empty element and its lang, although de was asked for.
  const Case cases[] = {
      {{"lock", "de", "Ada"}, "<div id=\"app\" data-first-screen=\"lock\" data-name=\"Ada\"><p>Hallo, Ada.</p></div>", "de"},
      // A name is text, in the element's content and in its attribute alike.
      {{"lock", "de", "<b>A&\"'</b>"},
       "<div id=\"app\" data-first-screen=\"lock\" data-name=\"&lt;b&gt;A&amp;&quot;&#39;&lt;/b&gt;\">"
       "<p>Hallo, &lt;b&gt;A&amp;&quot;&#39;&lt;/b&gt;.</p></div>",
       "de"},
      // A language without markup, or no language code at all, is served in English.
      {{"lock", "pt", "Ada"}, "<div id=\"app\" data-first-screen=\"lock\" data-name=\"Ada\"><p>Hello, Ada.</p></div>", "en"},
      {{"lock", "../lock.de", "Ada"}, "<div id=\"app\" data-first-screen=\"lock\" data-name=\"Ada\"><p>Hello, Ada.</p></div>", "en"},
      {{"main", "de", "Ada"}, "", "en"},
  };
  for (const Case& c : cases) {
    const std::string served = page_with_first_screen(table, page, c.first);
    std::string want = page;
    // 20 is the length of the empty element being replaced, and the 9 in the next line that of
    // lang="en"; both must change with the page text above.
    if (!c.root.empty()) want.replace(want.find("<div id=\"app\"></div>"), 20, c.root);
    want.replace(want.find("lang=\"en\""), 9, "lang=\"" + c.lang + "\"");
    EXPECT_EQ(served, want) << c.first.screen << " " << c.first.language;
  }
  // A page whose element holds something already is left as it is.
  const std::string filled = "<html lang=\"en\"><div id=\"app\">x</div></html>";
  // The lang attribute stays en here too, so the page is returned whole, not half changed.
  EXPECT_EQ(page_with_first_screen(table, filled, {"lock", "de", "Ada"}), filled);
  // Only the main page is changed.
  SchemeResponse main = serve_main_page(table, "/", kContentSecurityPolicy, {"lock", "de", "Ada"});
  EXPECT_NE(main.body.find("<p>Hallo, Ada.</p>"), std::string::npos);
  EXPECT_EQ(main.mime_type, "text/html");
  // Asked for by its own path, the markup comes back as stored, with the name slot still in it.
  SchemeResponse other = serve_main_page(table, "/first-screen/lock.de.html", kContentSecurityPolicy, {"lock", "de", "Ada"});
  EXPECT_EQ(other.body, lock_de);
}

TEST(FirstScreenPage, TheBuildDrawsBothScreensInEveryLanguageWithoutScripts) {
  for (std::string_view screen : {"first-run", "lock"}) {
    for (std::string_view language : {"en", "fr", "it", "de", "es"}) {
      // Checked before serving, because a missing language would otherwise be served in English
      // instead of failing.
      const EmbeddedAsset* markup = embedded_assets().find(first_screen_key(screen, language));
      ASSERT_NE(markup, nullptr) << screen << " " << language;
      SchemeResponse r = serve_main_page(embedded_assets(), "/index.html", kContentSecurityPolicy,
                                         {std::string(screen), std::string(language), "Ada"});
      ASSERT_EQ(r.status, 200);
      // The position of the filled element; the script and name searches below start from here.
      const std::size_t root = r.body.find("<div id=\"app\" data-first-screen=\"" + std::string(screen) + "\"");
      ASSERT_NE(root, std::string::npos) << screen << " " << language;
      EXPECT_NE(r.body.find("<html lang=\"" + std::string(language) + "\""), std::string::npos);
      // The search runs to the end of the page, so the page's own script tags must stand before
      // this element.
      EXPECT_EQ(r.body.find("<script", root), std::string::npos) << "a script inside the served screen";
      // Searches the whole body, so the slot must be gone from both screens, whether or not they
      // show a name.
      EXPECT_EQ(r.body.find(kFirstScreenNameSlot), std::string::npos);
      // The name is required on the lock screen only; nothing is asked of first-run here.
      if (screen == "lock") EXPECT_NE(r.body.find("Ada", root), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quillmere::desktop_shell
