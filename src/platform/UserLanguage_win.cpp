/*
 * Takes the ID straight from Windows, without the locale table.
 */
#include "platform/UserLanguage.h"

#include <windows.h>

namespace atualizar::platform {

std::optional<std::uint16_t> userUiLanguage() {
    return GetUserDefaultUILanguage();
}

} // namespace atualizar::platform
