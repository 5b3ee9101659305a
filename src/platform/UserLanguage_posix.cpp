/*
 * Maps only the first UI language of the system locale; later choices are not tried.
 */
#include "platform/UserLanguage.h"

#include <QStringList>

namespace atualizar::platform {

std::optional<std::uint16_t> userUiLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty())
        return std::nullopt;
    return windowsLanguageId(QLocale(languages.first()));
}

} // namespace atualizar::platform
