#include "platform/FlushBehind.h"

#include "platform/FileCopy.h"

namespace atualizar::platform {

FlushBehind::FlushBehind(int handle, qint64 step) : m_handle(handle), m_step(step) {}

FlushBehind::~FlushBehind() {
    stop();
}

void FlushBehind::written(qint64 bytes) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_written = bytes;
        if (m_stopping || bytes - m_asked < m_step)
            return;
        if (!m_thread.joinable()) {
            // A small file never needs the thread: its one flush is finish()'s.
            m_thread = std::thread([this] { flushWhileWritten(); });
            return;
        }
    }
    m_wake.notify_one();
}

void FlushBehind::flushWhileWritten() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stopping || m_written - m_asked >= m_step; });
        if (m_stopping)
            return;
        m_asked = m_written;
        guard.unlock();
        QString reason;
        const bool flushed = flushToDisk(m_handle, &reason);
        guard.lock();
        if (!flushed) {
            m_failure = reason;
            return; // finish() says so; flushing more would not mend it
        }
    }
}

void FlushBehind::stop() noexcept {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool FlushBehind::finish(QString* reason) {
    stop();
    if (!m_failure.isEmpty()) {
        if (reason)
            *reason = m_failure;
        return false;
    }
    return flushToDisk(m_handle, reason);
}

} // namespace atualizar::platform
