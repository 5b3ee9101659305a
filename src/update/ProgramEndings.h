#pragma once

// The three endings of the real program after a run has started the updater.

#include "core/Ports.h"

#include <functional>

namespace atualizar::update {

// The endings of the real program.
class ProgramEndings final : public IProgramEnd {
public:
    // `exitCleanup` runs in ordinaryExit() before the process exits: the program passes what
    // destroys its window and data modules, as a normal end would (objects owned by main()
    // are not destroyed by an exit from inside the event loop otherwise).
    explicit ProgramEndings(std::function<void()> exitCleanup = {}) : m_exitCleanup(std::move(exitCleanup)) {}

    // The process ends now, exit code 0; nothing else runs.
    [[noreturn]] void immediate() override;
    // `exitCleanup`, then the ordinary exit with code 0 (exit handlers run); no close event.
    [[noreturn]] void ordinaryExit() override;
    // The event loop ends with code 0 when it next runs; returns at once.
    void terminateApplication() override;

private:
    std::function<void()> m_exitCleanup;
};

} // namespace atualizar::update
