// The caption a desktop shows for the main window: the real program under a real X server
// (Xvfb, started here on a display it finds free), read back as a window manager reads
// it, from the window's _NET_WM_NAME.

#include "support/FirebirdTestServer.h"
#include "support/Sandbox.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

using namespace atualizar;

namespace {

const QString kCaption = QStringLiteral("TESSAVIN: Atualizar Versão( MW-FD 2025 )");

// A child process stopped by its pid (SIGTERM, then SIGKILL) when the object goes.
class Child final {
public:
    ~Child() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
};

// Xvfb on the first free display: it writes the display's number to the descriptor given
// by -displayfd once it accepts clients. Empty with the reason in `error` when it fails.
QString startXvfb(Child& xvfb, QString& error) {
    QProcess& p = xvfb.process;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (!p.waitForStarted(10000)) {
        error = "Xvfb did not start (package xvfb): " + p.errorString();
        return {};
    }
    QElapsedTimer clock;
    clock.start();
    while (!p.canReadLine() && p.state() == QProcess::Running && clock.elapsed() < 30000)
        p.waitForReadyRead(200);
    const QString number = QString::fromLatin1(p.readLine()).trimmed();
    if (number.isEmpty()) {
        error = "Xvfb gave no display: " + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    return ':' + number;
}

// Standard output of an X client on `display`, in a UTF-8 locale so that texts come whole.
QString xClient(const QString& display, const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// _NET_WM_NAME of the one top-level window that is mapped; none while there is none.
std::optional<QString> shownCaption(const QString& display) {
    static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+) "), QRegularExpression::MultilineOption);
    static const QRegularExpression name(QStringLiteral("^_NET_WM_NAME = \"(.*)\"$"));
    const QString children = xClient(display, "xwininfo", {"-root", "-children"});
    for (auto it = child.globalMatch(children); it.hasNext();) {
        const QString id = it.next().captured(1);
        if (!xClient(display, "xwininfo", {"-id", id}).contains("Map State: IsViewable"))
            continue;
        const QString property = xClient(display, "xprop", {"-id", id, "-notype", "_NET_WM_NAME"}).trimmed();
        const QRegularExpressionMatch m = name.match(property);
        if (m.hasMatch())
            return m.captured(1);
    }
    return std::nullopt;
}

class Caption : public test::FirebirdTest {
protected:
    void SetUpWithServer() override {
        const QString folder = server().createProgramDatabases();
        m_sandbox.write("c:\\qvtSistemas\\qvtTessavin.Ini", "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
        m_sandbox.write(
            "c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini",
            ("[acesso]\r\npasta=" + folder + "\r\nporta=" + QString::number(server().port()) + "\r\ndrive=C\r\n")
                .toUtf8());
    }

    test::Sandbox m_sandbox;
};

TEST_F(Caption, TheDesktopShowsExactlyTheWindowsOwnText) {
    Child xvfb;
    QString error;
    const QString display = startXvfb(xvfb, error);
    ASSERT_FALSE(display.isEmpty()) << error.toStdString();
    ASSERT_FALSE(xClient(display, "xwininfo", {"-root"}).isEmpty())
        << "xwininfo (package x11-utils) cannot reach " << display.toStdString();

    Child program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ATUALIZAR_TEST_DIALOG_LOG", m_sandbox.root() + "/dialogs.log");
    program.process.setProcessEnvironment(env);
    program.process.setProcessChannelMode(QProcess::ForwardedChannels);
    program.process.start(QStringLiteral(ATUALIZAR_PROGRAM), {});
    ASSERT_TRUE(program.process.waitForStarted(10000)) << program.process.errorString().toStdString();

    std::optional<QString> caption;
    QElapsedTimer clock;
    clock.start();
    while (!caption && program.process.state() == QProcess::Running && clock.elapsed() < 60000) {
        QThread::msleep(100);
        caption = shownCaption(display);
    }
    ASSERT_TRUE(caption.has_value()) << "no window appeared; the program "
                                     << (program.process.state() == QProcess::Running ? "runs" : "ended")
                                     << "; the windows on " << display.toStdString() << ":\n"
                                     << xClient(display, "xwininfo", {"-root", "-children"}).toStdString();
    EXPECT_EQ(caption->toStdString(), kCaption.toStdString());
}

} // namespace
