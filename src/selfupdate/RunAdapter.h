#pragma once

// Where the program's update of itself meets the update runs: the sources a run already talks
// to (the production run's FTP server and its [espelhos] mirrors) and the program's end after
// a run. The one place that knows the run's own types.

#include "core/Ports.h"
#include "selfupdate/ProgramRelease.h"
#include "update/UpdateRun.h"

#include <optional>

namespace atualizar::selfupdate {

// A run's hook (RunEnvironment::programRelease), once the run's sources answered: each of those
// whose version file was read, in the run's order, is asked for the program's version file; when the
// highest release is newer than this program (and not one given up after it failed to start)
// and [assinatura] keys are configured, its installer is downloaded as an updater is (resumed,
// bounded by its published size, the next source on failure) into kFolder, never over the
// running program, and kept there once every whole-file check passed, its signature required
// and promising this release for the channel "programa". Without keys nothing is looked for.
// Every failure is written to the log and the run goes on; only a close of the window is raised.
void fetchWithRun(update::RunEnvironment& env);

// For `atualizar-cli verificar`: the production run's sources as the deployment file sets them
// up, each asked for the program's version file; the highest release any of them publishes,
// std::nullopt when none does (each failure written to the log).
std::optional<ProgramRelease> publishedRelease();

// The program's endings, each starting a ready installer first (startReadyInstaller). A run
// that ends the program asks the installer to start the new version when it is done; after the
// message loop, startAfterLoop says whether a run asked for that end.
class EndingThatInstalls final : public IProgramEnd {
public:
    explicit EndingThatInstalls(IProgramEnd& ending) : m_ending(ending) {}

    void immediate() override;
    void ordinaryExit() override;
    void terminateApplication() override;
    // The loop has ended: by a run's terminateApplication (the new version is started again),
    // or because the window was closed (it is not).
    void afterLoop();

private:
    IProgramEnd& m_ending;
    bool m_byRun = false;
};

} // namespace atualizar::selfupdate
