#include "platform/EndSignals.h"

#include "core/Error.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <utility>

namespace atualizar::platform {

// Windows asks a program to end in two ways: the session ending (WM_QUERYENDSESSION, then
// WM_ENDSESSION to every top-level window) and, for a program with a console, its control
// events (Ctrl+C, Ctrl+Break, the console closed, log-off, shut-down). Both are turned into
// the same call a POSIX signal gives, with the number of the signal that means the same
// there: 2 for Ctrl+C and Ctrl+Break, 1 for a closed console, 15 for the session's end.
namespace {

constexpr int kInterrupt = 2;
constexpr int kHangUp = 1;
constexpr int kTerminate = 15;

std::atomic<EndSignals*> g_owner{nullptr};
std::atomic<int> g_pending{0}; // the request on its way to the event loop, 0 when none
HANDLE g_handled = nullptr;    // set once the event loop has acted on a console request
std::function<void(int)> g_onRequest;

// On the event loop's thread: acts on the request a console event left.
void deliverPending() {
    const int signal = g_pending.load();
    if (signal == 0 || !g_onRequest)
        return;
    g_onRequest(signal);
    if (g_handled)
        ::SetEvent(g_handled);
}

class SessionEndFilter final : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFilter(std::function<void(int)> onRequest) : m_onRequest(std::move(onRequest)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            *result = TRUE; // the program may end: the request below closes it in order
            return true;
        }
        if (msg->message == WM_ENDSESSION && msg->wParam) {
            // The system ends the process once every window has answered: the close runs
            // now, inside this message, not later from the event loop. Once for all windows.
            if (!m_acted) {
                m_acted = true;
                m_onRequest(kTerminate);
            }
            *result = 0;
            return true;
        }
        return false;
    }

private:
    std::function<void(int)> m_onRequest;
    bool m_acted = false;
};

// Runs on a thread of the system's: the request goes to the event loop; a second one while
// the first has not ended the program ends it at once. For the console's close, log-off and
// shut-down the system ends the process when this returns, so it waits a little for the close.
BOOL WINAPI onConsoleEvent(DWORD event) {
    int signal = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        signal = kInterrupt;
        break;
    case CTRL_CLOSE_EVENT:
        signal = kHangUp;
        break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        signal = kTerminate;
        break;
    default:
        return FALSE;
    }
    EndSignals* owner = g_owner.load();
    if (!owner)
        return FALSE;
    int none = 0;
    if (!g_pending.compare_exchange_strong(none, signal))
        std::_Exit(128 + signal);
    QMetaObject::invokeMethod(owner, &deliverPending, Qt::QueuedConnection);
    if (signal != kInterrupt && g_handled)
        ::WaitForSingleObject(g_handled, 4000);
    return TRUE;
}

} // namespace

struct EndSignals::State {
    std::unique_ptr<SessionEndFilter> filter;
};

EndSignals::EndSignals(std::function<void(int signal)> onRequest) : m_state(std::make_unique<State>()) {
    EndSignals* none = nullptr;
    if (!g_owner.compare_exchange_strong(none, this))
        throw Error(QStringLiteral("Os sinais de término já são tratados por outro objeto."));
    g_onRequest = std::move(onRequest);
    g_pending = 0;
    g_handled = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_state->filter = std::make_unique<SessionEndFilter>(g_onRequest);
    if (auto* app = QCoreApplication::instance())
        app->installNativeEventFilter(m_state->filter.get());
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

EndSignals::~EndSignals() {
    ::SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    if (auto* app = QCoreApplication::instance())
        app->removeNativeEventFilter(m_state->filter.get());
    g_owner = nullptr;
    g_onRequest = nullptr;
    if (g_handled)
        ::CloseHandle(std::exchange(g_handled, nullptr));
}

} // namespace atualizar::platform
