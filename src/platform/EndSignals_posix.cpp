/*
 * Turns termination signals into ordinary calls through a pipe. onEndSignal writes the signal's
 * number to one end, and a QSocketNotifier on the other wakes the event loop, which calls
 * onRequest. The handler has no object to work on, so it uses globals; g_writeEnd also marks that
 * an object exists.
 */
#include "platform/EndSignals.h"

#include "core/Error.h"
#include "platform/SystemError.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace atualizar::platform {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop: the handler only writes the signal's
// number, which is safe in a signal handler.
int g_writeEnd = -1;
volatile std::sig_atomic_t g_pending[NSIG] = {};

extern "C" void onEndSignal(int signal) {
    if (signal > 0 && signal < NSIG) {
        // The mark is kept per signal and cleared only by the constructor: a second SIGINT exits
        // with 130, while SIGINT followed by SIGTERM delivers both.
        if (g_pending[signal])
            _exit(128 + signal); // asked again before the first request ended the program
        g_pending[signal] = 1;
    }
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t ignored = write(g_writeEnd, &number, 1);
    errno = saved;
}

} // namespace

struct EndSignals::State {
    int fds[2] = {-1, -1};
    std::array<struct sigaction, kSignals.size()> previous{};
    std::unique_ptr<QSocketNotifier> notifier;
};

EndSignals::EndSignals(std::function<void(int signal)> onRequest) : m_state(std::make_unique<State>()) {
    if (g_writeEnd >= 0)
        throw Error(QStringLiteral("Os sinais de término já são tratados por outro objeto."));
    // O_NONBLOCK keeps the handler from stalling on a full pipe and lets the read loop stop once
    // the pipe is empty.
    if (pipe2(m_state->fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(QStringLiteral("Não foi possível preparar o tratamento dos sinais de término: ") +
                    describeSystemError(errno));
    // Set before any handler is installed, since a signal may arrive immediately afterwards.
    g_writeEnd = m_state->fds[1];
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        g_pending[kSignals[i]] = 0;
        struct sigaction action {};
        action.sa_handler = &onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, &m_state->previous[i]);
    }
    m_state->notifier = std::make_unique<QSocketNotifier>(m_state->fds[0], QSocketNotifier::Read);
    connect(m_state->notifier.get(), &QSocketNotifier::activated, this, [this, onRequest = std::move(onRequest)] {
        unsigned char number = 0;
        while (read(m_state->fds[0], &number, 1) == 1)
            onRequest(number);
    });
}

EndSignals::~EndSignals() {
    // The previous handlers return before the pipe closes, so onEndSignal cannot write to a closed
    // descriptor.
    m_state->notifier.reset();
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &m_state->previous[i], nullptr);
    g_writeEnd = -1;
    close(m_state->fds[0]);
    close(m_state->fds[1]);
}

} // namespace atualizar::platform
