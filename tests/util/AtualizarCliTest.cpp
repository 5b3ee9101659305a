#include "support/Sandbox.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace atualizar {
namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

CliRun runCli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(ATUALIZAR_CLI), args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "atualizar-cli did not finish";
        return {};
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(AtualizarCli, VersaoPrintsOneLinePerFileInTheOrderGiven) {
    const QString dir = test::fixturesDir();
    test::Sandbox drive;
    drive.mkdir(QStringLiteral("c:\\qvtUtils"));
    ASSERT_TRUE(QFile::copy(dir + QStringLiteral("/v32_14_9_0_0.exe"),
                            drive.at(QStringLiteral("c:\\qvtUtils\\Tessavin_Atualizador.exe"))));
    const QStringList files{dir + QStringLiteral("/v64_15_2_3_4.exe"),
                            dir + QStringLiteral("/no_version.exe"),
                            dir + QStringLiteral("/corrupt/v64_15_2_3_4/rsrc_loop.exe"),
                            dir + QStringLiteral("/nao_existe.exe"),
                            QStringLiteral("C:\\QVTUTILS\\tessavin_atualizador.exe"),
                            dir + QStringLiteral("/v64_product_differs.exe")};
    const CliRun run = runCli(QStringList{QStringLiteral("versao")} + files);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, files[0] + QStringLiteral("\t15.2.3.4\n") + files[1] + QStringLiteral("\t\n") + files[2] +
                           QStringLiteral("\t\n") + files[3] + QStringLiteral("\t\n") + files[4] +
                           QStringLiteral("\t14.9.0.0\n") + files[5] + QStringLiteral("\t2.0.0.7\n"));
    EXPECT_EQ(run.err, QString());
}

TEST(AtualizarCli, BadArgumentsExitTwoWithUsage) {
    const QStringList cases[] = {{},
                                 {QStringLiteral("versao")},
                                 {QStringLiteral("versão")},
                                 {QStringLiteral("VERSAO"), QStringLiteral("x.exe")},
                                 {QStringLiteral("--help")}};
    for (const QStringList& args : cases) {
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(run.out, QString()) << args.join(' ').toStdString();
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("uso: atualizar-cli versao ARQUIVO...")))
            << run.err.toStdString();
    }
}

} // namespace
} // namespace atualizar
