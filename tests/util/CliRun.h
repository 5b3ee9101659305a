#pragma once

// atualizar-cli as a technician or a script runs it: the real program, its exit status and
// what it wrote.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace atualizar::test {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs atualizar-cli with `args` in `env`, `input` on its standard input (then closed), for
// at most 60 seconds; a program that does not end, or crashes, fails the test.
inline CliRun runCli(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     const QByteArray& input = QByteArray()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ATUALIZAR_CLI), args);
    if (p.waitForStarted(30000) && !input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "atualizar-cli did not finish";
        return {};
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    QString err = QString::fromUtf8(p.readAllStandardError());
#ifdef Q_OS_WIN
    // A Windows program writes its text lines with CRLF.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return {p.exitCode(), out, err};
}

} // namespace atualizar::test
