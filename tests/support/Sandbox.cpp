#include "support/Sandbox.h"

#include "platform/DriveC.h"
#include "support/Host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <stdexcept>

namespace atualizar::test {

namespace {

// On Windows drive C is the machine's own (the program maps nothing): the tests run in a
// Wine prefix made for them (scripts/wine-run.sh says so), and each sandbox removes the
// top folders it wrote there when it ends.
bool driveCIsReal() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

} // namespace

Sandbox::Sandbox() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary drive C");
    if (driveCIsReal() && qgetenv("ATUALIZAR_TEST_SCRATCH_DRIVE_C") != "1")
        throw std::runtime_error(
            "the tests write to drive C: run them in a Wine prefix of their own (scripts/wine-run.sh)");
    // The value is copied before qputenv, which may invalidate the pointer from getenv. The flag
    // tells a variable that was set but empty from one that was not set.
    if (const char* prev = std::getenv("ATUALIZAR_DRIVE_C")) {
        m_previous = prev;
        m_hadPrevious = true;
    }
    qputenv("ATUALIZAR_DRIVE_C", QFile::encodeName(m_dir.path()));
}

Sandbox::~Sandbox() {
    for (const QString& top : m_topFolders) {
        // What Wine cannot remove (a Linux link to /proc/self/mem: see unreadableFileAt) the
        // host does, so that the next test finds drive C as it was.
        if (!QDir(top).removeRecursively() && QFileInfo::exists(top))
            runOnHost(QStringLiteral("rm"), {QStringLiteral("-rf"), hostPath(top)}, 15000);
    }
    if (m_hadPrevious)
        qputenv("ATUALIZAR_DRIVE_C", m_previous);
    else
        qunsetenv("ATUALIZAR_DRIVE_C");
}

QString Sandbox::at(const QString& windowsPath) const {
    QString rest = windowsPath;
    const bool onDriveC = platform::isDriveCPath(rest);
    // "C:\App\x.txt" becomes "\App\x.txt" here and "/App/x.txt" after the slashes are turned.
    if (onDriveC)
        rest = rest.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!driveCIsReal() || !onDriveC)
        return QDir::cleanPath(m_dir.path() + QLatin1Char('/') + rest);
    const QString local = QDir::cleanPath(QStringLiteral("C:/") + rest);
    const QString top = QStringLiteral("C:/") + rest.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
    // For "C:/App/x.txt" the folder noted is "C:/App". The bare root is left out, since the
    // destructor would otherwise delete the whole drive. Asking for a path is enough to have its
    // top folder removed at the end.
    if (!m_topFolders.contains(top) && top != QStringLiteral("C:/"))
        m_topFolders.append(top);
    return local;
}

void Sandbox::write(const QString& windowsPath, const QByteArray& bytes) const {
    const QString local = at(windowsPath);
    QDir().mkpath(QFileInfo(local).path());
    QFile f(local);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + local.toStdString());
}

void Sandbox::mkdir(const QString& windowsPath) const {
    QDir().mkpath(at(windowsPath));
}

QByteArray Sandbox::read(const QString& windowsPath) const {
    // A missing file and an empty one both give empty bytes; exists tells them apart.
    QFile f(platform::localPath(windowsPath));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool Sandbox::exists(const QString& windowsPath) const {
    return QFileInfo::exists(platform::localPath(windowsPath));
}

QString fixturesDir() {
    return QStringLiteral(ATUALIZAR_BINARY_DIR "/tests/fixtures");
}

} // namespace atualizar::test
