/*
 * Serves the embedded pages and files, adds the content policy to HTML, and fills the main page's
 * empty root element with a ready-made first screen. serve_main_page first gets the response from
 * serve_app_asset and rewrites the body only on success. The policy header is already computed
 * from the table's hashes by then, so inserted markup must not rely on inline scripts those hashes
 * do not cover. If the first screen cannot be inserted, the page goes out unchanged.
 */
#include "desktop_shell/app_scheme.h"

#include <vector>

#include "desktop_shell/csp.h"

namespace quillmere::desktop_shell {

std::string page_policy(const AssetTable& table, std::string_view key, std::string_view policy) {
  return policy_with_script_sources(policy, table.script_hashes(), table.page_hashes(key));
}

SchemeResponse serve_app_asset(const AssetTable& table, std::string_view raw_path, std::string_view policy) {
  auto key = percent_decode(raw_path);
  if (!key) return text_response(400, key.error());
  if (key->empty() || *key == "/") *key = "/index.html";
  const EmbeddedAsset* asset = table.find(*key);
  if (asset == nullptr) return text_response(404, "not found: " + *key);
  auto bytes = decompress_asset(*asset);
  if (!bytes) return text_response(500, bytes.error());
  SchemeResponse response;
  response.mime_type = std::string(asset->mime_type);
  response.body = std::move(*bytes);
  if (asset->mime_type == "text/html") {
    response.headers.emplace_back("Content-Security-Policy", page_policy(table, asset->key, policy));
  }
  return response;
}

namespace {

constexpr std::string_view kEmptyRoot = "<div id=\"app\"></div>";
constexpr std::string_view kLanguageAttribute = "<html lang=\"";

// Text fit for an element's content and a quoted attribute value alike.
std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The code goes unescaped into an asset key and the lang attribute, so only two or three
// lower-case letters pass. "en-US" fails, and the page falls back to "en".
bool is_language_code(std::string_view code) {
  if (code.size() < 2 || code.size() > 3) return false;
  for (char c : code) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// The search resumes behind the inserted text, so a replacement that itself contains `what` is not
// expanded again. `what` must not be empty.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string first_screen_key(std::string_view screen, std::string_view language) {
  return "/first-screen/" + std::string(screen) + "." + std::string(language) + ".html";
}

std::string page_with_first_screen(const AssetTable& table, std::string page, const FirstScreen& first) {
  std::string language = is_language_code(first.language) ? first.language : "en";
  const EmbeddedAsset* markup = table.find(first_screen_key(first.screen, language));
  if (markup == nullptr && language != "en") {
    // `language` changes along with the markup, so that the lang attribute set below matches the
    // text shown.
    language = "en";
    markup = table.find(first_screen_key(first.screen, language));
  }
  const std::size_t root = page.find(kEmptyRoot);
  if (markup == nullptr || root == std::string::npos) return page;
  auto body = decompress_asset(*markup);
  if (!body) return page;
  const std::string name = html_escaped(first.name);
  // The slot is filled in the markup before it joins the page, so the same text elsewhere in the
  // page stays as it is. The name is already escaped, since it lands in both content and an
  // attribute.
  replace_all(*body, kFirstScreenNameSlot, name);
  page.replace(root, kEmptyRoot.size(),
               "<div id=\"app\" data-first-screen=\"" + html_escaped(first.screen) + "\" data-name=\"" + name + "\">" +
                   *body + "</div>");
  // Searched only after the root was replaced, because a position taken earlier could have
  // shifted.
  if (const std::size_t lang = page.find(kLanguageAttribute); lang != std::string::npos) {
    const std::size_t start = lang + kLanguageAttribute.size();
    const std::size_t end = page.find('"', start);
    if (end != std::string::npos) page.replace(start, end - start, language);
  }
  return page;
}

// Must accept the same paths that serve_app_asset maps to "/index.html"; otherwise the main page
// would go out without its first screen.
bool is_main_page_path(std::string_view raw_path) {
  auto key = percent_decode(raw_path);
  return key && (key->empty() || *key == "/" || *key == "/index.html");
}

SchemeResponse serve_main_page(const AssetTable& table, std::string_view raw_path, std::string_view policy,
                               const FirstScreen& first) {
  SchemeResponse response = serve_app_asset(table, raw_path, policy);
  if (response.status == 200 && is_main_page_path(raw_path)) {
    response.body = page_with_first_screen(table, std::move(response.body), first);
  }
  return response;
}

}  // namespace quillmere::desktop_shell
