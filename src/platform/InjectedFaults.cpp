/*
 * Passes fault queries to one process-wide check that can be swapped atomically.
 */
#include "platform/InjectedFaults.h"

#include <atomic>

namespace atualizar::platform {

namespace {

std::atomic<FaultCheck> g_check{nullptr};

} // namespace

void setFaultCheck(FaultCheck check) {
    g_check.store(check);
}

bool faultInjected(Fault fault, const QString& path) {
    // Loaded once, so a concurrent reset to nullptr cannot fall between test and call.
    const FaultCheck check = g_check.load();
    return check && check(fault, path);
}

} // namespace atualizar::platform
