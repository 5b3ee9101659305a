#pragma once

// The one way the program waits while the window handles its messages: the run for its
// threads, the retries, the database, the flush of the new updater.

#include "core/Ports.h"

#include <chrono>
#include <future>
#include <thread>

namespace atualizar {

// How often a wait looks up from what it waits for: often enough that Esc or closing the
// window is seen within a moment, seldom enough to cost nothing.
inline constexpr std::chrono::milliseconds kWaitStep{20};

// Waits until `ready(step)` is true, where `ready` itself waits up to `step` for what it waits
// on (a future, a condition, the clock); between two looks `whileWaiting()` runs (the window's
// messages, a cancel) and ends the wait when it returns false. True when ready, false when
// `whileWaiting` ended it; what either raises ends the wait and is raised.
template <typename Ready, typename WhileWaiting> bool waitLooking(Ready ready, WhileWaiting whileWaiting) {
    while (!ready(kWaitStep)) {
        if (!whileWaiting())
            return false;
    }
    return true;
}

// Waits until `done()` is true, the window handling its messages through `pump` (none when
// null) meanwhile.
template <typename Done> void waitPumping(IMessagePump* pump, Done done) {
    waitLooking(
        [&](std::chrono::milliseconds step) {
            if (done())
                return true;
            std::this_thread::sleep_for(step);
            return false;
        },
        [&] {
            if (pump)
                pump->processMessages();
            return true;
        });
}

// Waits for work on another thread, the window handling its messages through `pump` (none when
// null) meanwhile, then gives its result or raises what it raised.
template <typename T> T waitPumping(std::future<T>& work, IMessagePump* pump) {
    waitLooking([&](std::chrono::milliseconds step) { return work.wait_for(step) == std::future_status::ready; },
                [&] {
                    if (pump)
                        pump->processMessages();
                    return true;
                });
    return work.get();
}

} // namespace atualizar
