/*
 * Hands each ending to the platform layer; only the ordinary exit first runs the cleanup, when one
 * is set.
 */
#include "update/ProgramEnd.h"

#include "platform/ProgramEnd.h"

namespace atualizar::update {

void ProgramEnd::immediate() {
    platform::endImmediately();
}

void ProgramEnd::ordinaryExit() {
    if (m_exitCleanup)
        m_exitCleanup();
    platform::exitOrdinarily();
}

void ProgramEnd::terminateApplication() {
    platform::quitWhenLoopRuns();
}

} // namespace atualizar::update
