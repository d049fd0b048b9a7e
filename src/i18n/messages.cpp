/*
 * Finds message texts by locale and key and fills in their placeholders. translate_message takes a
 * copy of the current locale, lets try_translate walk from that locale through its parents to
 * "en", then substitutes the arguments. The catalogue is read-only once built, so only the current
 * locale needs a lock. The language-matching functions at the end work on their argument alone and
 * do not touch the current locale.
 */
#include "i18n/messages.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "i18n/catalogue.h"

namespace quillmere::i18n {

namespace {

using KeyTable = std::map<std::string_view, std::string_view, std::less<>>;
using Catalogue = std::map<std::string_view, KeyTable, std::less<>>;

// Built once on first use (a function-local static is initialised exactly once, even under
// concurrent first calls) and read without locks afterwards.
const Catalogue& catalogue() {
  static const Catalogue table = [] {
    Catalogue c;
    // The tables hold views, not copies, so the characters behind the rows must live as long as
    // the program. If a key appears twice, the later row wins.
    for (const auto& row : catalogue_rows()) {
      c["en"][row.key] = row.en;
      c["fr"][row.key] = row.fr;
      c["it"][row.key] = row.it;
      c["de"][row.key] = row.de;
      c["es"][row.key] = row.es;
    }
    return c;
  }();
  return table;
}

std::optional<std::string_view> lookup(std::string_view locale, std::string_view key) {
  const auto& c = catalogue();
  auto loc = c.find(locale);
  if (loc == c.end()) return std::nullopt;
  auto hit = loc->second.find(key);
  if (hit == loc->second.end()) return std::nullopt;
  return hit->second;
}

// The part before the last '-', without a trailing private-use "-x" (zh-Hant-x-priv -> zh-Hant).
std::optional<std::string_view> parent_locale(std::string_view locale) {
  // The result is shorter than the input, so a caller's loop ends. "de-x-foo" gives "de", and
  // "-de" gives nothing because its parent would be empty.
  size_t dash = locale.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view parent = locale.substr(0, dash);
  if (parent.ends_with("-x")) parent.remove_suffix(2);
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
  return out;
}

std::shared_mutex g_locale_mutex;
std::string g_locale = "en";

}  // namespace

std::optional<std::string> try_translate(std::string_view locale, std::string_view key) {
  std::optional<std::string_view> current = locale;
  while (current) {
    // "de-AT" misses and is retried as "de". The match is case-sensitive, and an empty text still
    // counts as found, so it stops the fallback.
    if (auto hit = lookup(*current, key)) return std::string(*hit);
    current = parent_locale(*current);
  }
  if (auto hit = lookup("en", key)) return std::string(*hit);
  return std::nullopt;
}

std::string translate_message(std::string_view key,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
  std::string text = try_translate(current_locale(), key).value_or(std::string(key));
  // Without arguments the text is returned unscanned, placeholders included.
  if (args.size() == 0) return text;

  // One left-to-right pass: inserted values are never scanned for placeholders themselves.
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // For "Hi %{n}!" open is 3 and close is 6, so the name is 1 character long; "Hi " and the
    // value are appended, and pos moves to 7.
    size_t open = text.find("%{", pos);
    if (open == std::string::npos) break;
    size_t close = text.find('}', open + 2);
    if (close == std::string::npos) break;
    std::string_view name(text.data() + open + 2, close - open - 2);
    auto arg = std::find_if(args.begin(), args.end(), [&](const auto& a) { return a.first == name; });
    out.append(text, pos, open - pos);
    if (arg != args.end()) {
      out.append(arg->second);
    } else {
      // A placeholder with no matching argument stays in the text as written.
      out.append(text, open, close + 1 - open);
    }
    pos = close + 1;
  }
  // Adds what follows the last placeholder, including a "%{" that is never closed.
  out.append(text, pos, std::string::npos);
  return out;
}

std::string current_locale() {
  // The string is copied while the lock is held; a reference would let a reader race with
  // set_current_locale.
  std::shared_lock lock(g_locale_mutex);
  return g_locale;
}

void set_current_locale(std::string code) {
  std::unique_lock lock(g_locale_mutex);
  g_locale = std::move(code);
}

std::optional<std::string> supported_or_default(std::string_view code) {
  const std::string lower = ascii_lower(code);
  for (std::string_view lang : kSupportedLanguages) {
    // The length test comes before the index. "de-AT" matches "de", while "den" and "de_AT" do
    // not.
    if (lower == lang || (lower.size() > lang.size() && lower.starts_with(lang) && lower[lang.size()] == '-')) {
      return std::string(lang);
    }
  }
  return std::nullopt;
}

std::string coerce_supported_language(std::string_view code) {
  return supported_or_default(code).value_or("en");
}

}  // namespace quillmere::i18n
