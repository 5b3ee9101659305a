#include "core/Log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <mutex>

namespace atualizar::diagnostics {

namespace {

std::mutex g_mutex;
LogFile* g_log = nullptr;
QStringList g_secrets;

QString maskedLocked(QString text) {
    for (const QString& secret : g_secrets)
        text.replace(secret, QStringLiteral("****"));
    return text;
}

} // namespace

LogFile::LogFile(QString localPath, qint64 rotateAtBytes, int filesKept)
    : m_path(std::move(localPath)), m_rotateAt(rotateAtBytes), m_filesKept(std::max(filesKept, 1)) {}

void LogFile::rotate() {
    // The oldest goes; each other file moves one place up; the current file becomes ".1".
    const auto name = [this](int n) { return n == 0 ? m_path : m_path + QLatin1Char('.') + QString::number(n); };
    QFile::remove(name(m_filesKept - 1));
    for (int n = m_filesKept - 2; n >= 0; --n)
        QFile::rename(name(n), name(n + 1));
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
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        m_size = -1;
        return false;
    }
    m_size = m_file.size();
    return true;
}

bool LogFile::append(const QString& step, const QString& text) {
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral(" | "));
    body.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    body.replace(QLatin1Char('\r'), QStringLiteral(" | "));
    const QByteArray line =
        (timestamp() + QStringLiteral(" [") + step + QStringLiteral("] ") + body + QLatin1Char('\n')).toUtf8();
    const std::lock_guard lock(m_mutex);
    const QFileInfo current(m_path);
    if ((!m_file.isOpen() || !current.exists() || current.size() != m_size) && !openCurrent())
        return false;
    if (m_size > 0 && m_size + line.size() > m_rotateAt) {
        m_file.close(); // the file is renamed while nothing holds it
        rotate();
        if (!openCurrent())
            return false;
    }
    if (m_file.write(line) != line.size()) {
        m_file.close(); // a short write: the next line looks at the file afresh
        m_size = -1;
        return false;
    }
    m_size += line.size();
    return true;
}

void install(LogFile* log) {
    const std::lock_guard lock(g_mutex);
    g_log = log;
}

bool write(const QString& step, const QString& text) {
    try {
        const std::lock_guard lock(g_mutex);
        return g_log && g_log->append(step, maskedLocked(text));
    } catch (...) {
        return false; // the log never stops the program
    }
}

void addSecret(const QString& secret) {
    if (secret.size() < 3)
        return;
    const std::lock_guard lock(g_mutex);
    if (!g_secrets.contains(secret))
        g_secrets.append(secret);
}

QString masked(QString text) {
    const std::lock_guard lock(g_mutex);
    return maskedLocked(std::move(text));
}

} // namespace atualizar::diagnostics
