/*
 * Samples the largest file under a folder and this process's resident memory on a background
 * thread, from the constructor until stop() joins it. The peaks functions supply the memory
 * figures and the write bound, and memoryRise() stays at −1 until stop() has worked it out.
 */
#include "support/Peaks.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace atualizar::test {

namespace {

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

PeakWatch::PeakWatch(QString folder, qint64 fileBound) : m_folder(std::move(folder)) {
    m_startMemory = peaks::startMemoryWatch();
    if (fileBound >= 0 && !peaks::beginFileBound(fileBound))
        throw std::runtime_error("PeakWatch: the file size bound could not be set");
    m_watcher = std::thread([this] {
        while (!m_stop) {
            m_largestFile = std::max<qint64>(m_largestFile, largestFileUnder(m_folder));
            m_sampledMemory = std::max<qint64>(m_sampledMemory, peaks::residentMemory());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

PeakWatch::~PeakWatch() {
    stop();
}

void PeakWatch::stop() {
    // A joined thread is no longer joinable, so the destructor's call after an explicit stop()
    // changes nothing.
    if (!m_watcher.joinable())
        return;
    m_stop = true;
    m_watcher.join();
    peaks::endFileBound();
    // One more scan after the join catches what was written since the thread's last look.
    m_largestFile = std::max<qint64>(m_largestFile, largestFileUnder(m_folder));
    const qint64 peak = std::max<qint64>(peaks::peakMemory(), m_sampledMemory);
    // A start of 100 MB and a peak of 130 MB give 30 MB; a peak below the start gives 0.
    m_memoryRise = m_startMemory >= 0 && peak >= 0 ? std::max<qint64>(peak - m_startMemory, 0) : -1;
}

int PeakWatch::writesPastTheBound() const {
    return peaks::refusedWrites();
}

} // namespace atualizar::test
