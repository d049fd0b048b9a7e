/*
 * Checks message lookup by locale and key, the filling of placeholders, the completeness of the
 * catalogue and the mapping of language codes to supported ones. translate_message works from the
 * process-wide locale, while try_translate takes its locale as an argument. Tests that set the
 * shared locale therefore run on a fixture that puts it back, and the others leave it alone.
 * Expected texts are written out in full, so rewording one of those catalogue entries means
 * changing it here too.
 */
#include "i18n/messages.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "i18n/catalogue.h"

using namespace quillmere::i18n;

namespace {

// Restores the process-wide locale after each test.
class Translate : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so this is the locale in force just
  // before that test's body.
  Translate() : saved_(current_locale()) {}
  ~Translate() override { set_current_locale(saved_); }
  std::string saved_;
};

TEST_F(Translate, LocaleFallbackChain) {
  struct Case {
    std::string_view locale;
    std::string_view expected;
  } cases[] = {
      {"fr", "Chemin invalide."},  {"fr-CA", "Chemin invalide."}, {"pt", "Invalid path."},
      {"de-AT", "Ungültiger Pfad."}, {"es-x-priv", "Ruta no válida."}, {"it-IT-x-custom", "Percorso non valido."},
      {"", "Invalid path."},       {"FR", "Invalid path."},
  };
  // Subtags are dropped until a locale matches: "it-IT-x-custom" ends at "it". Without a match the
  // text is English, as for "pt". Case counts here, so "FR" gives English too. Both entry points
  // must agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    set_current_locale(std::string(c.locale));
    EXPECT_EQ(translate_message("errors.path.invalid"), c.expected);
    EXPECT_EQ(try_translate(c.locale, "errors.path.invalid"), std::string(c.expected));
  }
}

TEST_F(Translate, PlaceholdersAreFilled) {
  set_current_locale("de");
  EXPECT_EQ(translate_message("errors.workspace.target_exists", {{"target", "a.txt"}}),
            "Das Ziel existiert bereits: a.txt");
  set_current_locale("fr");
  EXPECT_EQ(translate_message("errors.workspace.unknown_search_provider"),
            "Fournisseur inconnu. Utilisez « brave » ou « serper ».");
  set_current_locale("en");
  EXPECT_EQ(translate_message("errors.workspace.agent_exists", {{"agent", "ivra"}}), "Agent 'ivra' already exists.");
  // A placeholder without an argument stays visible rather than vanishing.
  EXPECT_EQ(translate_message("errors.workspace.agent_exists", {{"other", "x"}}),
            "Agent '%{agent}' already exists.");
  // A value that itself looks like a placeholder is inserted as given, not expanded again.
  EXPECT_EQ(translate_message("errors.workspace.agent_exists", {{"agent", "%{agent}"}}),
            "Agent '%{agent}' already exists.");
}

TEST_F(Translate, UnknownKeyGivesTheKeyInEveryLocale) {
  for (std::string_view loc : {"en", "fr", "it", "de", "es", "pt", "zh-Hant-x-priv"}) {
    SCOPED_TRACE(loc);
    set_current_locale(std::string(loc));
    // The two functions differ on a miss: this one returns nothing, so a caller can tell, while
    // translate_message hands back the key and drops the arguments.
    EXPECT_EQ(try_translate(loc, "errors.nope.missing"), std::nullopt);
    EXPECT_EQ(translate_message("errors.nope.missing", {{"x", "y"}}), "errors.nope.missing");
  }
}

TEST(Catalogue, EveryLocaleHasEveryKeyWithTheSamePlaceholders) {
  const auto rows = catalogue_rows();
  // A fixed count, so adding or removing a row means changing this number as well.
  EXPECT_EQ(rows.size(), 57u);
  std::set<std::string_view> keys;
  // Only names of lower-case letters and underscores match; a placeholder with a digit or a
  // capital would escape the comparison.
  const std::regex placeholder(R"(%\{[a-z_]+\})");
  auto placeholders = [&](std::string_view text) {
    // A multiset ignores order, since a translation may move its placeholders, yet still notices
    // one that is repeated or dropped.
    std::multiset<std::string> found;
    std::string s(text);
    for (std::sregex_iterator it(s.begin(), s.end(), placeholder), end; it != end; ++it) found.insert(it->str());
    return found;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key";
    const auto ref = placeholders(row.en);
    // Only the presence of a dash is compared with the English text, not how many there are or
    // where they stand.
    const bool dash = row.en.find("—") != std::string_view::npos;
    for (std::string_view text : {row.fr, row.it, row.de, row.es}) {
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(placeholders(text), ref) << text;
      EXPECT_EQ(text.find("—") != std::string_view::npos, dash) << text;
    }
  }
  // Above, the rows were read directly; here each key has to be found through the lookup itself.
  for (std::string_view loc : kCatalogueLocales) {
    for (const auto& row : rows) EXPECT_TRUE(try_translate(loc, row.key)) << loc << " " << row.key;
  }
}

TEST(Catalogue, TellingTranslations) {
  struct Case {
    std::string_view locale, key, text;
  } cases[] = {
      {"it", "errors.auth.instance_locked", "L'istanza è bloccata — chiave master non disponibile."},
      {"es", "errors.auth.instance_locked", "La instancia está bloqueada — clave maestra no disponible."},
      {"fr", "errors.workspace.target_exists", "La cible existe déjà : %{target}"},
      {"de", "errors.path.outside_data", "Der Pfad verlässt das QuillmereData-Verzeichnis."},
      {"en", "errors.workspace.web_search_disabled", "Web search is disabled in Settings → Plugins → Internet."},
  };
  for (const auto& c : cases) EXPECT_EQ(try_translate(c.locale, c.key), std::string(c.text)) << c.key;
}

TEST(SupportedLanguage, MatchingAndCoercion) {
  struct Case {
    std::string_view code;
    std::optional<std::string> supported;
    std::string coerced;
  } cases[] = {
      {"fr-CA", "fr", "fr"}, {"PT", std::nullopt, "en"}, {"english", std::nullopt, "en"},
      {"es-MX", "es", "es"}, {"", std::nullopt, "en"},   {"DE", "de", "de"},
      {"it-", "it", "it"},   {"fr_CA", std::nullopt, "en"}, {"en-GB", "en", "en"},
  };
  // Unlike the message lookup, matching here ignores case, so "DE" gives "de". Only a hyphen ends
  // the language part: "it-" is Italian, but "fr_CA" and "english" match nothing. The optional
  // result tells a real "en" from the default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(supported_or_default(c.code), c.supported);
    EXPECT_EQ(coerce_supported_language(c.code), c.coerced);
  }
}

TEST_F(Translate, ConcurrentReadersSeeWholeValues) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) set_current_locale(i % 2 ? "fr" : "de-AT");
    stop = true;
  });
  while (!stop) {
    const std::string loc = current_locale();
    // The saved locale is allowed because the first read may come before the writer's first
    // change.
    ASSERT_TRUE(loc == "fr" || loc == "de-AT" || loc == saved_) << loc;
    const std::string text = translate_message("errors.path.invalid");
    // The locale can change between the two calls, so the text is checked against each possible
    // value and not against the locale just read.
    ASSERT_TRUE(text == "Chemin invalide." || text == "Ungültiger Pfad." || text == "Invalid path.") << text;
  }
  // Joined before the fixture restores the locale, so no late write can undo that.
  writer.join();
}

}  // namespace
