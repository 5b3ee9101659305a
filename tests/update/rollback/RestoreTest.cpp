// The restore command with real starts: the kept updaters are copies of the helper program.

#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"
#include "support/helper_program/HelperProgram.h"
#include "update/ProcessLauncher.h"
#include "update/Rollback.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace atualizar;
using namespace atualizar::update;

namespace {

const QString kQuestion = QStringLiteral("Realize um backup antes de prosseguir. Prossegue com a restauração ?");
const QString kCaption = QStringLiteral("Restaurar Atualização Anterior");
const QString kPrompt = QStringLiteral("Informe qual servidor foi feito por último( 1, 2 ou 3 )");

QString kept(int folder) {
    return QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_%1\\tessavin_atualizador.exe").arg(folder);
}

// The real launcher, with a note of every start it was asked for.
class NotingLauncher final : public ILauncher {
public:
    void shellOpen(const QString& file, const QString& workDir) override {
        calls.append(file);
        real.shellOpen(file, workDir);
    }
    void winExec(const QString& commandLine) override {
        calls.append(commandLine);
        real.winExec(commandLine);
    }
    bool startsWindowsPrograms() const override { return real.startsWindowsPrograms(); }
    QStringList calls;
    ProcessLauncher real;
};

QByteArray helperBytes() {
    QFile f(test::helperProgram());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct RestoreCase {
    const char* name;
    bool yes;
    std::optional<QString> answer;
    int launched;    // rollback folder started, 0 for none
    QString message; // plain message shown, empty for none
};

// Names the row in test listings.
void PrintTo(const RestoreCase& row, std::ostream* os) {
    *os << row.name;
}

class Restore : public testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, StartsOnlyTheKeptUpdaterOfTheExactAnswer) {
    const RestoreCase& c = GetParam();
    test::Sandbox sandbox;
    const QByteArray helper = helperBytes();
    sandbox.write(kept(1), helper);
    sandbox.write(kept(3), helper);
    // Folder 2 holds only the ERP variant, which the restore never starts.
    sandbox.write(QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador_erp.exe"), helper);

    test::ScriptedDialogs dialogs;
    dialogs.answerConfirm(c.yes);
    dialogs.answerInput(c.answer);
    NotingLauncher launcher;
    test::HelperPipe pipe;
    test::HelperActions actions({QStringLiteral("--notify"), pipe.path()});

    update::Restore(dialogs, launcher);

    ASSERT_GE(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, test::ScriptedDialogs::Kind::Confirm);
    EXPECT_EQ(dialogs.shown()[0].text, kQuestion);
    if (c.yes) {
        ASSERT_GE(dialogs.shown().size(), 2u);
        EXPECT_EQ(dialogs.shown()[1].kind, test::ScriptedDialogs::Kind::Input);
        EXPECT_EQ(dialogs.shown()[1].caption, kCaption);
        EXPECT_EQ(dialogs.shown()[1].text, kPrompt);
    } else {
        EXPECT_EQ(dialogs.shown().size(), 1u);
    }
    if (c.message.isEmpty()) {
        EXPECT_LE(dialogs.shown().size(), 2u) << dialogs.texts().join(QLatin1Char('|')).toStdString();
    } else {
        ASSERT_EQ(dialogs.shown().size(), 3u);
        EXPECT_EQ(dialogs.shown()[2].kind, test::ScriptedDialogs::Kind::Message);
        EXPECT_EQ(dialogs.shown()[2].text, c.message);
    }

    if (c.launched == 0) {
        EXPECT_TRUE(launcher.calls.isEmpty()) << launcher.calls.join(QLatin1Char('|')).toStdString();
        return;
    }
    EXPECT_EQ(launcher.calls, QStringList{kept(c.launched)});
    const test::HelperRecord r = pipe.awaitRecord();
    EXPECT_EQ(r.program, sandbox.at(kept(c.launched)));
    EXPECT_TRUE(r.args.isEmpty());
    EXPECT_TRUE(sandbox.exists(kept(c.launched))) << "the kept copy stays for a later restore";
}

const QString kNone2 = QStringLiteral("Nao ha atualizacao para restaurar feita pelo servidor 2.");

INSTANTIATE_TEST_SUITE_P(Rows, Restore,
                         testing::Values(RestoreCase{"answer_1", true, QStringLiteral("1"), 1, {}},
                                         RestoreCase{"answer_3", true, QStringLiteral("3"), 3, {}},
                                         RestoreCase{"answer_2_only_erp_copy", true, QStringLiteral("2"), 0, kNone2},
                                         RestoreCase{"answer_space_2", true, QStringLiteral(" 2"), 0, {}},
                                         RestoreCase{"answer_02", true, QStringLiteral("02"), 0, {}},
                                         RestoreCase{"answer_2_space", true, QStringLiteral("2 "), 0, {}},
                                         RestoreCase{"answer_4", true, QStringLiteral("4"), 0, {}},
                                         RestoreCase{"answer_empty", true, QString(), 0, {}},
                                         RestoreCase{"cancel", true, std::nullopt, 0, {}},
                                         RestoreCase{"declined", false, QStringLiteral("1"), 0, {}}),
                         [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

TEST(RestoreFailure, AKeptCopyThatCannotStartIsReportedWithTheReason) {
    test::Sandbox sandbox;
    sandbox.write(kept(3), "not a program");
    test::ScriptedDialogs dialogs;
    dialogs.answerConfirm(true);
    dialogs.answerInput(QStringLiteral("3"));
    ProcessLauncher launcher;
    update::Restore(dialogs, launcher);
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[2].kind, test::ScriptedDialogs::Kind::Message);
    EXPECT_TRUE(dialogs.shown()[2].text.startsWith(QStringLiteral("A versão anterior não foi iniciada.\r\n")));
    EXPECT_TRUE(dialogs.shown()[2].text.contains(kept(3)));
    EXPECT_TRUE(dialogs.shown()[2].text.contains(QStringLiteral("não é um programa")));
}

} // namespace
