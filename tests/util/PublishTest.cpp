// Publishing a release with atualizar-cli, as a publisher does it: publicar signs, refuses
// what would break the release and lays out the files to upload; verificar --completo then
// checks every source of the run, a real FTP server and a real HTTPS mirror.
#include "CliRun.h"
#include "selfupdate/ProgramRelease.h"
#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"
#include "support/MinisignKey.h"
#include "support/Sandbox.h"
#include "update/DownloadChecks.h"
#include "update/Minisign.h"
#include "update/UpdateRun.h"
#include "update/VersionText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

namespace atualizar {
namespace {

using test::CliRun;
using test::runCli;

// The name is signed too: it is the arquivo= value of the trusted comments, and the rows further
// down spell it out in full. Changing it here alone makes those rows report a signature of another
// file.
constexpr char kUpdaterName[] = "Tessavin_Atualizador_ERP.exe";
// Spaces, a comma and accented letters are deliberate test material: the password has to arrive
// unchanged through a pipe, an environment variable and a terminal. It is handled as UTF-8, so
// QString copies are made with fromUtf8.
constexpr char kPassword[] = "senha da chave, com acentuação";

QByteArray readFile(const QString& path) {
    QFile f(path);
    // Throwing keeps a missing file from passing as an empty one, which could make two absent
    // files compare equal. GoogleTest turns the exception into a failure of the running test.
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // Parent folders are created on the way, so callers can name paths such as build/ or
    // anteriores/ inside a fresh temporary folder without preparing them.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // Truncate replaces an earlier file completely, and comparing the count written with the size
    // also catches a partial write.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A publisher's key pair made by the real minisign command: encrypted with a password
// (scrypt, as minisign -G asks it twice), or without one (-W).
struct KeyPair {
    // Owns the folder that holds both key files and deletes it on destruction. The paths below are
    // therefore usable just as long as the KeyPair lives, and the struct cannot be copied.
    QTemporaryDir dir;
    QString publicFile;
    QString secretFile;
    QString publicLine; // what [assinatura] chave_publica holds

    // An empty password selects the -W form. The constructor either leaves both files and
    // publicLine filled in or throws, so a test does not go on with half a key.
    explicit KeyPair(const QByteArray& password) {
        publicFile = dir.filePath(QStringLiteral("chave.pub"));
        secretFile = dir.filePath(QStringLiteral("chave.key"));
        QStringList args{QStringLiteral("-G"), QStringLiteral("-p"), publicFile, QStringLiteral("-s"), secretFile};
        if (password.isEmpty())
            args.append(QStringLiteral("-W"));
        QProcess p;
        // Merging the channels puts minisign's error text into readAll(), which the exception
        // below quotes.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("minisign"), args);
        // One line for the password and one for its confirmation. With -W these are just two blank
        // lines. The channel is closed afterwards so that the command cannot wait for more input.
        p.write(password + '\n' + password + '\n');
        p.closeWriteChannel();
        // The wait is generous because scrypt is slow by design. waitForFinished also returns
        // false when the command could not be started, so a machine without minisign ends up here
        // too.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            throw std::runtime_error("minisign -G failed: " + p.readAll().toStdString());
        // A minisign public key file has an untrusted comment on its first line and the base64 key
        // on its second, hence index 1. value() yields an empty array instead of failing when that
        // line is absent.
        publicLine = QString::fromLatin1(readFile(publicFile).split('\n').value(1)).trimmed();
    }
};

// minisign -V over a file and its signature: exit status and what it printed.
std::pair<int, QString> minisignVerifies(const KeyPair& key, const QString& file, const QString& signature) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("minisign"), {QStringLiteral("-V"), QStringLiteral("-p"), key.publicFile,
                                         QStringLiteral("-m"), file, QStringLiteral("-x"), signature});
    p.closeWriteChannel();
    // A command that hangs or cannot be started gives -1, which cannot be mistaken for the status
    // 0 the callers compare with.
    if (!p.waitForFinished(30000))
        return {-1, QString()};
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// The .minisig minisign -S makes of `file` with `key` and that trusted comment.
QByteArray minisignSigns(const KeyPair& key, const QString& file, const QString& comment) {
    // The signature is left beside the file as well as returned. PublicarPrograma ignores the
    // return value and relies on that side effect, so the path must keep the form the command
    // looks for, the file's name plus .minisig.
    const QString signature = file + QStringLiteral(".minisig");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("minisign"),
            {QStringLiteral("-S"), QStringLiteral("-s"), key.secretFile, QStringLiteral("-m"), file,
             QStringLiteral("-x"), signature, QStringLiteral("-t"), comment});
    // Nothing is typed before standard input closes, so the key passed in must be one made without
    // a password. The callers here build theirs from an empty QByteArray.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error("minisign -S failed: " + p.readAll().toStdString());
    return readFile(signature);
}

// A stand-in updater that a run can start (a script), large enough for a patch between two
// releases to be much smaller than it; `release` changes a few bytes in its middle.
QByteArray updaterBytes(int release) {
    // The fixed seed makes the bytes a pure function of the release number. Tests call this again
    // to get the expected content or hash instead of keeping a copy, which a random seed would
    // break.
    std::mt19937 random(7);
    QByteArray noise(96 * 1024, Qt::Uninitialized);
    for (char& c : noise)
        c = static_cast<char>(random());
    // Base64 keeps the noise on one line free of newlines, so the shell sees a single comment
    // after exit 0. The 98,304 random bytes become 131,072 characters, and with the script text
    // the file has 131,092 bytes.
    QByteArray bytes = "#!/bin/sh\nexit 0\n# " + noise.toBase64() + '\n';
    // Eight characters replace eight, so the size is the same for each release: 4 writes 10000004
    // and 5 writes 10000005, a difference of one byte. Adding 10000000 keeps the number at eight
    // digits.
    bytes.replace(bytes.size() / 2, 8, QByteArray::number(10000000 + release));
    return bytes;
}

// ---------------------------------------------------------------------------------------
// publicar --assinar: the signature minisign and the runs of that channel accept.

class PublicarAssinar : public testing::Test {
protected:
    // The encrypted pair is made once per suite because deriving the key takes time.
    // PublicarAssinarRows inherits this and counts as a suite of its own, so it gets its own pair.
    // Tests share the pair and must leave its files unchanged.
    static void SetUpTestSuite() { s_encrypted = new KeyPair(kPassword); }
    static void TearDownTestSuite() {
        // Deleting the pair also removes its temporary folder. The pointer goes back to null so
        // that nothing holds a dead key between one suite and the next.
        delete s_encrypted;
        s_encrypted = nullptr;
    }
    static KeyPair* s_encrypted;
};

KeyPair* PublicarAssinar::s_encrypted = nullptr;

// One way of giving publicar the channel and the password, with the channel the signature must
// then carry.
struct SigningRow {
    const char* name;
    QStringList options;     // after "publicar VERSAO ARQUIVO --assinar CHAVE"
    bool passwordInVariable; // else on standard input, named by --senha-fd 0
    const char* channel;     // what canal= must say
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the row in a failure
// message. Without it the row would be shown as raw bytes. The other row types below do the same.
void PrintTo(const SigningRow& row, std::ostream* os) {
    *os << row.name;
}

// Joins the shared key of the base fixture with a table row. WithParamInterface is used because
// the base already derives from testing::Test.
class PublicarAssinarRows : public PublicarAssinar, public testing::WithParamInterface<SigningRow> {};

// Signed with the encrypted key and its password: minisign verifies it, and so does the
// program's own check, which accepts it for the runs of its channel and refuses it for the
// others.
TEST_P(PublicarAssinarRows, SignsForTheChannelWithTheKeysPassword) {
    const SigningRow& row = GetParam();
    QTemporaryDir dir;
    const QString updater = dir.filePath(QLatin1String(kUpdaterName));
    writeFile(updater, updaterBytes(5));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList args{QStringLiteral("publicar"), QStringLiteral("15.2.3.5"), updater, QStringLiteral("--assinar"),
                     s_encrypted->secretFile};
    // The row's options go after the key path, as the comment on the field says. A row without
    // options checks what the command does by default.
    args += row.options;
    QByteArray input;
    if (row.passwordInVariable) {
        // The variable carries the password here, and args has no --senha-fd. The other branch
        // leaves the variable alone and names descriptor 0, so each row exercises one route.
        env.insert(QStringLiteral("ATUALIZAR_SENHA_CHAVE"), QString::fromUtf8(kPassword));
    } else {
        args << QStringLiteral("--senha-fd") << QStringLiteral("0");
        // The newline ends the password line, as it would when piped from a shell.
        input = QByteArray(kPassword) + '\n';
    }
    const CliRun run = runCli(args, env, input);
    // ASSERT rather than EXPECT: without a successful run there is no signature, and the checks
    // below would only add noise.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("[sistema]\r\nversao=15.2.3.5\r\n"))) << run.out.toStdString();
    // Standard error is what ends up in build logs, so the password must not be repeated there.
    EXPECT_FALSE(run.err.contains(QString::fromUtf8(kPassword))) << run.err.toStdString();

    const QString signature = updater + QStringLiteral(".minisig");
    const QString comment = QStringLiteral("versao=15.2.3.5 arquivo=%1 canal=%2").arg(kUpdaterName, row.channel);
    // The outside judge comes first: the real minisign must verify the signature and print the
    // same trusted comment, so an error shared by the project's signing and checking code would
    // still show.
    const auto [status, said] = minisignVerifies(*s_encrypted, updater, signature);
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Trusted comment: ") + comment)) << said.toStdString();

    const std::vector<update::minisign::PublicKey> keys = update::minisign::parsePublicKeys(s_encrypted->publicLine);
    // Now the path a run takes: read the public key in its configuration form, read the signature
    // file, then verify it over the updater. The trusted comment is used for the later checks once
    // the outcome is Verified.
    const update::minisign::Verdict verdict =
        update::minisign::verifyFile(update::minisign::readSignatureFile(signature), keys, updater);
    ASSERT_EQ(verdict.outcome, update::minisign::Outcome::Verified)
        << update::minisign::refusalReason(verdict).toStdString();
    EXPECT_EQ(QString::fromUtf8(verdict.trustedComment), comment);
    // nullopt means no mismatch: the signed version and file name are the ones asked about.
    EXPECT_EQ(update::minisign::promiseMismatch(verdict.trustedComment, update::VersionKey(QStringLiteral("15.2.3.5")),
                                                QLatin1String(kUpdaterName)),
              std::nullopt);
    // The signed channel splits the three runs in two groups. With testes, TestServer must accept
    // and Production and LW must refuse. With producao it is the reverse.
    const bool forTests = QLatin1String(row.channel) == QLatin1String("testes");
    for (const update::RunId runId : {update::RunId::Production, update::RunId::TestServer, update::RunId::LW}) {
        // channelMismatch returns a reason when it refuses and nothing when it accepts, hence the
        // negation.
        const bool accepted =
            !update::minisign::channelMismatch(verdict.trustedComment, update::acceptedChannel(runId));
        // Comparing two booleans covers both directions at once. For producao and LW, accepted is
        // true and false == false is true. For producao and TestServer, accepted must be false,
        // since false == true is false.
        EXPECT_EQ(accepted, forTests == (runId == update::RunId::TestServer)) << static_cast<int>(runId);
    }
}

// The first row passes no --canal and still expects producao, which pins the default. The lambda
// uses the row name as the test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, PublicarAssinarRows,
    testing::Values(SigningRow{"production_by_default_password_on_a_descriptor", {}, false, "producao"},
                    SigningRow{"test_channel_password_in_the_environment",
                               {QStringLiteral("--canal"), QStringLiteral("testes")},
                               true,
                               "testes"},
                    SigningRow{
                        "production_named", {QStringLiteral("--canal"), QStringLiteral("producao")}, true, "producao"}),
    [](const testing::TestParamInfo<SigningRow>& info) { return std::string(info.param.name); });

// A wrong password, or none where no terminal can ask for it: refused, and no signature left.
TEST_F(PublicarAssinar, RefusesAWrongPasswordAndWritesNothing) {
    QTemporaryDir dir;
    const QString updater = dir.filePath(QLatin1String(kUpdaterName));
    writeFile(updater, updaterBytes(5));
    const QStringList args{QStringLiteral("publicar"),  QStringLiteral("15.2.3.5"), updater,
                           QStringLiteral("--assinar"), s_encrypted->secretFile,    QStringLiteral("--senha-fd"),
                           QStringLiteral("0")};
    const CliRun wrong = runCli(args, QProcessEnvironment::systemEnvironment(), "outra senha\n");
    // Status 1 is a refusal by the command, unlike the status 2 expected below for a bad argument.
    // Standard output stays empty so that a script redirecting it does not get a version file for
    // an unsigned release.
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, QString());
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("a senha da chave secreta está errada"))) << wrong.err.toStdString();
    EXPECT_FALSE(QFile::exists(updater + QStringLiteral(".minisig")));

    // Nor a password on the command line: --senha-fd takes a descriptor's number only.
    const CliRun inline_ =
        runCli({QStringLiteral("publicar"), QStringLiteral("15.2.3.5"), updater, QStringLiteral("--assinar"),
                s_encrypted->secretFile, QStringLiteral("--senha-fd"), QString::fromUtf8(kPassword)});
    // The password stands where a descriptor number belongs. The command must stop at the
    // argument, before it touches the key or writes a signature.
    EXPECT_EQ(inline_.exitCode, 2);
    EXPECT_TRUE(inline_.err.contains(QStringLiteral("descritor inválido"))) << inline_.err.toStdString();
    EXPECT_FALSE(QFile::exists(updater + QStringLiteral(".minisig")));
}

// Without a descriptor or the variable the password is typed at the terminal, which does not
// show it (a real pseudo-terminal, typed into by Python's pty module); with no terminal at
// all the command says how else to give it.
TEST_F(PublicarAssinar, AsksThePasswordAtTheTerminalWithoutShowingIt) {
    QTemporaryDir dir;
    const QString updater = dir.filePath(QLatin1String(kUpdaterName));
    writeFile(updater, updaterBytes(5));
    // The full command line, program first, because it is launched through others: Python receives
    // it as sys.argv[1:] and setsid as its own arguments.
    const QStringList publicar{QStringLiteral(ATUALIZAR_CLI), QStringLiteral("publicar"),
                               QStringLiteral("15.2.3.5"),    updater,
                               QStringLiteral("--assinar"),   s_encrypted->secretFile};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A variable inherited from the machine running the tests would answer for the password, and
    // the prompt this test waits for would not appear.
    env.remove(QStringLiteral("ATUALIZAR_SENHA_CHAVE"));
    // Hands the password to the Python script, which reads it from the environment as raw bytes,
    // so the accented letters reach the terminal unchanged.
    env.insert(QStringLiteral("SENHA_DIGITADA"), QString::fromUtf8(kPassword));
    // pty.fork gives the child a pseudo-terminal as its controlling terminal, where it becomes the
    // command. The parent reads until the prompt appears, types the password, then collects output
    // until the terminal closes, which Linux reports as an OSError on read. It prints all it saw
    // and exits with the command's status. The alarm ends a script whose prompt does not come.
    const char* typist = R"(
import os, pty, signal, sys
signal.alarm(60)
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b""
while b"Senha da chave" not in seen:
    seen += os.read(fd, 1024)
os.write(fd, os.environb[b"SENHA_DIGITADA"] + b"\n")
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
sys.stdout.buffer.write(seen)
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)";
    QProcess p;
    p.setProcessEnvironment(env);
    // After -c and the script, the remaining arguments start at sys.argv[1], so that is the path
    // of the command itself.
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-c"), QString::fromUtf8(typist)} + publicar);
    // Longer than the script's own 60 second alarm, so a stuck prompt is ended by the script and
    // not by this wait.
    ASSERT_TRUE(p.waitForFinished(90000));
    const QString seen = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << seen.toStdString() << p.readAllStandardError().toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Senha da chave \"%1\": ").arg(s_encrypted->secretFile)))
        << seen.toStdString();
    // An echoing terminal would have sent the typed characters back to the parent, which records
    // what it reads. Their absence from the transcript is the proof that echo was off.
    EXPECT_FALSE(seen.contains(QString::fromUtf8(kPassword))) << "the password was echoed:\n" << seen.toStdString();
    EXPECT_EQ(minisignVerifies(*s_encrypted, updater, updater + QStringLiteral(".minisig")).first, 0);

    // setsid: a session of its own, without a controlling terminal.
    QFile::remove(updater + QStringLiteral(".minisig"));
    // The signature of the first half is removed just above. Otherwise the last check would find
    // it and blame this run.
    QProcess detached;
    detached.setProcessEnvironment(env);
    // setsid replaces itself with the command when it does not lead a process group, as here, so
    // the exit code and output read below are the command's own.
    detached.start(QStringLiteral("setsid"), publicar);
    detached.closeWriteChannel();
    ASSERT_TRUE(detached.waitForFinished(30000));
    // Refused with a message instead of waiting for input that cannot come, which matters for a
    // build job without a terminal.
    EXPECT_EQ(detached.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(detached.readAllStandardError())
                    .contains(QStringLiteral("tem senha, e não há terminal para pedi-la: use --senha-fd N ou a "
                                             "variável ATUALIZAR_SENHA_CHAVE")));
    EXPECT_FALSE(QFile::exists(updater + QStringLiteral(".minisig")));
}

// A key without a password (minisign -G -W) signs without asking for one.
TEST(PublicarAssinarSemSenha, SignsWithAKeyWithoutPassword) {
    // Braces around QByteArray() avoid a declaration being parsed as a function. The empty
    // password makes the constructor add -W.
    const KeyPair key{QByteArray()};
    QTemporaryDir dir;
    const QString updater = dir.filePath(QLatin1String(kUpdaterName));
    writeFile(updater, updaterBytes(5));
    const CliRun run = runCli(
        {QStringLiteral("publicar"), QStringLiteral("15.2.3.5"), updater, QStringLiteral("--assinar"), key.secretFile});
    // Neither a descriptor nor the variable is given, so success shows that the password is asked
    // for according to the key and not merely because --assinar is present.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(minisignVerifies(key, updater, updater + QStringLiteral(".minisig")).first, 0);
}

// ---------------------------------------------------------------------------------------
// publicar without --assinar: a signature beside the updater that promises another release,
// and an executable of another version, are refused before anything is written.

struct ExistingRow {
    const char* name;
    const char* fixture; // a PE of tests/fixtures, or "" for a script updater
    const char* version; // VERSAO
    const char* comment; // the trusted comment of a .minisig beside it; nullptr: none; "-": not minisign
    const char* channel; // --canal, or "" for none
    // 0 when the version file is printed, 1 when the release is refused, 2 when an argument is
    // invalid.
    int exitCode;
    const char* errorPart; // a piece of standard error
};

void PrintTo(const ExistingRow& row, std::ostream* os) {
    *os << row.name;
}

class PublicarConfere : public testing::TestWithParam<ExistingRow> {};

TEST_P(PublicarConfere, TheExistingSignatureAndTheExecutablesVersion) {
    const ExistingRow& row = GetParam();
    QTemporaryDir dir;
    const QString updater = dir.filePath(QLatin1String(kUpdaterName));
    // Kept in a variable because the same bytes are written as the updater and signed below.
    const QByteArray bytes =
        *row.fixture ? readFile(test::fixturesDir() + QLatin1Char('/') + QLatin1String(row.fixture)) : updaterBytes(5);
    writeFile(updater, bytes);
    const QString signature = updater + QStringLiteral(".minisig");
    // Three cases: a file that is not a signature, a real signature with the row's trusted
    // comment, or no file at all when comment is null. The null test must come first, since
    // QLatin1String would otherwise be compared for a row that has none.
    if (row.comment && QLatin1String(row.comment) == QLatin1String("-")) {
        writeFile(signature, "não é uma assinatura\n");
    } else if (row.comment) {
        // A new key whose public half is not handed to the command. What these rows test is
        // therefore what the trusted comment promises and not who signed it.
        const test::MinisignKey key;
        writeFile(signature, key.sign(bytes, QString::fromUtf8(row.comment)));
    }
    QStringList args{QStringLiteral("publicar"), QString::fromLatin1(row.version), updater};
    if (*row.channel)
        args << QStringLiteral("--canal") << QString::fromLatin1(row.channel);
    const CliRun run = runCli(args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(row.errorPart))) << run.err.toStdString();
    if (row.exitCode != 0) {
        // A refusal leaves standard output empty, so a redirected version file cannot announce the
        // release that was refused.
        EXPECT_EQ(run.out, QString());
    } else {
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("[sistema]\r\nversao=%1\r\n").arg(row.version)))
            << run.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PublicarConfere,
    testing::Values(ExistingRow{"matching_signature", "", "15.2.3.5",
                                "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe canal=producao", "", 0, ""},
                    ExistingRow{"matching_test_channel", "", "15.2.4.0",
                                "versao=15.2.4.0 arquivo=Tessavin_Atualizador_ERP.exe canal=testes", "testes", 0, ""},
                    ExistingRow{"no_signature_is_said", "", "15.2.3.5", nullptr, "", 0, "sem assinatura"},
                    ExistingRow{"signature_of_another_version", "", "15.2.3.5",
                                "versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe canal=producao", "", 1,
                                "a assinatura é da versão 15.2.3.4"},
                    ExistingRow{"signature_of_another_file", "", "15.2.3.5",
                                "versao=15.2.3.5 arquivo=Tessavin_Atualizador.exe", "", 1,
                                "a assinatura é do arquivo \"Tessavin_Atualizador.exe\""},
                    ExistingRow{"signature_of_the_test_channel", "", "15.2.3.5",
                                "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe canal=testes", "producao", 1,
                                "a assinatura é do canal \"testes\""},
                    ExistingRow{"signature_of_the_programs_installer", "", "15.2.3.5",
                                "canal=programa versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe", "", 1,
                                "a assinatura é do canal \"programa\""},
                    ExistingRow{"unnamed_channel_for_the_test_server", "", "15.2.3.5",
                                "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe", "testes", 1,
                                "não informa o canal"},
                    ExistingRow{"not_a_minisign_file", "", "15.2.3.5", "-", "", 1, "não está no formato do minisign"},
                    ExistingRow{"pe_of_its_own_version", "v64_15_2_3_4.exe", "15.2.3.4", nullptr, "", 0, ""},
                    ExistingRow{"pe_of_another_version", "v64_15_2_3_4.exe", "15.2.3.5", nullptr, "", 1,
                                "é da versão 15.2.3.4 (o recurso de versão do executável), e não da 15.2.3.5"},
                    ExistingRow{"pe_without_a_version_is_said", "no_version.exe", "15.2.3.5", nullptr, "", 0,
                                "não tem recurso de versão"},
                    ExistingRow{"unknown_channel", "", "15.2.3.5", nullptr, "homologacao", 2, "canal inválido"}),
    [](const testing::TestParamInfo<ExistingRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// publicar --saida: every file to upload in one folder, listed in the order to upload them.

struct OutputRow {
    const char* name;
    const char* version;
    const char* channel;
    const char* versionFile; // the name the channel's run reads
    const char* folder;      // where the order says they go
};

void PrintTo(const OutputRow& row, std::ostream* os) {
    *os << row.name;
}

class PublicarSaida : public testing::TestWithParam<OutputRow> {};

TEST_P(PublicarSaida, WritesEveryFileToUploadAndListsThemInOrder) {
    const OutputRow& row = GetParam();
    const KeyPair key{QByteArray()};
    QTemporaryDir dir;
    // Both releases have the same file name, as they do for a publisher, so they need separate
    // folders.
    const QString updater = dir.filePath(QStringLiteral("build/") + QLatin1String(kUpdaterName));
    const QString earlier = dir.filePath(QStringLiteral("anteriores/") + QLatin1String(kUpdaterName));
    writeFile(updater, updaterBytes(5));
    writeFile(earlier, updaterBytes(4));
    // Not created here: making the folder is part of what --saida must do.
    const QString out = dir.filePath(QStringLiteral("enviar"));
    const CliRun run =
        runCli({QStringLiteral("publicar"), QString::fromLatin1(row.version), updater, QStringLiteral("--delta-de"),
                earlier, QStringLiteral("--assinar"), key.secretFile, QStringLiteral("--canal"),
                QString::fromLatin1(row.channel), QStringLiteral("--saida"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // A patch is named after the release it starts from: the first 16 hexadecimal digits, or 8
    // bytes, of the SHA-256 of the earlier updater. Computing it here from the bytes checks the
    // name independently of the command.
    const QString patchKey =
        QString::fromLatin1(QCryptographicHash::hash(updaterBytes(4), QCryptographicHash::Sha256).toHex().left(16));
    const QString inOut = out + QLatin1Char('/') + QLatin1String(kUpdaterName);
    // The version file comes last because it announces the others. Uploaded earlier, it would send
    // a run to files that are not on the server yet. The indexes 0 to 3 are used below for
    // updater, signature, patch and version file.
    const QStringList order{inOut, inOut + QStringLiteral(".minisig"),
                            inOut + QStringLiteral(".de-") + patchKey + QStringLiteral(".zst"),
                            out + QLatin1Char('/') + QLatin1String(row.versionFile)};
    // Whole output, compared exactly: one path per line and nothing else, so a script can upload
    // line by line.
    EXPECT_EQ(run.out, order.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    EXPECT_TRUE(run.err.contains(QStringLiteral("para a pasta \"%1\", nesta ordem").arg(row.folder)))
        << run.err.toStdString();
    // Together with the list above, the count rules out a leftover such as a temporary file that
    // would be uploaded by someone copying the folder.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), order.size());
    EXPECT_TRUE(readFile(order[0]) == updaterBytes(5));
    EXPECT_EQ(minisignVerifies(key, order[0], order[1]).first, 0);
    EXPECT_FALSE(QFile::exists(updater + QStringLiteral(".minisig"))) << "written beside the build too";

    // The version file is the one publicar prints without --saida, announcing that patch.
    const CliRun printed =
        runCli({QStringLiteral("publicar"), QString::fromLatin1(row.version), order[0], QStringLiteral("--delta-de"),
                earlier, QStringLiteral("--canal"), QString::fromLatin1(row.channel)});
    // This second run works on the copy in the output folder, with the signature of the first run
    // beside it. The updater, the earlier release and the channel are the same, so the version
    // file must come out the same.
    ASSERT_EQ(printed.exitCode, 0) << printed.err.toStdString();
    EXPECT_EQ(QString::fromLatin1(readFile(order[3])), printed.out);
    // The announced size must be that of the patch really written. The space after the number is
    // part of the check: it shows the number ends there, so 123 cannot pass for 1234.
    EXPECT_TRUE(printed.out.contains(QStringLiteral("delta.%1=%2 ").arg(patchKey).arg(readFile(order[2]).size())))
        << printed.out.toStdString();
}

// The second row's folder keeps a placeholder in angle brackets, which the command prints as it
// stands because the folder depends on the system.
INSTANTIATE_TEST_SUITE_P(Rows, PublicarSaida,
                         testing::Values(OutputRow{"production_15", "15.2.3.5", "producao", "versaoonlineerp.ini",
                                                   "/contratos/tessavin_erp/"},
                                         OutputRow{"production_14", "14.9.0.1", "producao", "versaoonline.ini",
                                                   "/contratos/<pasta do sistema>/"},
                                         OutputRow{"test_server", "15.2.4.0", "testes", "versaoonline.ini",
                                                   "/www/contratos/tessavin_erp/"}),
                         [](const testing::TestParamInfo<OutputRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// publicar-programa: a release of the program itself, signed for the channel "programa" that
// no ERP updater's run accepts. The installer stands in as a real PE with a version resource.

struct ProgramRow {
    const char* name;
    const char* version; // VERSAO
    bool sign;           // --assinar; else a .minisig with `comment` beside the installer
    const char* comment; // nullptr: none beside it
    // 0 when published, with or without a signature, 1 when the installer or its signature
    // contradicts VERSAO or the channel, 2 when VERSAO is not a version.
    int exitCode;
    const char* errorPart; // a piece of standard error
};

void PrintTo(const ProgramRow& row, std::ostream* os) {
    *os << row.name;
}

class PublicarPrograma : public testing::TestWithParam<ProgramRow> {};

TEST_P(PublicarPrograma, SignsTheInstallerForTheProgramsChannelOnly) {
    const ProgramRow& row = GetParam();
    const KeyPair key{QByteArray()};
    QTemporaryDir dir;
    // The name is data as well: it must come back unchanged in the version file and in the trusted
    // comment, and two rows of the table repeat it.
    const QString name = QStringLiteral("atualizar-tessavin-1.2.3.123-win64-setup.exe");
    const QString installer = dir.filePath(QStringLiteral("build/") + name);
    const QByteArray bytes = readFile(test::fixturesDir() + QStringLiteral("/v64_1_2_3_123.exe"));
    writeFile(installer, bytes);
    // Called for the file it leaves beside the installer. It must run before the command, which
    // looks for that signature when --assinar is absent.
    if (row.comment)
        minisignSigns(key, installer, QString::fromUtf8(row.comment));
    const QString out = dir.filePath(QStringLiteral("enviar"));
    QStringList args{QStringLiteral("publicar-programa"), QString::fromLatin1(row.version), installer,
                     QStringLiteral("--saida"), out};
    if (row.sign)
        args << QStringLiteral("--assinar") << key.secretFile;
    const CliRun run = runCli(args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(row.errorPart))) << run.err.toStdString();
    if (row.exitCode != 0) {
        // The version file is what a site's copy reads to learn of a release, so its absence shows
        // that a refused one was not announced.
        EXPECT_FALSE(QFile::exists(out + QStringLiteral("/versaoprograma.ini"))) << "written after a refusal";
        return;
    }
    const QString inOut = out + QLatin1Char('/') + name;
    // With neither --assinar nor an existing signature there is no .minisig to list, so the output
    // has two lines instead of three and the checks on the signature below do not apply.
    if (!row.sign && !row.comment) { // published all the same, and no site will take it
        EXPECT_EQ(run.out, inOut + QStringLiteral("\n") + out + QStringLiteral("/versaoprograma.ini\n"));
        return;
    }
    const QStringList order{inOut, inOut + QStringLiteral(".minisig"), out + QStringLiteral("/versaoprograma.ini")};
    // For rows that bring their own signature this also shows that it was carried into the output
    // folder along with the installer.
    EXPECT_EQ(run.out, order.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    EXPECT_TRUE(run.err.contains(QStringLiteral("para a pasta \"/contratos/atualizar_tessavin/\", nesta ordem")))
        << run.err.toStdString();
    EXPECT_TRUE(readFile(inOut) == bytes);

    // The version file as a site's copy reads it.
    const selfupdate::ProgramRelease release = selfupdate::parseRelease(readFile(order[2]));
    // The text goes through parseRelease, so writer and reader are tested against each other.
    // Version, name, hash and size are then compared with the installer itself, not with what the
    // command said.
    EXPECT_EQ(release.version, QStringLiteral("1.2.3.123"));
    EXPECT_EQ(release.file, name);
    EXPECT_EQ(release.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(release.size, bytes.size());

    // minisign accepts the signature; the program takes it as this release, the ERP's runs never.
    const QString comment = QStringLiteral("canal=programa versao=1.2.3.123 arquivo=%1").arg(name);
    // Verified against the copy in the output folder, since that is the file to be uploaded.
    const auto [status, said] = minisignVerifies(key, inOut, order[1]);
    EXPECT_EQ(status, 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Trusted comment: ") + comment)) << said.toStdString();
    const std::vector<update::minisign::PublicKey> keys = update::minisign::parsePublicKeys(key.publicLine);
    const update::minisign::Verdict verdict =
        update::minisign::verifyFile(update::minisign::readSignatureFile(order[1]), keys, inOut);
    ASSERT_EQ(verdict.outcome, update::minisign::Outcome::Verified);
    // The program's own channel accepts the signature, and the next check ties it to this version
    // and file name. Verifying alone proves just the key and the content.
    EXPECT_EQ(update::minisign::channelMismatch(verdict.trustedComment, update::minisign::Channel::Program),
              std::nullopt);
    EXPECT_EQ(update::minisign::promiseMismatch(verdict.trustedComment, update::VersionKey(release.version), name),
              std::nullopt);
    // A returned reason means refusal. All three updater runs must give one, otherwise an
    // installer of the program could be started in place of an updater signed with the same key.
    for (const update::RunId runId : {update::RunId::Production, update::RunId::TestServer, update::RunId::LW})
        EXPECT_TRUE(update::minisign::channelMismatch(verdict.trustedComment, update::acceptedChannel(runId)))
            << static_cast<int>(runId);
}

// In the two rows signed with the wrong promise the key is the right one, so the refusal comes
// from the trusted comment: one names the channel producao, the other version 1.2.3.122.
INSTANTIATE_TEST_SUITE_P(
    Rows, PublicarPrograma,
    testing::Values(
        ProgramRow{"signed", "1.2.3.123", true, nullptr, 0, ""},
        ProgramRow{"existing_signature_of_this_release", "1.2.3.123", false,
                   "canal=programa versao=1.2.3.123 arquivo=atualizar-tessavin-1.2.3.123-win64-setup.exe", 0, ""},
        ProgramRow{"signature_of_an_erp_updater", "1.2.3.123", false,
                   "versao=1.2.3.123 arquivo=atualizar-tessavin-1.2.3.123-win64-setup.exe canal=producao", 1,
                   "a assinatura é do canal \"producao\", e esta atualização só aceita o canal \"programa\""},
        ProgramRow{"signature_of_another_version", "1.2.3.123", false,
                   "canal=programa versao=1.2.3.122 arquivo=atualizar-tessavin-1.2.3.123-win64-setup.exe", 1,
                   "a assinatura é da versão"},
        ProgramRow{"unsigned", "1.2.3.123", false, nullptr, 0, "sem assinatura"},
        ProgramRow{"installer_of_another_version", "1.2.3.124", true, nullptr, 1,
                   "é da versão \"1.2.3.123\" (o recurso de versão do instalador), e não da 1.2.3.124"},
        ProgramRow{"version_that_is_none", "1.2.x", true, nullptr, 2, "versão inválida \"1.2.x\""}),
    [](const testing::TestParamInfo<ProgramRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// verificar --completo: a release published with --saida, uploaded to a real FTP server and
// a real HTTPS mirror, then checked on both; each row spoils one thing first.

enum class Spoil {
    // The side that is spoiled decides which source an error must name. WrongSize,
    // CompressedOfAnotherSize and TestChannelSignature change the FTP server, which reports as
    // IdFTP_MasterWEB. BadSignature, MissingPatch, MissingCompressed and MirrorBehind change the
    // mirror, which reports as localhost. OnlyVersionFile affects both.
    Nothing,
    OnlyVersionFile,
    WrongSize,
    BadSignature,
    MissingPatch,
    MissingCompressed,
    CompressedOfAnotherSize,
    MirrorBehind,
    TestChannelSignature
};

struct CompleteRow {
    const char* name;
    Spoil spoil;
    // 10 means a newer release is published and complete on each source, 1 that some source lacks
    // something or disagrees. Below, 10 also selects the set of checks to apply.
    int exitCode;
    QStringList errorParts; // pieces of standard error
    // Defaulted so that the rows that need no change can leave it out. When false, the signature
    // cannot be verified, but its channel is still read.
    bool keys = true;       // the deployment file has [assinatura] chave_publica
};

void PrintTo(const CompleteRow& row, std::ostream* os) {
    *os << row.name;
}

class VerificarCompleto : public testing::TestWithParam<CompleteRow> {};

TEST_P(VerificarCompleto, NamesWhatASourceLacks) {
    const CompleteRow& row = GetParam();
    const KeyPair key{QByteArray()};
    // The sandbox and both servers live as long as the test, since the command is run against them
    // up to three times below.
    test::Sandbox drive;
    test::FtpTestServer ftp;
    test::HttpTestServer mirror;
    drive.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    drive.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe"),
                readFile(test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe")));
    drive.mkdir(QStringLiteral("c:\\qvtutils")); // a site's, where the run downloads
    // One deployment file joins the three parts: the FTP sections the server supplies, the
    // mirror's address with its certificate as the authority to trust, and the public key when the
    // row has one. The mirror's address ends in /at, so its files are stored under that prefix.
    drive.write(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.ini"),
                ftp.deploymentSections() +
                    QStringLiteral("[espelhos]\r\nproducao=%1\r\nca=%2\r\n")
                        .arg(mirror.baseUrl(QStringLiteral("/at")), mirror.certificateFile())
                        .toUtf8() +
                    (row.keys ? QStringLiteral("[assinatura]\r\nchave_publica=%1\r\n").arg(key.publicLine).toUtf8()
                              : QByteArray()));

    QTemporaryDir dir;
    const QString updater = dir.filePath(QLatin1String(kUpdaterName));
    const QString earlier = dir.filePath(QStringLiteral("anterior.exe"));
    writeFile(updater, updaterBytes(5));
    writeFile(earlier, updaterBytes(4));
    const QString out = dir.filePath(QStringLiteral("enviar"));
    // --comprimir adds the compressed whole updater to the four files of PublicarSaida, which
    // makes five.
    const CliRun published = runCli({QStringLiteral("publicar"), QStringLiteral("15.2.3.5"), updater,
                                     QStringLiteral("--delta-de"), earlier, QStringLiteral("--assinar"), key.secretFile,
                                     QStringLiteral("--saida"), out, QStringLiteral("--comprimir")});
    ASSERT_EQ(published.exitCode, 0) << published.err.toStdString();
    QStringList uploads = published.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The count guards the index below: the version file is the fifth and last path, so mid(4)
    // leaves just that one.
    ASSERT_EQ(uploads.size(), 5) << published.out.toStdString();
    if (row.spoil == Spoil::OnlyVersionFile)
        uploads = uploads.mid(4);
    const QString folder = QStringLiteral("/contratos/tessavin_erp/");
    // Each file goes to the same folder on both sources. Files missing from the mirror are skipped
    // here, while altered ones are overwritten after the loop.
    for (const QString& file : uploads) {
        const QString name = QFileInfo(file).fileName();
        ftp.put(folder + name, readFile(file));
        // The compressed updater is matched by its full name because the patch also ends in .zst.
        // A test on the ending would remove both and blur the two rows.
        if (!(row.spoil == Spoil::MissingPatch && name.contains(QStringLiteral(".de-"))) &&
            !(row.spoil == Spoil::MissingCompressed && name == QLatin1String(kUpdaterName) + QStringLiteral(".zst")))
            mirror.put(QStringLiteral("/at") + folder + name, readFile(file));
    }
    const QString remoteUpdater = folder + QLatin1String(kUpdaterName);
    // One added newline makes the file 131,093 bytes instead of 131,092, enough to differ from the
    // size announced. put replaces what the loop uploaded.
    if (row.spoil == Spoil::WrongSize)
        ftp.put(remoteUpdater, updaterBytes(5) + "\n");
    // This text is 23 bytes long, the number the row's expected message quotes. Changing the text
    // means changing that message.
    if (row.spoil == Spoil::CompressedOfAnotherSize)
        ftp.put(remoteUpdater + QStringLiteral(".zst"), "not the frame published");
    // Key, version, file name and channel are all right and just the signed content is that of
    // release 4, so the refusal must come from comparing the signature with the file.
    if (row.spoil == Spoil::BadSignature) // the signature of an earlier build of the release left in place
        mirror.put(
            QStringLiteral("/at") + remoteUpdater + QStringLiteral(".minisig"),
            minisignSigns(key, earlier, QStringLiteral("versao=15.2.3.5 arquivo=%1 canal=producao").arg(kUpdaterName)));
    // Version and file name are right and the channel alone is wrong. The row that uses it has no
    // public key configured, so the trusted comment is judged without verifying the signature.
    if (row.spoil == Spoil::TestChannelSignature) // signed for the test server
        ftp.put(
            remoteUpdater + QStringLiteral(".minisig"),
            minisignSigns(key, updater, QStringLiteral("versao=15.2.3.5 arquivo=%1 canal=testes").arg(kUpdaterName)));
    if (row.spoil == Spoil::MirrorBehind)
        mirror.put(QStringLiteral("/at") + folder + QStringLiteral("versaoonlineerp.ini"),
                   "[sistema]\r\nversao=15.2.3.4\r\n");

    const CliRun run = runCli({QStringLiteral("verificar"), QStringLiteral("--completo")});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for the installed version, one for the published, then one per source, the mirror
    // before the FTP server. The assertion protects the indexing that follows.
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("instalada 15.2.3.4"));
    EXPECT_EQ(lines[1], QStringLiteral("publicada 15.2.3.5"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("fonte localhost: "))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("fonte IdFTP_MasterWEB: "))) << lines[3].toStdString();
    if (row.exitCode == 10) {
        // Both sources must be described in full: the updater, how its signature was judged, the
        // compressed file and the one patch. Without a public key the line has to say that the
        // signature was not checked, so complete is not read as verified.
        for (const QString& line : lines.mid(2))
            EXPECT_TRUE(line.contains(QStringLiteral(": completa: atualizador de ")) &&
                        line.contains(row.keys ? QStringLiteral("assinatura da chave")
                                               : QStringLiteral("assinatura não conferida (sem [assinatura] "
                                                                "chave_publica)")) &&
                        line.contains(QStringLiteral(", atualizador comprimido, 1 atualização parcial")))
                << line.toStdString();
        EXPECT_EQ(run.err, QString());
    } else {
        // At least one source is marked incomplete. Which one, and why, is left to errorParts,
        // because a row may spoil one source and leave the other complete.
        EXPECT_TRUE(run.out.contains(QStringLiteral(": incompleta"))) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("a versão 15.2.3.5 não está completa em todas as fontes")))
            << run.err.toStdString();
    }
    for (const QString& part : row.errorParts)
        EXPECT_TRUE(run.err.contains(part)) << part.toStdString() << " missing in\n" << run.err.toStdString();

    // The same as one JSON object: whether the release is complete, each source's problems.
    const CliRun json = runCli({QStringLiteral("verificar"), QStringLiteral("--completo"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, row.exitCode) << json.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // The boolean must agree with the exit status, so a program reading the JSON and a script
    // reading the status reach the same conclusion.
    EXPECT_EQ(object.value(QStringLiteral("completa")).toBool(), row.exitCode == 10) << json.out.toStdString();
    const QJsonArray sources = object.value(QStringLiteral("fontes")).toArray();
    ASSERT_EQ(sources.size(), 2) << json.out.toStdString();
    // Problems are added up over both sources and compared with the text run, where each one
    // starts a line with a dash. Counting a newline before the dash works for the first one too,
    // since a heading line comes before it. A complete release gives 0 on both sides.
    int problems = 0;
    for (const QJsonValue& source : sources)
        problems += static_cast<int>(source.toObject().value(QStringLiteral("problemas")).toArray().size());
    EXPECT_EQ(problems, run.err.count(QStringLiteral("\n- ")));

    // Plain verificar, as before: the version file alone.
    if (row.spoil == Spoil::OnlyVersionFile) {
        // The same sources that fail the complete check still give status 10 here: the plain form
        // compares versions and does not look for the updater.
        const CliRun plain = runCli({QStringLiteral("verificar")});
        EXPECT_EQ(plain.exitCode, 10) << plain.err.toStdString();
    }
}

const QString kUpdaterOnServer = QStringLiteral("\"/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe\"");

// Each expected piece begins with the name of the source at fault where it matters, so a correct
// problem blamed on the wrong source fails. The patch row stops at .de- because the rest of that
// name is a hash.
INSTANTIATE_TEST_SUITE_P(
    Rows, VerificarCompleto,
    testing::Values(
        CompleteRow{"complete_release", Spoil::Nothing, 10, {}},
        CompleteRow{"complete_release_without_keys", Spoil::Nothing, 10, {}, false},
        CompleteRow{"without_keys_the_channel_is_still_checked",
                    Spoil::TestChannelSignature,
                    1,
                    {QStringLiteral("- IdFTP_MasterWEB: a assinatura \"/contratos/tessavin_erp/"
                                    "Tessavin_Atualizador_ERP.exe.minisig\" foi recusada: a assinatura é do canal "
                                    "\"testes\"")},
                    false},
        CompleteRow{"only_the_version_file",
                    Spoil::OnlyVersionFile,
                    1,
                    {QStringLiteral("- localhost: falta o atualizador ") + kUpdaterOnServer,
                     QStringLiteral("- IdFTP_MasterWEB: falta o atualizador ") + kUpdaterOnServer,
                     QStringLiteral("falta a atualização parcial"), QStringLiteral("falta o atualizador comprimido")}},
        CompleteRow{"updater_of_another_size",
                    Spoil::WrongSize,
                    1,
                    {QStringLiteral("- IdFTP_MasterWEB: o atualizador ") + kUpdaterOnServer + QStringLiteral(" tem ")}},
        CompleteRow{"signature_of_another_build",
                    Spoil::BadSignature,
                    1,
                    {QStringLiteral("- localhost: a assinatura \"/contratos/tessavin_erp/"
                                    "Tessavin_Atualizador_ERP.exe.minisig\" foi recusada: a assinatura não confere "
                                    "com o arquivo")}},
        CompleteRow{"patch_missing_on_the_mirror",
                    Spoil::MissingPatch,
                    1,
                    {QStringLiteral("- localhost: falta a atualização parcial \"/contratos/tessavin_erp/"
                                    "Tessavin_Atualizador_ERP.exe.de-")}},
        CompleteRow{"compressed_whole_missing_on_the_mirror",
                    Spoil::MissingCompressed,
                    1,
                    {QStringLiteral("- localhost: falta o atualizador comprimido \"/contratos/tessavin_erp/"
                                    "Tessavin_Atualizador_ERP.exe.zst\"")}},
        CompleteRow{
            "compressed_whole_of_another_size",
            Spoil::CompressedOfAnotherSize,
            1,
            {QStringLiteral("- IdFTP_MasterWEB: o atualizador comprimido \"/contratos/tessavin_erp/"
                            "Tessavin_Atualizador_ERP.exe.zst\" tem 23 bytes, e o arquivo de versão anuncia ")}},
        CompleteRow{"mirror_still_on_the_previous_release",
                    Spoil::MirrorBehind,
                    1,
                    {QStringLiteral("- localhost: publica a versão 15.2.3.4, e outra fonte publica a 15.2.3.5")}}),
    [](const testing::TestParamInfo<CompleteRow>& info) { return std::string(info.param.name); });

} // namespace
} // namespace atualizar
