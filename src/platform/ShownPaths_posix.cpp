#include "platform/ShownPaths.h"

namespace atualizar::platform {

QString withNativePaths(const QString& text) {
    return text; // "/" is the system's own separator
}

} // namespace atualizar::platform
