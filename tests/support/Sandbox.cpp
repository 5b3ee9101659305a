#include "support/Sandbox.h"

#include "platform/DriveC.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <stdexcept>

namespace atualizar::test {

Sandbox::Sandbox() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary drive C");
    if (const char* prev = std::getenv("ATUALIZAR_DRIVE_C")) {
        m_previous = prev;
        m_hadPrevious = true;
    }
    qputenv("ATUALIZAR_DRIVE_C", QFile::encodeName(m_dir.path()));
}

Sandbox::~Sandbox() {
    if (m_hadPrevious)
        qputenv("ATUALIZAR_DRIVE_C", m_previous);
    else
        qunsetenv("ATUALIZAR_DRIVE_C");
}

QString Sandbox::at(const QString& windowsPath) const {
    QString rest = windowsPath;
    if (platform::isDriveCPath(rest))
        rest = rest.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(m_dir.path() + QLatin1Char('/') + rest);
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
