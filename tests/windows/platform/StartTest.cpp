// Starting programs on Windows with real programs: the start through the shell of a program
// that asks for the administrator (CreateProcessW refuses it on Windows; Wine does not, so the
// refusal and a refused elevation prompt are injected), and a real program whose manifest asks
// for the administrator started by the launcher.

#include "StartFaultsForTests.h"
#include "core/Error.h"
#include "platform/Process.h"
#include "support/Sandbox.h"
#include "update/ProcessLauncher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace atualizar;
using platform::StartCall;

namespace {

constexpr unsigned long kElevationRequired = 740; // ERROR_ELEVATION_REQUIRED
constexpr unsigned long kCancelled = 1223;        // ERROR_CANCELLED: the prompt was refused

QString startHelper() {
    return QStringLiteral(START_HELPER);
}
QString adminHelper() {
    return QStringLiteral(START_HELPER_ADMIN);
}

// What a started helper wrote: its folder, then its arguments; empty until it has written.
QStringList awaitRecord(const QString& path) {
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            QString text = QString::fromUtf8(f.readAll());
            text.chop(1); // the last line's end
            return text.split(QLatin1Char('\n'));
        }
        QThread::msleep(20);
    }
    return {};
}

class StartThroughTheShell : public testing::Test {
protected:
    void TearDown() override { test::clearStartFailures(); }

    QTemporaryDir dir;
    QString record = QDir::toNativeSeparators(dir.filePath(QStringLiteral("record.txt")));
};

TEST_F(StartThroughTheShell, AProgramThatAsksForTheAdministratorIsStartedByTheShellAndWaitedFor) {
    test::injectNextStartFailure(StartCall::Direct, kElevationRequired);
    platform::ChildProcess child({adminHelper(), record, QStringLiteral("7")});
    EXPECT_GT(child.pid(), 0);
    EXPECT_EQ(child.wait(), 7u) << "its end and exit code come from the handle the shell gave";
    const QStringList r = awaitRecord(record);
    ASSERT_EQ(r.size(), 3) << r.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(r.mid(1), (QStringList{record, QStringLiteral("7")}));
}

TEST_F(StartThroughTheShell, ADetachedStartKeepsItsFolderAndArguments) {
    test::injectNextStartFailure(StartCall::Direct, kElevationRequired);
    const QString folder = QDir::toNativeSeparators(dir.path());
    const qint64 pid =
        platform::startDetached({adminHelper(), record, QStringLiteral("0"), QStringLiteral("a b")}, dir.path());
    EXPECT_GT(pid, 0);
    const QStringList r = awaitRecord(record);
    ASSERT_EQ(r.size(), 4) << r.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(r[0].toLower(), folder.toLower());
    EXPECT_EQ(r.mid(1), (QStringList{record, QStringLiteral("0"), QStringLiteral("a b")}));
}

TEST_F(StartThroughTheShell, ARefusedElevationPromptSaysThePermissionWasRefused) {
    test::injectNextStartFailure(StartCall::Direct, kElevationRequired);
    test::injectNextStartFailure(StartCall::ThroughShell, kCancelled);
    try {
        platform::ChildProcess child({adminHelper(), record});
        ADD_FAILURE() << "started after a refused prompt";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Não foi possível iniciar \"%1\": o programa precisa da permissão de "
                                           "administrador, e ela foi recusada.")
                                .arg(QDir::toNativeSeparators(adminHelper())));
    }
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(StartThroughTheShell, AnotherFailureOfTheShellGivesTheSystemsReason) {
    test::injectNextStartFailure(StartCall::Direct, kElevationRequired);
    test::injectNextStartFailure(StartCall::ThroughShell, ERROR_ACCESS_DENIED);
    try {
        platform::startDetached({adminHelper(), record});
        ADD_FAILURE() << "started after the shell failed";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().startsWith(
            QStringLiteral("Não foi possível iniciar \"%1\": ").arg(QDir::toNativeSeparators(adminHelper()))))
            << e.what();
        EXPECT_TRUE(e.text().contains(QStringLiteral("o sistema negou a permissão"))) << e.what();
    }
}

TEST_F(StartThroughTheShell, OtherProgramsStillStartDirectly) {
    platform::ChildProcess child({startHelper(), record, QStringLiteral("3")});
    EXPECT_EQ(child.wait(), 3u);
    EXPECT_EQ(awaitRecord(record).value(1), record);
}

// The manifest the helper was built with, read from its resources.
std::string manifestOf(const QString& program) {
    const std::wstring path = QDir::toNativeSeparators(program).toStdWString();
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image)
        return {};
    std::string text;
    if (HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL loaded = LoadResource(image, found))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
    }
    FreeLibrary(image);
    return text;
}

TEST(StartAsAdministrator, TheLauncherStartsARealProgramWhoseManifestAsksForTheAdministrator) {
    ASSERT_NE(manifestOf(adminHelper()).find("level=\"requireAdministrator\""), std::string::npos)
        << "the helper lacks its manifest";
    test::Sandbox sandbox;
    QFile helper(adminHelper());
    ASSERT_TRUE(helper.open(QIODevice::ReadOnly));
    sandbox.write(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe"), helper.readAll());
    QTemporaryDir dir;
    const QString record = QDir::toNativeSeparators(dir.filePath(QStringLiteral("record.txt")));
    update::ProcessLauncher launcher;
    launcher.winExec(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe \"%1\"").arg(record));
    const QStringList r = awaitRecord(record);
    ASSERT_EQ(r.size(), 2) << "the program did not start";
    EXPECT_EQ(r[1], record);
}

} // namespace
