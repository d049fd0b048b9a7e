// The message catalogue: user-facing error texts by key, in the locales en, fr, it, de and es,
// and the process-wide current locale they are translated into.
//
// Lookup falls back from a locale to its parents (de-AT -> de) and finally to "en"; a key that no
// locale holds is shown as the key itself. Texts carry placeholders "%{name}" that
// translate_message fills from its arguments. Nothing here fails.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere::i18n {

// The locales of the catalogue, each with the same keys.
inline constexpr std::string_view kCatalogueLocales[] = {"en", "fr", "it", "de", "es"};
// Supported interface languages in their order of matching.
inline constexpr std::string_view kSupportedLanguages[] = {"en", "fr", "es", "de", "it"};

// The text of `key` in `locale`, its parents, or "en"; nothing when no locale of that chain has it.
std::optional<std::string> try_translate(std::string_view locale, std::string_view key);

// The text of `key` in the current locale (the key itself when unknown) with each "%{name}"
// replaced by the value given for that name. Values are inserted as given and never re-scanned.
std::string translate_message(std::string_view key,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> args = {});

// The process-wide current locale; "en" until set. Safe to read and set from any thread.
std::string current_locale();
void set_current_locale(std::string code);

// The first supported language L for which the lower-cased code is L or starts with "L-".
std::optional<std::string> supported_or_default(std::string_view code);
// supported_or_default(code), or "en".
std::string coerce_supported_language(std::string_view code);

}  // namespace quillmere::i18n
