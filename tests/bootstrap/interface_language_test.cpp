/*
 * Checks how the interface locale follows from preferred_language in the user configuration. Each
 * test prepares a configuration in a temporary data directory, then calls either resolve_locale,
 * which returns an optional locale, or init_from_user_config, which also applies English when
 * nothing usable is found. The locale is shared state, so the fixture saves it on construction and
 * restores it on destruction.
 */
#include "bootstrap/interface_language.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "crypto/encrypted_file.h"
#include "crypto/vault.h"
#include "i18n/messages.h"
#include "support/temp_dir.h"
#include "utils/data_dir.h"

using namespace quillmere;
using quillmere::testing::TempDataDir;

namespace {

class InterfaceLanguage : public ::testing::Test {
 protected:
  InterfaceLanguage() : saved_(i18n::current_locale()) {}
  ~InterfaceLanguage() override { i18n::set_current_locale(saved_); }

  void write_config(const std::string& body) {
    quillmere::testing::write_file(utils::user_config_path(dir_.data()), body);
  }

  TempDataDir dir_;
  std::string saved_;
};

TEST_F(InterfaceLanguage, PreferredLanguageSetsTheLocale) {
  struct Case {
    const char* config;  // nullptr: no user configuration
    const char* locale;
  } cases[] = {
      {R"({"preferred_language":"IT"})", "it"},
      {R"({"preferred_language":"it-CH"})", "it"},
      {R"({"theme":"dark","preferred_language":"fr"})", "fr"},
      {R"({"preferred_language":"pt"})", "en"},
      {R"({"preferred_language":5})", "en"},
      {R"({"other":"de"})", "en"},
      {R"(["preferred_language","de"])", "en"},
      {"{not json", "en"},
      {"", "en"},
      {nullptr, "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "(no file)");
    // Without this the nullptr case would read the file that the case before it left behind.
    std::filesystem::remove(utils::user_config_path(dir_.data()));
    if (c.config) write_config(c.config);
    // "xx" matches no expected value, so an init that leaves the locale untouched fails in the
    // "en" cases too.
    i18n::set_current_locale("xx");
    bootstrap::init_from_user_config();
    EXPECT_EQ(i18n::current_locale(), c.locale);
  }
}

TEST_F(InterfaceLanguage, InvalidUtf8IsReplacedNotRejected) {
  // The byte 0xff never occurs in valid UTF-8. It sits in an unrelated member, so the test shows
  // that damage elsewhere does not cost the user the language, with "de-AT" still giving "de".
  write_config("{\"note\":\"\xff\",\"preferred_language\":\"de-AT\"}");
  EXPECT_EQ(bootstrap::resolve_locale(), "de");
}

TEST_F(InterfaceLanguage, SealedConfigurationIsReadOnlyWhileUnlocked) {
  auto vault = crypto::init_global_vault();
  std::array<uint8_t, crypto::kKeySize> key{};
  key.fill(7);
  vault->unlock(crypto::MasterKey(crypto::KeyView(key)));
  ASSERT_TRUE(crypto::write_encrypted_file(utils::user_config_path(dir_.data()), R"({"preferred_language":"de"})"));
  // Makes sure the file on disk really is sealed, or the next check would pass on plain text.
  ASSERT_TRUE(quillmere::testing::read_file(utils::user_config_path(dir_.data())).starts_with("QMENC1"));
  EXPECT_EQ(bootstrap::resolve_locale(), "de");
  vault->lock();
  EXPECT_EQ(bootstrap::resolve_locale(), std::nullopt) << "a sealed file at a locked boot counts as empty";
}

TEST_F(InterfaceLanguage, NoDataDirectoryGivesEnglish) {
  write_config(R"({"preferred_language":"es"})");
  quillmere::testing::TempDir elsewhere;
  quillmere::testing::ScopedEnv env("QUILLMERE_DATA_DIR", std::nullopt);
  quillmere::testing::ScopedEnv home("HOME", elsewhere.path().string());
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  // EXPECT rather than ASSERT, because a failure must still reach the next line: the working
  // directory has to leave `elsewhere` before that folder is removed.
  EXPECT_EQ(bootstrap::resolve_locale(), std::nullopt);
  std::filesystem::current_path(old);
}

TEST_F(InterfaceLanguage, LogsTheResolvedLocale) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  // Only the message itself is kept, without time or level, and the formatter adds the newline
  // expected below.
  sink->set_pattern("%v");
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  write_config(R"({"preferred_language":"es-MX"})");
  bootstrap::init_from_user_config();
  // The default logger goes back before the assertions, since a failing ASSERT returns from the
  // test at once.
  spdlog::set_default_logger(previous);
  const auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[SPEC_578-P4] backend locale resolved: es\n");
}

}  // namespace
