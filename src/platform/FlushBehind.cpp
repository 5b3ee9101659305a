#include "platform/FlushBehind.h"

#include "core/Waiting.h"
#include "platform/FileCopy.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace atualizar::platform {

struct FlushBehind::State {
    explicit State(int handle, qint64 step) : handle(duplicateHandle(handle)), step(step) {}
    ~State() { letGo(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The thread's work: a flush each time a step's worth was written, or when finish() asks
    // for everything; until stopped or a flush fails.
    static void flushWhileWritten(const std::shared_ptr<State>& state);

    // Closes the duplicate; with the lock held (or from the destructor).
    void letGo() {
        if (handle >= 0)
            closeHandle(handle);
        handle = -1;
    }

    int handle; // ours, -1 when it could not be duplicated or was let go
    const qint64 step;
    std::mutex lock;
    std::condition_variable wake; // the thread: more was written, all is asked for, stop
    std::condition_variable done; // finish(): a flush ended
    qint64 written = 0;
    qint64 asked = 0;    // bytes the last flush started with
    qint64 flushed = -1; // bytes known to be on the disk (-1: none yet, not even an empty file)
    bool allAsked = false;
    bool stopping = false;
    bool started = false;
    bool flushing = false; // the thread is in a flush, the lock released
    QString failure;       // the first flush that failed
};

void FlushBehind::State::flushWhileWritten(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        state->wake.wait(guard, [&] {
            return state->stopping || (state->allAsked && state->flushed < state->written) ||
                   state->written - state->asked >= state->step;
        });
        if (state->stopping) {
            state->letGo();
            return;
        }
        const qint64 target = state->written;
        state->asked = target;
        state->flushing = true;
        const int handle = state->handle;
        guard.unlock();
        QString reason;
        const bool flushed = handle >= 0 && flushToDisk(handle, &reason);
        guard.lock();
        state->flushing = false;
        if (state->stopping) {
            state->letGo();
            return;
        }
        if (!flushed) {
            state->failure = reason.isEmpty() ? QStringLiteral("o arquivo não pôde ser gravado no disco") : reason;
            state->done.notify_all();
            return; // finish() says so; flushing more would not mend it
        }
        state->flushed = target;
        state->done.notify_all();
    }
}

FlushBehind::FlushBehind(int handle, qint64 step) : m_state(std::make_shared<State>(handle, step)) {}

FlushBehind::~FlushBehind() {
    stop();
}

void FlushBehind::startLocked() {
    m_state->started = true;
    std::thread(State::flushWhileWritten, m_state).detach();
}

void FlushBehind::written(qint64 bytes) {
    {
        const std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->written = bytes;
        if (m_state->stopping || bytes - m_state->asked < m_state->step)
            return;
        if (!m_state->started) {
            // A small file never needs the thread before finish().
            startLocked();
            return;
        }
    }
    m_state->wake.notify_one();
}

void FlushBehind::askAll() {
    {
        const std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->stopping)
            return;
        m_state->allAsked = true;
        if (!m_state->started) {
            startLocked();
            return;
        }
    }
    m_state->wake.notify_one();
}

void FlushBehind::stop() noexcept {
    {
        const std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stopping = true;
        if (!m_state->flushing)
            m_state->letGo();
    }
    m_state->wake.notify_one();
}

bool FlushBehind::finish(QString* reason, const std::function<bool()>& whileWaiting) {
    askAll();
    std::unique_lock<std::mutex> guard(m_state->lock);
    if (!m_state->stopping) {
        const auto over = [&] { return !m_state->failure.isEmpty() || m_state->flushed >= m_state->written; };
        const bool ready = waitLooking(
            [&](std::chrono::milliseconds step) {
                if (over())
                    return true;
                m_state->done.wait_for(guard, step);
                return over();
            },
            [&] {
                if (!whileWaiting)
                    return true;
                guard.unlock();
                const bool goOn = whileWaiting();
                guard.lock();
                return goOn;
            });
        if (!ready) {
            if (reason)
                reason->clear();
            return false;
        }
    }
    const bool whole = m_state->failure.isEmpty() && m_state->flushed >= m_state->written;
    if (!whole && reason)
        *reason =
            m_state->failure.isEmpty() ? QStringLiteral("a gravação no disco foi interrompida") : m_state->failure;
    return whole;
}

} // namespace atualizar::platform
