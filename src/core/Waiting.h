#pragma once

// The one way the program waits while the window handles its messages.

#include "core/Ports.h"

#include <chrono>
#include <future>
#include <thread>

namespace atualizar {

// How often a wait lets the window handle its messages: often enough that Esc or closing the
// window is seen within a moment, seldom enough to cost nothing.
inline constexpr std::chrono::milliseconds kPumpStep{20};

// Waits until `done()` is true, letting the window handle its messages through `pump` (none when
// null) every `step` meanwhile. `done` is asked first, then after each step; what it or the pump
// raises ends the wait.
template <typename Done> void waitPumping(IMessagePump* pump, Done done, std::chrono::milliseconds step = kPumpStep) {
    while (!done()) {
        if (pump)
            pump->processMessages();
        std::this_thread::sleep_for(step);
    }
}

// Waits for work on another thread as waitPumping does, then gives its result or raises what it
// raised.
template <typename T> T waitPumping(std::future<T>& work, IMessagePump* pump) {
    while (work.wait_for(kPumpStep) != std::future_status::ready) {
        if (pump)
            pump->processMessages();
    }
    return work.get();
}

} // namespace atualizar
