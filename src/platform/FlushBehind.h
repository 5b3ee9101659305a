#pragma once

// Putting a file on the disk while it is still being written.

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace atualizar::platform {

// Flushes a file that is being written to the disk behind its writer: a thread of its own
// waits for the disk (flushToDisk) each time at least `step` more bytes have been written,
// while the writer goes on. The flush that has to happen before the file may replace
// another then finds only the last bytes to wait for, not the whole file. The disk's own
// pace sets how far behind it runs; the writer never waits for it.
//
// The handle stays open and owned by the caller until stop() or finish() has returned (the
// destructor stops too).
class FlushBehind final {
public:
    static constexpr qint64 kStep = 4 * 1024 * 1024;

    explicit FlushBehind(int handle, qint64 step = kStep);
    ~FlushBehind();
    FlushBehind(const FlushBehind&) = delete;
    FlushBehind& operator=(const FlushBehind&) = delete;

    // The file now holds `bytes` bytes; never waits.
    void written(qint64 bytes);
    // Stops flushing behind (a flush under way is waited for) and waits until everything
    // written is on the disk. False with the reason in `reason` when a flush failed, now or
    // behind; the file must not be trusted then.
    bool finish(QString* reason);
    // Stops flushing behind, waiting for a flush under way; nothing more is flushed.
    void stop() noexcept;

private:
    void flushWhileWritten();

    const int m_handle;
    const qint64 m_step;
    std::mutex m_lock;
    std::condition_variable m_wake;
    qint64 m_written = 0;
    qint64 m_asked = 0; // bytes the last flush behind started with
    bool m_stopping = false;
    QString m_failure;    // the first flush that failed
    std::thread m_thread; // started when there is a step's worth to flush
};

} // namespace atualizar::platform
