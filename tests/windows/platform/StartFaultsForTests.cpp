#include "StartFaultsForTests.h"

#include <atomic>

namespace atualizar {

namespace {

std::atomic<unsigned long> nextDirect{0};
std::atomic<unsigned long> nextThroughShell{0};

std::atomic<unsigned long>& next(platform::StartCall call) {
    return call == platform::StartCall::Direct ? nextDirect : nextThroughShell;
}

} // namespace

void test::injectNextStartFailure(platform::StartCall call, unsigned long code) {
    next(call) = code;
}

void test::clearStartFailures() {
    nextDirect = 0;
    nextThroughShell = 0;
}

// Takes the place of the programs' StartFaults_win.cpp in this test program.
unsigned long platform::injectedStartFailure(StartCall call) {
    return next(call).exchange(0);
}

} // namespace atualizar
