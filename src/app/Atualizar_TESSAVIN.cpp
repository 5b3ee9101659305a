// Start-up: the application object, then dm, DM_Rest, dm_UPDATE and frmMain in this order,
// then the message loop.

#include "app/gui/Globals.h"
#include "app/gui/NativePathDialogs.h"
#include "app/gui/QtDialogs.h"
#include "app/gui/QtWaitCursor.h"
#include "app/gui/untMain.h"
#include "app/hooks/TestHooks.h"
#include "atualizar/Version.h"
#include "config/Deployment.h"
#include "core/Log.h"
#include "db/untDm.h"
#include "db/untDm_UPDATE.h"
#include "loyalty/untDM_REST.h"
#include "platform/DriveC.h"
#include "platform/EndSignals.h"
#include "platform/LibrarySearch.h"
#include "platform/LogFile.h"
#include "platform/StandardOutput.h"
#include "selfupdate/RunAdapter.h"
#include "selfupdate/SelfUpdate.h"
#include "update/ProcessLauncher.h"
#include "update/ProgramEndings.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace atualizar;

int main(int argc, char** argv) {
    // Before Qt loads its plugins and the database layer its client.
    platform::restrictLibrarySearch();
    QApplication application(argc, argv);
    // Only the name: a display name would be appended to every window caption the desktop shows.
    QApplication::setApplicationName(app::kApplicationTitle);
    QApplication::setApplicationVersion(QString::fromUtf8(kVersion));
    // The menu entry and icon that the Debian package installs; where the package is not
    // installed the icon is empty and the window keeps the desktop's default.
    QApplication::setDesktopFileName(QStringLiteral("atualizar-tessavin"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("atualizar-tessavin")));

    // The diagnostics log, in the program's own folder on drive C, for the whole session.
    diagnostics::LogFile logFile(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
    diagnostics::install(&logFile);
    diagnostics::write(
        QStringLiteral("início"),
        QStringLiteral("%1 %2 iniciado").arg(QApplication::applicationName(), QApplication::applicationVersion()));
    // A version that installed itself and never reached its window puts the previous one back.
    if (!selfupdate::atProgramStart())
        return 0;
    app::hooks::endThisStartWhenAsked();
    // What a technician or a script asks to see that this program starts at all.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        platform::printText(stdout, "%s %s\n", app::kApplicationTitle.toUtf8().constData(), kVersion);
        std::fflush(stdout);
        selfupdate::markGoodStart();
        return 0;
    }

    app::QtDialogs qtDialogs;
    std::unique_ptr<IDialogs> scripted = app::hooks::scriptedDialogs();
    app::NativePathDialogs shownDialogs(scripted ? *scripted : static_cast<IDialogs&>(qtDialogs));
    IDialogs& dialogs = shownDialogs;
    app::QtWaitCursor waitCursor; // shown while each database module connects

    // Owned here and destroyed in reverse order when main returns, each module closing
    // its connection as it goes.
    auto dmModule = std::make_unique<db::Tdm>(dialogs, &waitCursor);
    dm = dmModule.get();
    dm->DataModuleCreate();

    auto restModule = std::make_unique<loyalty::TDM_Rest>();
    DM_Rest = restModule.get();

    auto updateModule = std::make_unique<db::Tdm_UPDATE>(dialogs, &waitCursor);
    dm_UPDATE = updateModule.get();
    if (!dm_UPDATE->DataModuleCreate())
        return 0; // the failure was shown; no window is created

    std::unique_ptr<app::TfrmMain> window;
    update::ProcessLauncher launcher(config::DeploymentSettings::load().wine);
    // The ordinary exit of a run destroys the window and the modules as a normal end would.
    update::ProgramEndings ordinaryEnd([&] {
        frmMain = nullptr;
        window.reset();
        dm_UPDATE = nullptr;
        updateModule.reset();
        DM_Rest = nullptr;
        restModule.reset();
        dm = nullptr;
        dmModule.reset();
    });
    // A checked installer of a newer program starts as the program ends by itself.
    selfupdate::EndingThatInstalls programEnd(ordinaryEnd);
    app::MainWindowServices services{dialogs, dm, dm_UPDATE, &launcher, &programEnd, selfupdate::fetchWithRun};
    window = std::make_unique<app::TfrmMain>(services);
    frmMain = window.get();
    qtDialogs.setParent(frmMain);
    // A request of the system or a terminal to end (the session closing, kill, Ctrl+C) is a
    // close of the window: a run stops at its next step with nothing lost, an open question is
    // answered No. Installed after the database modules so that the handlers the Firebird
    // client puts in place at its first connection (which keep the program alive) are replaced.
    int endSignal = 0;
    platform::EndSignals endSignals([&](int signal) {
        endSignal = signal;
        diagnostics::write(QStringLiteral("fim"), QStringLiteral("sinal %1 recebido: o programa fecha").arg(signal));
        if (auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            question->reject();
        if (frmMain)
            frmMain->close();
        else
            QApplication::quit();
    });
    frmMain->show();
    diagnostics::write(QStringLiteral("início"), QStringLiteral("janela principal aberta"));
    selfupdate::markGoodStart();
    app::hooks::attachWindowDriver(*frmMain);

    const int code = QApplication::exec();
    // A session that ends, or a kill, is no moment to start an installer.
    if (endSignal == 0)
        programEnd.afterLoop();
    frmMain = nullptr;
    window.reset();
    dm_UPDATE = nullptr;
    DM_Rest = nullptr;
    dm = nullptr;
    return endSignal != 0 ? 128 + endSignal : code;
}
