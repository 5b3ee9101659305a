/*
 * Ends the process through platform calls; the cleanup, if given, must run before exitOrdinarily,
 * which does not return.
 */
#include "update/ProgramEndings.h"

#include "platform/ProcessExit.h"

namespace atualizar::update {

void ProgramEndings::immediate() {
    platform::endImmediately();
}

void ProgramEndings::ordinaryExit() {
    if (m_exitCleanup)
        m_exitCleanup();
    platform::exitOrdinarily();
}

void ProgramEndings::terminateApplication() {
    platform::quitWhenLoopRuns();
}

} // namespace atualizar::update
