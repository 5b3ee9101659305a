#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace atualizar::test {

// What a row of a hostile source may cost the machine, watched while it runs: the largest file
// under a folder (looked at every 10 ms), how far this process's peak resident memory rose
// above what it held when the watch began (on Linux the kernel's own peak, reset at the start;
// on Windows the working set looked at every 10 ms), and, with a bound, the size no file of the
// process may pass meanwhile: on POSIX the system refuses a write past it (RLIMIT_FSIZE), so an
// unbounded download cannot fill the test machine's disk, and the refusals are counted.
class PeakWatch final {
public:
    explicit PeakWatch(QString folder, qint64 fileBound = -1);
    ~PeakWatch();
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    // Ends the watch (and the bound); the figures below are those up to here.
    void stop();
    qint64 largestFile() const { return m_largestFile; }
    // In bytes; −1 where the system does not tell.
    qint64 memoryRise() const { return m_memoryRise; }
    // Writes the system refused for passing the bound.
    int writesPastTheBound() const;

private:
    QString m_folder;
    qint64 m_startMemory = -1;
    std::atomic<qint64> m_largestFile{0};
    std::atomic<qint64> m_sampledMemory{-1};
    qint64 m_memoryRise = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
};

// What the system layer of the watch does on each system (Peaks_posix.cpp, Peaks_win.cpp).
namespace peaks {
// Forgets the peak so far, where the system keeps one; the resident memory now (−1: unknown).
qint64 startMemoryWatch();
// The resident memory now; −1 when unknown.
qint64 residentMemory();
// The system's own peak since startMemoryWatch(); −1 where it keeps none.
qint64 peakMemory();
// Refuses writes past `bytes` to any file of the process until endFileBound(); false when that
// fails. True and nothing set where the system has no such bound (Windows): the largest file
// looked at stands in for it there.
bool beginFileBound(qint64 bytes);
void endFileBound();
int refusedWrites();
} // namespace peaks

} // namespace atualizar::test
