#pragma once

// Putting a file on the disk while it is still being written.

#include <QString>

#include <functional>
#include <memory>

namespace atualizar::platform {

// Flushes a file that is being written to the disk behind its writer: a thread of its own
// waits for the disk (flushToDisk) each time at least `step` more bytes have been written,
// while the writer goes on. The flush that has to happen before the file may replace
// another then finds only the last bytes to wait for, not the whole file. The disk's own
// pace sets how far behind it runs; the writer never waits for it.
//
// The thread works on a duplicate of the handle, so the caller may close its own at any time
// after stop(). stop() lets the duplicate go at once, unless a flush is under way: that one
// finishes on its own, unwaited, and lets it go then. After a finish() that returned true
// nothing is under way, so once stop() returns no handle of ours is left on the file (a
// program cannot be started from a file still open for writing).
class FlushBehind final {
public:
    static constexpr qint64 kStep = 4 * 1024 * 1024;

    explicit FlushBehind(int handle, qint64 step = kStep);
    ~FlushBehind(); // stop()
    FlushBehind(const FlushBehind&) = delete;
    FlushBehind& operator=(const FlushBehind&) = delete;

    // The file now holds `bytes` bytes; never waits.
    void written(qint64 bytes);
    // Nothing more will be written: flushes what is there now, without waiting (finish()
    // waits for it), so that the wait overlaps whatever the writer does next.
    void askAll();
    // Waits until everything written is on the disk. While it waits, `whileWaiting` (when
    // given) is called every kWaitStep (20 ms); when it returns false the wait is given up.
    // True once all is on the disk; false with the reason in `reason` when a flush failed (now
    // or behind: the file must not be trusted then), false with an empty reason when the wait
    // was given up.
    bool finish(QString* reason, const std::function<bool()>& whileWaiting = {});
    // Stops flushing behind; returns at once (see above for the handle).
    void stop() noexcept;

private:
    // Starts the thread; with the state's lock held.
    void startLocked();

    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace atualizar::platform
