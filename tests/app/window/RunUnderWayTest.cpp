// While an update runs, the window keeps handling input in the transfer's work events: a
// second command does nothing, and closing the window stops the transfer, lets the run's
// closing steps run and then closes.

#include "app/gui/untMain.h"
#include "support/FtpTestServer.h"
#include "support/QtPrinters.h"
#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"
#include "update/ProcessLauncher.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

using namespace atualizar;
using namespace atualizar::app;
using namespace atualizar::test;

namespace {

class CountingEnd final : public IProgramEnd {
public:
    void immediate() override { ++count; }
    void ordinaryExit() override { ++count; }
    void terminateApplication() override { ++count; }
    int count = 0;
};

TEST(RunUnderWay, OtherCommandsWaitAndClosingStopsTheTransfer) {
    Sandbox sb;
    FtpTestServer ftp;
    ftp.answerNlstLikeVsftpd(true);
    ftp.throttle(200000);
    ftp.put(QStringLiteral("/contratos/commerce_erp/versaoonline.ini"), "[sistema]\r\nversao=1.0.0.0\r\n");
    ftp.putSized(QStringLiteral("/contratos/commerce_erp/Tessavin_Atualizador.exe"), 4000000);
    sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    sb.mkdir(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp"));
    const QByteArray old = "#!/bin/sh\nexit 0\n";
    sb.write(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe"), old);
    sb.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"), ftp.deploymentSections());

    ScriptedDialogs dialogs;
    update::ProcessLauncher launcher;
    CountingEnd end;
    TfrmMain w(MainWindowServices{dialogs, nullptr, nullptr, &launcher, &end});
    w.show();

    // Once the updater is arriving, press the other commands and close the window, all
    // from inside the transfer's work events.
    bool pressed = false;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (pressed || w.gauge().position() < 50000)
            return;
        pressed = true;
        w.btnServ1->click();
        w.RzButton2->click();
        w.RzButton3->click();
        w.close();
    });
    poke.start(20);
    w.btnServ1->click(); // returns when the run is over

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(dialogs.shown().empty()) << dialogs.texts().join('|').toStdString(); // no question, no error
    EXPECT_EQ(w.btnAtu->text(), QStringLiteral("..."));
    EXPECT_EQ(w.gauge().maximum(), 0);
    EXPECT_EQ(sb.read(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe")), old);
    EXPECT_EQ(end.count, 0);
    EXPECT_EQ(ftp.commands().count(QStringLiteral("CONNECT")), 2); // no second run connected
    QApplication::processEvents();                                 // the queued close
    EXPECT_FALSE(w.isVisible());
}

} // namespace
