#include "platform/LogFile.h"

#include "platform/FileCopy.h"
#include "platform/ShownPaths.h"
#include "platform/StandardOutput.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace atualizar::diagnostics {

LogFile::LogFile(QString localPath, qint64 rotateAtBytes, int filesKept)
    : m_path(std::move(localPath)), m_rotateAt(rotateAtBytes), m_filesKept(std::max(filesKept, 1)) {}

void LogFile::rotate() {
    // The oldest goes; each other file moves one place up; the current file becomes ".1".
    // Removing and renaming act on the names themselves: a link at either name is never
    // followed (QFile::rename would copy through one when renaming fails). A link planted at
    // one of these names is removed rather than moved up, where a reader of the old logs
    // would follow it.
    const auto name = [this](int n) { return n == 0 ? m_path : m_path + QLatin1Char('.') + QString::number(n); };
    QFile::remove(name(m_filesKept - 1));
    for (int n = m_filesKept - 2; n >= 0; --n) {
        if (QFileInfo(name(n)).isSymLink())
            QFile::remove(name(n));
        else
            platform::replaceFile(name(n), name(n + 1), nullptr);
    }
}

QString LogFile::timestamp() {
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    const std::lock_guard lock(m_mutex);
    if (utcMs / 60000 != m_offsetMinute) {
        m_offsetMinute = utcMs / 60000;
        m_offsetS = QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
    }
    return QDateTime::fromMSecsSinceEpoch(utcMs + m_offsetS * qint64{1000}, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

bool LogFile::openCurrent() {
    m_file.close();
    m_size = -1;
    QString refusal;
    if (!platform::openOwnFile(m_path, m_file, &refusal) && !replaceWithNewFile(refusal))
        return false;
    m_size = m_file.size();
    return true;
}

bool LogFile::replaceWithNewFile(const QString& refusal) {
    const QFileInfo there(m_path);
    const bool occupied = there.exists() || there.isSymLink();
    // Made under a name of its own, then given the log's name in one step: the rename
    // replaces whatever is at the name (a link included), never what a link there names.
    QString error;
    const QString fresh = platform::createNewFile(m_path + QStringLiteral(".novo-"), m_file, &error);
    if (!fresh.isEmpty()) {
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                              QFileDevice::ReadOther);
        if (platform::replaceFile(fresh, m_path, &error))
            return true;
        m_file.close();
        QFile::remove(fresh);
    }
    giveUp(occupied ? QStringLiteral("o que está no lugar dele não serve (%1) e não pôde ser substituído: %2")
                          .arg(refusal, error)
                    : error);
    return false;
}

void LogFile::giveUp(const QString& reason) {
    m_file.close();
    m_size = -1;
    m_givenUp = true;
    if (m_noted)
        return;
    m_noted = true;
    // UTF-8 as every text the programs write (UTF-16 to a Windows console): the local code
    // page would turn each accent into another letter on a pipe read as UTF-8.
    const QByteArray note = platform::withNativePaths(
                                QStringLiteral("Atualizar_TESSAVIN: o log de diagnóstico \"%1\" não será gravado: %2\n")
                                    .arg(m_path, reason))
                                .toUtf8();
    platform::writeText(stderr, note);
}

bool LogFile::append(const QString& step, const QString& text) {
    QString body = platform::withNativePaths(text);
    body.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    body.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    body.replace(QLatin1Char('\r'), QStringLiteral(" | "));
    const QByteArray line =
        (timestamp() + QStringLiteral(" [") + step + QStringLiteral("] ") + body + QLatin1Char('\n')).toUtf8();
    const std::lock_guard lock(m_mutex);
    // Each try of a log that does not work costs the run time (a name the system refuses, a
    // disk that does not answer): one per run is enough.
    if (m_givenUp)
        return false;
    const QFileInfo current(m_path);
    if ((!m_file.isOpen() || current.isSymLink() || !current.exists() || current.size() != m_size) && !openCurrent())
        return false;
    if (m_size > 0 && m_size + line.size() > m_rotateAt) {
        m_file.close(); // the file is renamed while nothing holds it
        rotate();
        if (!openCurrent())
            return false;
    }
    if (m_file.write(line) != line.size()) {
        giveUp(m_file.errorString()); // a full disk, say: the next run looks at the file afresh
        return false;
    }
    m_size += line.size();
    m_noted = false;
    return true;
}

void LogFile::tryAgain() {
    const std::lock_guard lock(m_mutex);
    m_givenUp = false;
}

} // namespace atualizar::diagnostics
