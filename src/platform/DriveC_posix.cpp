/*
 * Maps Windows-style drive C paths onto a POSIX folder tree. localPath drops the drive, splits the
 * rest and walks down from driveCRoot, asking matchComponent at each step for the spelling on
 * disk. Nothing is cached, so the result depends on the environment and on the entries that exist
 * at the time of the call.
 */
#include "platform/DriveC.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>

namespace atualizar::platform {

namespace {

QString envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// The entry of `dir` that matches `name`: the exact spelling when it exists, else the
// first (in name order) that matches without regard to case, else `name` itself.
QString matchComponent(const QString& dir, const QString& name) {
    QDir d(dir);
    // Below a missing folder nothing can match, so the remaining components keep the caller's
    // spelling.
    if (!d.exists())
        return name;
    if (QFileInfo::exists(d.filePath(name)))
        return name;
    const QStringList entries =
        d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return name;
}

} // namespace

QString driveCRoot() {
    const QString explicitRoot = envText("ATUALIZAR_DRIVE_C");
    if (!explicitRoot.isEmpty())
        return QDir::cleanPath(explicitRoot);
    const QString prefix = envText("WINEPREFIX");
    // A variable that is set but empty counts as unset.
    if (!prefix.isEmpty())
        return QDir::cleanPath(prefix + "/drive_c");
    return QDir::cleanPath(envText("HOME") + "/.wine/drive_c");
}

bool isDriveCPath(const QString& windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != QLatin1Char(':'))
        return false;
    if (windowsPath[0].toLower() != QLatin1Char('c'))
        return false;
    // "c:temp" has no separator after the colon, so it is not treated as a drive C path and
    // localPath only changes its separators.
    return windowsPath.size() == 2 || windowsPath[2] == QLatin1Char('\\') || windowsPath[2] == QLatin1Char('/');
}

QString localPath(const QString& windowsPath) {
    QString rest = windowsPath;
    QString current;
    if (isDriveCPath(windowsPath)) {
        current = driveCRoot();
        rest = windowsPath.mid(2);
    } else {
        rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return rest;
    }
    const QStringList parts = rest.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("."))
            continue;
        // Removes the last component by text: "c:\a\..\..\b" goes to a, back to the root, stays
        // there, then ends at b under the root.
        if (part == QLatin1String("..")) {
            // Never climb above drive C.
            if (current != driveCRoot())
                current = QFileInfo(current).path();
            continue;
        }
        current += QLatin1Char('/') + matchComponent(current, part);
    }
    return current;
}

} // namespace atualizar::platform
