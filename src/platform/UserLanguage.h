#pragma once

// The user's interface language as Windows numbers it, which chooses among the languages
// of a version resource.

#include <QLocale>

#include <cstdint>
#include <optional>

namespace atualizar::platform {

// The user's interface language as a Windows language ID (primary language in the low 10
// bits, sublanguage above: 0x0416 is Portuguese (Brazil)). On Windows the user's default
// UI language; elsewhere the first UI language of the system locale (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) through windowsLanguageId(); none when that is unknown. Never fails.
std::optional<std::uint16_t> userUiLanguage();

// The Windows language ID of a locale, for the languages a site of ours may use:
// Portuguese, English, Spanish, French, German and Italian. A territory the table does not
// name gives the language's default sublanguage; another language (or "C") gives none.
std::optional<std::uint16_t> windowsLanguageId(const QLocale& locale);

} // namespace atualizar::platform
