#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace atualizar::test {

// What a row of a hostile source may cost the machine, watched while it runs: the largest file
// under a folder (looked at every 10 ms) and how far this process's peak resident memory rose
// above what it held when the watch began (Linux: /proc/self, the peak reset at the start).
class PeakWatch final {
public:
    explicit PeakWatch(QString folder);
    ~PeakWatch();
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    // Ends the watch; the figures below are those up to here.
    void stop();
    qint64 largestFile() const { return m_largestFile; }
    // In bytes; −1 where the system does not tell.
    qint64 memoryRise() const { return m_memoryRise; }

private:
    QString m_folder;
    qint64 m_startRss = -1;
    std::atomic<qint64> m_largestFile{0};
    qint64 m_memoryRise = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
};

} // namespace atualizar::test
