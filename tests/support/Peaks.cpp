#include "support/Peaks.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace atualizar::test {

namespace {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status in bytes; −1 without it.
qint64 statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

qint64 largestFileUnder(const QString& folder) {
    qint64 largest = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        largest = std::max(largest, it.fileInfo().size());
    }
    return largest;
}

} // namespace

PeakWatch::PeakWatch(QString folder) : m_folder(std::move(folder)) {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly) && clear.write("5") == 1)
        m_startRss = statusBytes("VmRSS:");
    m_watcher = std::thread([this] {
        while (!m_stop) {
            m_largestFile = std::max<qint64>(m_largestFile, largestFileUnder(m_folder));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

PeakWatch::~PeakWatch() {
    stop();
}

void PeakWatch::stop() {
    if (!m_watcher.joinable())
        return;
    m_stop = true;
    m_watcher.join();
    m_largestFile = std::max<qint64>(m_largestFile, largestFileUnder(m_folder));
    const qint64 peak = statusBytes("VmHWM:");
    m_memoryRise = m_startRss >= 0 && peak >= 0 ? std::max<qint64>(peak - m_startRss, 0) : -1;
}

} // namespace atualizar::test
