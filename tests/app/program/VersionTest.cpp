// The program answers --version without a window: how a technician or a script sees that an
// installed version starts at all (a version that installed itself counts that as its good start).

#include "atualizar/Version.h"
#include "support/Sandbox.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace atualizar;

TEST(ProgramVersion, AnswersWithoutAWindowOrADatabase) {
    test::Sandbox drive;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ATUALIZAR_PROGRAM), {QStringLiteral("--version")});
    ASSERT_TRUE(program.waitForFinished(30000)) << "no answer to --version";
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.readAllStandardOutput().toStdString(), std::string("Atualizar_TESSAVIN ") + kVersion + "\n");
}
