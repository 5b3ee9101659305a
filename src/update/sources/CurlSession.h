#pragma once

// The one curl engine under the sources: the handles, the loop that drives a transfer, the
// flags that stop it, the guard around an operation and the rule of who pumps the window.

#include "core/Ports.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace atualizar::update {

// One connection of a source over libcurl: an easy handle that carries one operation at a
// time, driven by a multi handle that keeps the connection between operations (cleaning the
// multi handle up closes it: QUIT on FTP). The source sets its options and callbacks; the
// session owns the handles and runs the transfer.
//
// Who pumps the window: only the thread that made the session (the window's). An operation
// run on another thread (a mirror's version file fetched beside the FTP server's, the second
// FTP login) never calls the pump: the thread that waits for it there handles the messages.
class CurlSession final {
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // The easy handle, made with its multi handle on first use; null when memory is short.
    void* easy();
    // Drops both handles (the multi handle first) and with them the connection.
    void close();
    // True while the easy handle still holds a live connection.
    bool alive() const;

    // While an operation waits, the window handles its messages through `pump` every 100 ms
    // or so (on the session's own thread only). Null: the operation just waits.
    void setPump(IMessagePump* pump) { m_pump = pump; }
    bool onHomeThread() const { return std::this_thread::get_id() == m_home; }
    // Lets the window handle its messages when the last time is kPumpInterval ago or more.
    // What the pump raises is raised.
    void pumpIfDue();

    // Thread-safe and final: the operation under way stops, and so does every later one.
    void abort() { m_abortRequested = true; }
    bool aborted() const { return m_abortRequested; }
    // Thread-safe: the operation under way, and any that starts until clearInterrupt(), stops.
    void interrupt() { m_interruptRequested = true; }
    void clearInterrupt() { m_interruptRequested = false; }
    bool interrupted() const { return m_interruptRequested; }
    // True once the operation under way must stop: abort, interrupt, or a close asked from
    // one of its handlers.
    bool stopping() const { return m_abortRequested || m_interruptRequested || m_stopRequested; }

    // Why an operation may not start now: another is under way (one started from inside a
    // handler of a transfer), an abort, an interrupt. Empty when it may.
    QString refusal() const;
    // The operation under way begins (once refusal() is empty) and ends; leave() is true when
    // a close was asked from a handler meanwhile: the source then closes.
    void enter();
    bool leave();
    bool inOperation() const { return m_inOperation; }
    // From inside a handler of the operation under way: stop it, and close once it is over.
    // False when no operation is under way (the caller closes at once).
    bool closeAfterOperation();

    // How the transfer of the easy handle ended: curl's code, and whether it was cut short from
    // here (a stop, `watch`, or what the pump raised, which is kept in `error`).
    struct Outcome {
        int code = 0;
        bool cutShort = false;
        std::exception_ptr error;
    };
    // Runs the easy handle's transfer to its end. After each step of curl, unless the session is
    // stopping, `watch()` tells whether the transfer must end now (its own time-outs); between
    // steps the window's messages are handled, and curl is waited on for at most kPollMs
    // (kIdlePollMs when it has no socket to wait on: curl 7.88 sets up a passive FTP data
    // connection without a timer). The easy handle stays in the multi handle: detach() takes it
    // out once the source has read what it needs of it.
    Outcome perform(const std::function<bool()>& watch);
    void detach();

    // Longest wait for curl between two looks at the flags, the window and the time-outs: curl
    // wakes up sooner for its sockets and its own timers, so that many sources waiting at once
    // (the benchmark's hundreds) cost no processor time while they wait.
    static constexpr int kPollMs = 100;
    static constexpr int kIdlePollMs = 1;
    static constexpr std::chrono::milliseconds kPumpInterval{100};

private:
    struct EasyDeleter {
        void operator()(void* handle) const;
    };
    struct MultiDeleter {
        void operator()(void* handle) const;
    };

    std::thread::id m_home = std::this_thread::get_id();
    IMessagePump* m_pump = nullptr;
    std::chrono::steady_clock::time_point m_lastPump;
    // The multi handle goes first.
    std::unique_ptr<void, EasyDeleter> m_easy;
    std::unique_ptr<void, MultiDeleter> m_multi;
    bool m_inOperation = false;
    bool m_closePending = false;
    bool m_stopRequested = false;                  // by a close from a handler: this operation only
    std::atomic<bool> m_abortRequested{false};     // by abort: for good
    std::atomic<bool> m_interruptRequested{false}; // by interrupt: until clearInterrupt
};

} // namespace atualizar::update
