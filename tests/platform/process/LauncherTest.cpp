// Starting programs named by Windows paths: drive C mapping, Wine for Windows executables,
// execute permission for downloaded programs, refusal of anything else.

#include "config/Deployment.h"
#include "core/Error.h"
#include "support/Sandbox.h"
#include "support/helper_program/HelperProgram.h"
#include "update/ProcessLauncher.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace atualizar;
using atualizar::test::helperProgram;

namespace {

// An unopenable file gives the same empty result as an empty one, so a test that depends on the
// content has to check it, as the Wine test does with "MZ".
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether two local paths name the same file: Windows names a program and its folder in the
// case they were asked for, which need not be the case they were written in.
bool samePath(const QString& a, const QString& b) {
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

class Launcher : public testing::Test {
protected:
    // A file as a download leaves it: the bytes, no execute permission (POSIX's: Windows
    // starts an .exe all the same).
    QString download(const QString& windowsPath, const QByteArray& bytes) {
        sandbox.write(windowsPath, bytes);
#ifndef Q_OS_WIN
        EXPECT_FALSE(QFile::permissions(sandbox.at(windowsPath)) & QFileDevice::ExeOwner);
#endif
        return sandbox.at(windowsPath);
    }
    void setWine(const QString& wine) {
        sandbox.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"),
                      "[plataforma]\r\nwine=" + QFile::encodeName(wine) + "\r\n");
        launcher = update::ProcessLauncher(config::DeploymentSettings::load().wine); // as the program does
    }
    // What the started helper wrote about itself.
    test::HelperRecord started(const std::function<void()>& start) {
        test::HelperActions actions({QStringLiteral("--notify"), pipe.path()});
        start();
        return pipe.awaitRecord();
    }

    test::Sandbox sandbox;
    test::HelperPipe pipe;
    update::ProcessLauncher launcher;
};

TEST_F(Launcher, ADownloadedProgramOnDriveCStartsWithoutRegardToCaseAndGetsTheExecutePermission) {
    const QString local =
        download(QStringLiteral("c:\\qvtUtils\\Tessavin_Atualizador.exe"), fileBytes(helperProgram()));
    const test::HelperRecord r =
        started([&] { launcher.shellOpen(QStringLiteral("C:\\QVTUTILS\\tessavin_atualizador.exe"), QString()); });
    EXPECT_TRUE(r.args.isEmpty());
    EXPECT_EQ(r.cwd, QDir::currentPath());
    EXPECT_TRUE(samePath(r.program, local)) << r.program.toStdString();
#ifndef Q_OS_WIN
    EXPECT_EQ(r.session, r.pid);
    EXPECT_TRUE(QFile::permissions(local) & QFileDevice::ExeOwner);
#endif
}

TEST_F(Launcher, ABareNameIsFoundInTheWorkingFolderWhereItRuns) {
    const QString local =
        download(QStringLiteral("c:\\qvtUtils\\Tessavin_Atualizador.exe"), fileBytes(helperProgram()));
    const test::HelperRecord r = started(
        [&] { launcher.shellOpen(QStringLiteral("Tessavin_Atualizador.exe"), QStringLiteral("c:\\qvtutils")); });
    EXPECT_TRUE(samePath(r.program, local)) << r.program.toStdString();
    EXPECT_TRUE(samePath(r.cwd, sandbox.at(QStringLiteral("c:\\qvtUtils")))) << r.cwd.toStdString();
}

// Scripts, the execute permission and Wine as the starter of Windows programs are the POSIX
// side's (Windows starts an .exe itself and no script): built on POSIX only.
#ifndef Q_OS_WIN
TEST_F(Launcher, AScriptStartsDirectly) {
    const QByteArray script = "#!/bin/sh\nexec \"" + QFile::encodeName(helperProgram()) + "\" from-script \"$@\"\n";
    const QString local = download(QStringLiteral("c:\\qvtutils\\updater.sh"), script);
    const test::HelperRecord r = started([&] { launcher.winExec(QStringLiteral("c:\\qvtutils\\updater.sh one")); });
    EXPECT_EQ(r.args, (QStringList{QStringLiteral("from-script"), QStringLiteral("one")}));
    EXPECT_TRUE(QFile::permissions(local) & QFileDevice::ExeOwner);
}
#endif

TEST_F(Launcher, AQuotedPathWithSpacesStartsWithItsArguments) {
    download(QStringLiteral("c:\\qvt utils\\my helper"), fileBytes(helperProgram()));
    const test::HelperRecord r =
        started([&] { launcher.winExec(QStringLiteral(R"("c:\qvt utils\my helper" a "b c")")); });
    EXPECT_EQ(r.args, (QStringList{QStringLiteral("a"), QStringLiteral("b c")}));
    try {
        launcher.winExec(QStringLiteral(R"(c:\qvt utils\my helper)"));
        ADD_FAILURE() << "an unquoted path with spaces started";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("c:\\qvt"))) << e.what();
    }
}

#ifndef Q_OS_WIN
TEST_F(Launcher, AWindowsExecutableRunsThroughTheConfiguredWine) {
    // The helper stands in for Wine and records the program it was asked to run.
    const QString exe = download(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe"),
                                 fileBytes(test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe")));
    ASSERT_TRUE(fileBytes(exe).startsWith("MZ"));
    setWine(helperProgram());
    const test::HelperRecord r =
        started([&] { launcher.shellOpen(QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe"), QString()); });
    EXPECT_EQ(r.program, helperProgram());
    EXPECT_EQ(r.args, QStringList{exe});
}
#endif

TEST_F(Launcher, WhatCannotBeStartedIsRefusedWithTheReason) {
    download(QStringLiteral("c:\\qvtutils\\notes.exe"), "just text");
    download(QStringLiteral("c:\\qvtutils\\windows.exe"),
             fileBytes(test::fixturesDir() + QStringLiteral("/v32_14_9_0_0.exe")));
    setWine(QStringLiteral("no-such-wine-here"));
    struct Row {
        const char* name;
        QString file;
        QString reasonPart;
    };
    const Row rows[] = {
        {"missing", QStringLiteral("c:\\qvtutils\\missing.exe"), QStringLiteral("não foi encontrado")},
        {"not_a_program", QStringLiteral("c:\\qvtutils\\notes.exe"), QStringLiteral("não é um programa")},
#ifndef Q_OS_WIN
        {"no_wine", QStringLiteral("c:\\qvtutils\\windows.exe"), QStringLiteral("no-such-wine-here")},
#endif
        {"folder", QStringLiteral("c:\\qvtutils"), QStringLiteral("não foi encontrado")},
    };
    for (const Row& row : rows) {
        try {
            launcher.shellOpen(row.file, QString());
            ADD_FAILURE() << row.name << ": started";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(row.file)) << row.name << ": " << e.what();
            EXPECT_TRUE(e.text().contains(row.reasonPart)) << row.name << ": " << e.what();
        }
    }
    EXPECT_THROW(launcher.winExec(QStringLiteral("   ")), Error);
}

} // namespace
