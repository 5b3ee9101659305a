#include "platform/DriveC.h"

#include <QDir>

namespace atualizar::platform {

// On Windows drive C is itself and the file system already ignores case.
QString driveCRoot() {
    return QStringLiteral("C:/");
}

bool isDriveCPath(const QString& windowsPath) {
    return windowsPath.size() >= 2 && windowsPath[1] == QLatin1Char(':') &&
           windowsPath[0].toLower() == QLatin1Char('c');
}

QString localPath(const QString& windowsPath) {
    return QDir::fromNativeSeparators(windowsPath);
}

} // namespace atualizar::platform
