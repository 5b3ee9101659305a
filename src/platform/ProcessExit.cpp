#include "platform/ProcessExit.h"

#include <QCoreApplication>

#include <cstdlib>

namespace atualizar::platform {

void endImmediately() {
    std::_Exit(0);
}

void exitOrdinarily() {
    std::exit(0);
}

void quitWhenLoopRuns() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // exit(), not quit(): quit() would first try to close every window.
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace atualizar::platform
