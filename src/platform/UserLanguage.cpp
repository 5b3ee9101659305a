/*
 * Maps a locale to a Windows language ID by scanning a fixed table from the top, the first
 * matching row deciding.
 */
#include "platform/UserLanguage.h"

#include <array>

namespace atualizar::platform {

namespace {

struct LanguageRow {
    QLocale::Language language;
    QLocale::Territory territory; // AnyTerritory: the language's default
    std::uint16_t id;
};

// Windows language IDs: primary language | sublanguage << 10.
constexpr std::array<LanguageRow, 12> kLanguages{{
    {QLocale::Portuguese, QLocale::Portugal, 0x0816},
    {QLocale::Portuguese, QLocale::AnyTerritory, 0x0416}, // Brazil
    {QLocale::English, QLocale::UnitedKingdom, 0x0809},
    {QLocale::English, QLocale::Australia, 0x0C09},
    {QLocale::English, QLocale::Canada, 0x1009},
    {QLocale::English, QLocale::AnyTerritory, 0x0409}, // United States
    {QLocale::Spanish, QLocale::Mexico, 0x080A},
    {QLocale::Spanish, QLocale::Argentina, 0x2C0A},
    {QLocale::Spanish, QLocale::AnyTerritory, 0x0C0A}, // Spain
    {QLocale::French, QLocale::AnyTerritory, 0x040C},
    {QLocale::German, QLocale::AnyTerritory, 0x0407},
    {QLocale::Italian, QLocale::AnyTerritory, 0x0410},
}};

} // namespace

std::optional<std::uint16_t> windowsLanguageId(const QLocale& locale) {
    // Order matters: an AnyTerritory row matches every territory of its language, so rows naming a
    // territory must stand before it or they are never reached. Portuguese of Portugal stops at
    // 0x0816; Portuguese of Angola passes that row and gets 0x0416.
    for (const LanguageRow& row : kLanguages) {
        if (row.language == locale.language() &&
            (row.territory == QLocale::AnyTerritory || row.territory == locale.territory()))
            return row.id;
    }
    return std::nullopt;
}

} // namespace atualizar::platform
