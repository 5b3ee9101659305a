#include "platform/EndSignals.h"

namespace atualizar::platform {

// On Windows a request to end reaches a windowed program as a close of its windows
// (WM_CLOSE, WM_ENDSESSION), which the window already handles: nothing to install.
struct EndSignals::State {};

EndSignals::EndSignals(std::function<void(int signal)>) : m_state(std::make_unique<State>()) {}

EndSignals::~EndSignals() = default;

} // namespace atualizar::platform
