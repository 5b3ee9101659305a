#pragma once

// The requests of the system or of a terminal to end the program (SIGTERM, SIGINT, SIGHUP),
// delivered to the event loop as a call, not acted on inside the signal handler.

#include <QObject>

#include <functional>
#include <memory>

namespace atualizar::platform {

// While an object of this class lives, each such request calls `onRequest` with the signal's
// number on the thread that created the object, from its event loop; a second request of the
// same kind while the first has not ended the program ends it at once (exit status 128 +
// the signal's number). The handlers that were there before come back when the object goes.
// Handlers installed after it (a library's) take the signals over; create it after them.
// Throws atualizar::Error when the handlers cannot be installed. Only one object at a time.
class EndSignals final : public QObject {
public:
    explicit EndSignals(std::function<void(int signal)> onRequest);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace atualizar::platform
