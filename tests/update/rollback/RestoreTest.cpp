// The restore command with real starts: the kept updaters are copies of the helper program.

#include "platform/InjectedFaults.h"
#include "support/MinisignKey.h"
#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"
#include "support/helper_program/HelperProgram.h"
#include "update/ProcessLauncher.h"
#include "update/Rollback.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include <sys/stat.h>

using namespace atualizar;
using namespace atualizar::update;

namespace {

// Compared whole with the dialog text, so spacing counts too, such as the blank before the
// question mark.
const QString kQuestion = QStringLiteral("Realize um backup antes de prosseguir. Prossegue com a restauração ?");
const QString kCaption = QStringLiteral("Restaurar Atualização Anterior");
const QString kPrompt = QStringLiteral("Informe qual servidor foi feito por último( 1, 2 ou 3 )");

// Gives the path in its Windows form, e.g. kept(3) is
// C:\qvtUtils\Atualizaca_Ant_3\tessavin_atualizador.exe. The launcher and the messages are
// expected to carry this form, while sandbox.at() gives the place where the file really lies.
QString kept(int folder) {
    return QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_%1\\tessavin_atualizador.exe").arg(folder);
}

// The real launcher, with a note of every start it was asked for.
class NotingLauncher final : public ILauncher {
public:
    void shellOpen(const QString& file, const QString& workDir) override {
        // Noted before the real start, so a start that then fails is in the list as well. The
        // working directory is passed on but not noted.
        calls.append(file);
        real.shellOpen(file, workDir);
    }
    void winExec(const QString& commandLine) override {
        calls.append(commandLine);
        real.winExec(commandLine);
    }
    bool startsWindowsPrograms() const override { return real.startsWindowsPrograms(); }
    // Both kinds of start share this list in call order, so an empty list means that neither was
    // asked for.
    QStringList calls;
    ProcessLauncher real;
};

// A helper that cannot be opened gives an empty array and no failure here; the copies written from
// it would then be empty.
QByteArray helperBytes() {
    QFile f(test::helperProgram());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct RestoreCase {
    const char* name;
    bool yes;
    // std::nullopt stands for a cancelled input dialog, an empty string for one confirmed with
    // nothing typed. The rows keep the two apart, though both must end without a start.
    std::optional<QString> answer;
    int launched;    // rollback folder started, 0 for none
    QString message; // plain message shown, empty for none
};

// Names the row in test listings.
void PrintTo(const RestoreCase& row, std::ostream* os) {
    *os << row.name;
}

class Restore : public testing::TestWithParam<RestoreCase> {};

// Folders 1 and 3 hold a startable copy and folder 2 does not, so one arrangement serves the rows
// that start something, the one that finds nothing and the ones whose answer is not accepted.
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
    // The pipe and the actions must be in place before Restore runs, because it is Restore that
    // starts the helper. The helper is expected to get no arguments, so its instructions cannot
    // come through the command line.
    test::HelperPipe pipe;
    test::HelperActions actions({QStringLiteral("--notify"), pipe.path()});

    // The empty key list turns the signature check off; none of the copies here has a signature
    // beside it.
    update::Restore(dialogs, launcher, {});

    // The size is asserted, not just expected, because the lines after it index into the list and
    // must not run when it is too short.
    ASSERT_GE(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, test::ScriptedDialogs::Kind::Confirm);
    EXPECT_EQ(dialogs.shown()[0].text, kQuestion);
    if (c.yes) {
        ASSERT_GE(dialogs.shown().size(), 2u);
        EXPECT_EQ(dialogs.shown()[1].kind, test::ScriptedDialogs::Kind::Input);
        EXPECT_EQ(dialogs.shown()[1].caption, kCaption);
        EXPECT_EQ(dialogs.shown()[1].text, kPrompt);
    } else {
        // The declined row still has the answer "1" scripted. A single dialog shows that the input
        // was never opened and the answer never used.
        EXPECT_EQ(dialogs.shown().size(), 1u);
    }
    if (c.message.isEmpty()) {
        // Two is the upper bound for both silent endings: a declined question leaves one dialog, a
        // rejected or cancelled input leaves two.
        EXPECT_LE(dialogs.shown().size(), 2u) << dialogs.texts().join(QLatin1Char('|')).toStdString();
    } else {
        ASSERT_EQ(dialogs.shown().size(), 3u);
        EXPECT_EQ(dialogs.shown()[2].kind, test::ScriptedDialogs::Kind::Message);
        EXPECT_EQ(dialogs.shown()[2].text, c.message);
    }

    if (c.launched == 0) {
        EXPECT_TRUE(launcher.calls.isEmpty()) << launcher.calls.join(QLatin1Char('|')).toStdString();
        // Leaves before awaitRecord(), since no helper was started that could report.
        return;
    }
    // Comparing with a list of one path also rules out a second start and anything added to the
    // command.
    EXPECT_EQ(launcher.calls, QStringList{kept(c.launched)});
    // The launcher's list shows only what was asked for. This record comes from the started
    // program itself and shows which file really ran.
    const test::HelperRecord r = pipe.awaitRecord();
    EXPECT_EQ(r.program, sandbox.at(kept(c.launched)));
    EXPECT_TRUE(r.args.isEmpty());
    EXPECT_TRUE(sandbox.exists(kept(c.launched))) << "the kept copy stays for a later restore";
}

// Expected for folder 2 although the ERP file lies there: only the plain file name counts as
// something to restore.
const QString kNone2 = QStringLiteral("Nao ha atualizacao para restaurar feita pelo servidor 2.");

// The answers " 2", "02" and "2 " must match nothing. If the input were trimmed or read as a
// number, each would become 2, the kNone2 message would appear as a third dialog, and the row
// would fail.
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
    // The file exists, so the restore gets past the check for a missing copy and fails only at the
    // start itself.
    sandbox.write(kept(3), "not a program");
    test::ScriptedDialogs dialogs;
    dialogs.answerConfirm(true);
    dialogs.answerInput(QStringLiteral("3"));
    ProcessLauncher launcher;
    update::Restore(dialogs, launcher, {});
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[2].kind, test::ScriptedDialogs::Kind::Message);
    EXPECT_TRUE(dialogs.shown()[2].text.startsWith(QStringLiteral("A versão anterior não foi iniciada.\r\n")));
    EXPECT_TRUE(dialogs.shown()[2].text.contains(kept(3)));
    EXPECT_TRUE(dialogs.shown()[2].text.contains(QStringLiteral("não é um programa")));
}

// A kept copy that another account may change, or a link at its name, is never started: by
// the time it starts it could be any program. The reason is shown and nothing starts.
TEST(RestoreFailure, AKeptCopyOthersMayChangeIsNotStarted) {
    struct Row {
        const char* name;
        // Gets real sandbox paths, not Windows ones, because it works on the files directly. The
        // second path is a free place outside the kept folder.
        std::function<void(const QString& copy, const QString& elsewhere)> arrange;
        const char* reason;
    };
    const Row rows[] = {
#ifdef Q_OS_WIN
        // Wine keeps a file's rights but enforces none and makes no links: the rights that let
        // another account write the copy are what the platform layer is told it read.
        {"its_rights_let_others_write",
         [](const QString&, const QString&) {
             // The check stays set for the whole process until it is replaced, so it outlives this
             // row unless the guard in the loop clears it.
             platform::setFaultCheck([](platform::Fault fault, const QString& path) {
                 return fault == platform::Fault::ForeignWriter &&
                        path.endsWith(QStringLiteral("tessavin_atualizador.exe"), Qt::CaseInsensitive);
             });
         },
         "as permissões do arquivo deixam outros usuários alterá-lo"},
#else
        {"group_may_write",
         [](const QString& copy, const QString&) { ::chmod(QFile::encodeName(copy).constData(), 0775); },
         "pode ser alterado por outros usuários"},
        {"others_may_write",
         [](const QString& copy, const QString&) { ::chmod(QFile::encodeName(copy).constData(), 0757); },
         "pode ser alterado por outros usuários"},
        {"a_link_at_its_name",
         [](const QString& copy, const QString& elsewhere) {
             // The program is moved and linked back, so the kept path still leads to the same good
             // bytes. Only the link itself can be the ground for the refusal.
             QFile::rename(copy, elsewhere);
             QFile::link(elsewhere, copy);
         },
         "não é um arquivo comum"},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the row is arranged and run at the end of each pass, also when an ASSERT
        // leaves the test early. Without it a fault set by one row would reach later tests.
        const auto noFaults = qScopeGuard([] { platform::setFaultCheck(nullptr); });
        test::Sandbox sandbox;
        // A real, startable program with mode 0755 is the sound starting point, so that only the
        // row's own change can cause the refusal.
        sandbox.write(kept(3), helperBytes());
        ::chmod(QFile::encodeName(sandbox.at(kept(3))).constData(), 0755);
        // Must follow the chmod to 0755, which would otherwise take back the write bit that a row
        // adds, such as the group's in 0775.
        row.arrange(sandbox.at(kept(3)), sandbox.at(QStringLiteral("C:\\qvtUtils\\outro.exe")));
        test::ScriptedDialogs dialogs;
        dialogs.answerConfirm(true);
        dialogs.answerInput(QStringLiteral("3"));
        NotingLauncher launcher;
        update::Restore(dialogs, launcher, {});
        EXPECT_TRUE(launcher.calls.isEmpty()) << launcher.calls.join(QLatin1Char('|')).toStdString();
        ASSERT_EQ(dialogs.shown().size(), 3u);
        EXPECT_EQ(dialogs.shown()[2].text,
                  QStringLiteral("A versão anterior não foi iniciada.\r\nA cópia guardada \"%1\" foi recusada: %2. "
                                 "Somente este usuário e os administradores podem ter permissão de alterá-la.")
                      .arg(kept(3), QString::fromUtf8(row.reason)));
    }
}

// With keys configured the kept copy is checked against the signature kept beside it.
struct SignedRestoreCase {
    const char* name;
    bool keysConfigured;
    // The signature beside the kept copy (std::nullopt: none), from the publisher's key and
    // another one.
    std::function<std::optional<QByteArray>(const test::MinisignKey& publisher, const test::MinisignKey& other,
                                            const QByteArray& copy)>
        signature;
    // The signature is made from the unchanged bytes in either case; only the file written to the
    // sandbox differs.
    bool copyAltered;             // the kept copy changed after it was signed
    // Holds two facts: whether the question is expected at all, and the answer to give. An engaged
    // false therefore means asked and declined, not unasked.
    std::optional<bool> question; // the unsigned-copy question and its answer, when asked
    const char* refusal;          // a part of the refusal message, or nullptr
    // Not the opposite of refusal: declining the unsigned copy gives no start and no refusal
    // message either.
    bool started;
};

// GoogleTest finds this through the argument's type; without it a failing row would be printed as
// raw bytes.
void PrintTo(const SignedRestoreCase& row, std::ostream* os) {
    *os << row.name;
}

// The file name here is capitalised unlike the kept copy's, and signed_copy still expects a start,
// so a difference in case alone must not lead to a refusal.
const QString kSignedPlain = QStringLiteral("versao=15.2.3.4 arquivo=Tessavin_Atualizador.exe");

const SignedRestoreCase kSignedCases[] = {
    {"signed_copy", true,
     [](const test::MinisignKey& p, const test::MinisignKey&, const QByteArray& copy) {
         return std::optional(p.sign(copy, kSignedPlain));
     },
     false, std::nullopt, nullptr, true},
    {"legacy_signed_copy", true,
     [](const test::MinisignKey& p, const test::MinisignKey&, const QByteArray& copy) {
         // The last argument asks for minisign's legacy form, which signs the file's bytes
         // directly and not a hash of them. Copies signed that way must still start.
         return std::optional(p.sign(copy, kSignedPlain, true));
     },
     false, std::nullopt, nullptr, true},
    {"altered_copy", true,
     [](const test::MinisignKey& p, const test::MinisignKey&, const QByteArray& copy) {
         return std::optional(p.sign(copy, kSignedPlain));
     },
     true, std::nullopt, "a assinatura não confere com o arquivo", false},
    {"signed_by_another_key", true,
     [](const test::MinisignKey&, const test::MinisignKey& o, const QByteArray& copy) {
         // The signature fits the bytes, but only the publisher's key is configured, so the
         // refusal must be about the unknown key.
         return std::optional(o.sign(copy, kSignedPlain));
     },
     false, std::nullopt, "que não está em [assinatura] chave_publica", false},
    {"signed_as_another_file", true,
     [](const test::MinisignKey& p, const test::MinisignKey&, const QByteArray& copy) {
         // Right key and right bytes, with only the signed file name differing. This keeps one
         // properly signed program from being taken for another.
         return std::optional(p.sign(copy, QStringLiteral("versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe")));
     },
     false, std::nullopt, "a assinatura é do arquivo \"Tessavin_Atualizador_ERP.exe\"", false},
    {"garbage_signature", true,
     [](const test::MinisignKey&, const test::MinisignKey&, const QByteArray&) {
         // A signature that cannot be read must be refused outright. Treating it as absent would
         // bring up the unsigned-copy question instead.
         return std::optional(QByteArray("lixo\n"));
     },
     false, std::nullopt, "não está no formato do minisign", false},
    {"unsigned_copy_answered_yes", true,
     [](const test::MinisignKey&, const test::MinisignKey&, const QByteArray&) { return std::optional<QByteArray>(); },
     false, true, nullptr, true},
    {"unsigned_copy_answered_no", true,
     [](const test::MinisignKey&, const test::MinisignKey&, const QByteArray&) { return std::optional<QByteArray>(); },
     false, false, nullptr, false},
    {"no_keys_nothing_checked", false,
     [](const test::MinisignKey&, const test::MinisignKey&, const QByteArray&) {
         // Both the signature and the copy are bad here, yet the start is expected, which shows
         // that without keys neither is looked at.
         return std::optional(QByteArray("lixo\n"));
     },
     true, std::nullopt, nullptr, true},
};

class SignedRestore : public testing::TestWithParam<SignedRestoreCase> {};

TEST_P(SignedRestore, StartsTheKeptCopyOnlyWhenItsSignatureHolds) {
    const SignedRestoreCase& c = GetParam();
    test::Sandbox sandbox;
    const test::MinisignKey publisher;
    const test::MinisignKey other;
    const QByteArray helper = helperBytes();
    const std::optional<QByteArray> signature = c.signature(publisher, other, helper);
    // One added byte is enough to break the signature, while the program still runs with it, as
    // the row without keys needs.
    sandbox.write(kept(1), c.copyAltered ? helper + "\n" : helper);
    if (signature)
        sandbox.write(kept(1) + QStringLiteral(".minisig"), *signature);
    std::vector<minisign::PublicKey> keys;
    if (c.keysConfigured)
        keys = minisign::parsePublicKeys(publisher.publicKeyLine());

    test::ScriptedDialogs dialogs;
    dialogs.answerConfirm(true);
    dialogs.answerInput(QStringLiteral("1"));
    // Scripted after the first confirmation, so the first answer goes to the backup question and
    // this one to the unsigned-copy question.
    if (c.question)
        dialogs.answerConfirm(*c.question);
    NotingLauncher launcher;
    test::HelperPipe pipe;
    test::HelperActions actions({QStringLiteral("--notify"), pipe.path()});

    update::Restore(dialogs, launcher, keys);

    const auto& shown = dialogs.shown();
    ASSERT_GE(shown.size(), 2u);
    // Tests whether a question is expected, not its answer, so the yes and no rows both come here.
    if (c.question) {
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[2].kind, test::ScriptedDialogs::Kind::Confirm);
        EXPECT_TRUE(shown[2].text.contains(QStringLiteral("não tem assinatura"))) << shown[2].text.toStdString();
        EXPECT_TRUE(shown[2].text.contains(kept(1)));
    } else if (c.refusal) {
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[2].kind, test::ScriptedDialogs::Kind::Message);
        EXPECT_TRUE(shown[2].text.startsWith(QStringLiteral("A versão anterior não foi iniciada.\r\n")));
        EXPECT_TRUE(shown[2].text.contains(QString::fromUtf8(c.refusal))) << shown[2].text.toStdString();
    } else {
        // With neither question nor refusal expected, only the confirmation and the input may
        // appear: a good signature is accepted silently.
        EXPECT_EQ(shown.size(), 2u) << dialogs.texts().join(QLatin1Char('|')).toStdString();
    }
    if (!c.started) {
        EXPECT_TRUE(launcher.calls.isEmpty());
        return;
    }
    EXPECT_EQ(launcher.calls, QStringList{kept(1)});
    EXPECT_EQ(pipe.awaitRecord().program, sandbox.at(kept(1)));
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SignedRestore, testing::ValuesIn(kSignedCases),
                         [](const testing::TestParamInfo<SignedRestoreCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
