// For the Windows test program under Wine (Atualizar_TESSAVIN_testes.exe) only: what Windows
// answers when the updater is started, from ATUALIZAR_TEST_START_FAILURES, since Wine never
// asks for elevation. "740" makes the first CreateProcessW answer ERROR_ELEVATION_REQUIRED, as
// for an updater that asks for the administrator; "740,1223" also makes the shell's start that
// follows answer ERROR_CANCELLED, as when the user refuses the elevation prompt. Linked into that
// program itself, in place of platform/StartFaults_win.cpp.
#include "platform/StartFaults.h"

#include <QString>
#include <QStringList>

#include <atomic>

namespace atualizar::platform {

namespace {

unsigned long planned(qsizetype index) {
    const QStringList codes = qEnvironmentVariable("ATUALIZAR_TEST_START_FAILURES").split(QLatin1Char(','));
    return index < codes.size() ? codes[index].trimmed().toULong() : 0;
}

} // namespace

unsigned long injectedStartFailure(StartCall call) {
    static std::atomic<unsigned long> direct{planned(0)};
    static std::atomic<unsigned long> throughShell{planned(1)};
    return (call == StartCall::Direct ? direct : throughShell).exchange(0);
}

} // namespace atualizar::platform
