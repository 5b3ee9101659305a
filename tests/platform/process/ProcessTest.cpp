// The process layer with real processes: the helper program stands in for every program.

#include "platform/Process.h"
#include "core/Error.h"
#include "support/helper_program/HelperProgram.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Sessions, /dev/null, descriptors and an end seen through one are POSIX's: the checks of
// them are built on POSIX only (Windows waits on the process itself).
#ifndef Q_OS_WIN
#include <poll.h>
#include <unistd.h>
#endif

using namespace atualizar;
using namespace atualizar::platform;
using atualizar::test::helperProgram;

namespace {

// The name also becomes the last part of the test's name, so it must be unique among the rows and
// hold only letters, digits and underscores.
struct SplitCase {
    const char* name;
    QString line;
    QStringList expected;
};

// Names the row in test listings.
void PrintTo(const SplitCase& row, std::ostream* os) {
    *os << row.name;
}

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

// Comparing whole lists checks the number of tokens too, so an empty argument that was dropped, or
// a blank run that produced an extra token, fails the row.
TEST_P(SplitCommandLine, GivesTheTokensAProgramSees) {
    EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().expected);
}

// The first token follows a simpler rule than the rest: a backslash before a quote is plain text
// there, so "C:\dir\" ends at its second quote. In later tokens a run of backslashes counts only
// when a quote follows. Each pair then gives one backslash, and an odd one left over makes the
// quote literal: a\\"b c" gives a\b c (one pair, then an opening quote), while a\\\"b gives a\"b.
// A quote left open runs to the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Rows, SplitCommandLine,
    testing::Values(
        SplitCase{"empty", "", {}}, SplitCase{"blanks_only", " \t ", {}}, SplitCase{"program_alone", "prog", {"prog"}},
        SplitCase{"leading_blanks_skipped", "  prog a", {"prog", "a"}},
        SplitCase{"blanks_and_tabs_separate", "prog a\t b  c", {"prog", "a", "b", "c"}},
        SplitCase{"unquoted_path_with_spaces_splits", R"(C:\Program Files\x.exe)", {R"(C:\Program)", R"(Files\x.exe)"}},
        SplitCase{"quoted_program_with_spaces", R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
        SplitCase{"program_keeps_backslash_before_quote", R"("C:\dir\" a)", {R"(C:\dir\)", "a"}},
        SplitCase{"unterminated_program_quote", R"("C:\a b)", {R"(C:\a b)"}},
        SplitCase{"quoted_argument", R"(p "a b" c)", {"p", "a b", "c"}},
        SplitCase{"quotes_inside_token_join", R"(p a"b c"d)", {"p", "ab cd"}},
        SplitCase{"empty_quoted_argument", R"(p "" x)", {"p", "", "x"}},
        SplitCase{"doubled_quote_inside_quotes", R"(p "a""b")", {"p", R"(a"b)"}},
        SplitCase{"escaped_quote", R"(p a\"b)", {"p", R"(a"b)"}},
        SplitCase{"even_backslashes_then_quote", R"(p a\\"b c")", {"p", R"(a\b c)"}},
        SplitCase{"odd_backslashes_then_quote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
        SplitCase{"backslashes_without_quote_literal", R"(p C:\a\\b\)", {"p", R"(C:\a\\b\)"}},
        SplitCase{"unterminated_argument_quote", R"(p "a b)", {"p", "a b"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The command line a Windows program is started with must give back, through the rules its
// C run-time splits by, exactly the arguments it was built from.
struct JoinCase {
    const char* name;
    // The first entry is the program; it is quoted by another rule than the arguments after it.
    QStringList argv;
    QString line;
};

void PrintTo(const JoinCase& row, std::ostream* os) {
    *os << row.name;
}

class WindowsCommandLine : public testing::TestWithParam<JoinCase> {};

// The exact text pins the quoting style, and the round trip shows that the text means the same
// arguments. The second check does not use the row's line, so changing one of the two functions
// alone shows up here.
TEST_P(WindowsCommandLine, IsSplitBackIntoTheSameArguments) {
    EXPECT_EQ(windowsCommandLine(GetParam().argv), GetParam().line);
    EXPECT_EQ(splitCommandLine(windowsCommandLine(GetParam().argv)), GetParam().argv);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowsCommandLine,
    testing::Values(
        JoinCase{"program_alone", {R"(C:\qvtutils\x.exe)"}, R"("C:\qvtutils\x.exe")"},
        JoinCase{"program_with_blanks", {R"(C:\Program Files\a b.exe)", "/S"}, R"("C:\Program Files\a b.exe" /S)"},
        JoinCase{"plain_arguments_unquoted", {"p", "a", "-x=1"}, R"("p" a -x=1)"},
        JoinCase{"empty_argument", {"p", ""}, R"("p" "")"},
        JoinCase{"argument_with_blank_and_tab", {"p", "a b\tc"}, "\"p\" \"a b\tc\""},
        JoinCase{"quote_inside", {"p", R"(a"b)"}, R"("p" "a\"b")"},
        JoinCase{"backslashes_before_quote_doubled", {"p", R"(a\\"b)"}, R"("p" "a\\\\\"b")"},
        JoinCase{"folder_with_blank_ending_in_backslash", {"p", R"(C:\a b\)"}, R"("p" "C:\a b\\")"},
        JoinCase{"backslashes_alone_stay", {"p", R"(C:\a\\b)"}, R"("p" C:\a\\b)"}),
    [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// Contents decide the kind, not the extension: text.exe holding "hello" is no program, and a
// script needs no extension to be native.
TEST(ProgramKind, ReadsTheFirstBytes) {
    QTemporaryDir dir;
    // The file is closed when the lambda returns, which flushes the bytes before programKind opens
    // the path.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // The explicit length keeps the zero byte, at which a plain literal would be cut.
    EXPECT_EQ(programKind(write("pe.exe", QByteArray("MZ\x90\0", 4))), ProgramKind::Windows);
    // The literal is split because E is a hexadecimal digit: written together, the escape \x7f
    // would swallow it.
    EXPECT_EQ(programKind(write("elf", "\x7f"
                                       "ELF\x02")),
              ProgramKind::Native);
    EXPECT_EQ(programKind(write("script", "#!/bin/sh\n")), ProgramKind::Native);
    EXPECT_EQ(programKind(write("text.exe", "hello")), ProgramKind::NotProgram);
    // Three bytes, one short of the four that mark an ELF file, so a partial match must not count.
    EXPECT_EQ(programKind(write("elf_too_short", "\x7f"
                                                 "EL")),
              ProgramKind::NotProgram);
    EXPECT_EQ(programKind(write("empty", "")), ProgramKind::NotProgram);
    EXPECT_EQ(programKind(dir.filePath(QStringLiteral("missing"))), ProgramKind::Missing);
    // A folder exists but cannot be run as a program, so it gets the same answer as a path with
    // nothing there.
    EXPECT_EQ(programKind(dir.path()), ProgramKind::Missing);
}

// Both ways of seeing a program's end must give the same answers.
class ChildProcessTest : public testing::TestWithParam<ChildProcess::EndWatch> {};

// Where there are descriptors, the order matters: the end is first seen through the descriptor,
// and only then is the code collected with wait().
TEST_P(ChildProcessTest, ReturnsTheExitCodeOnceTheEndDescriptorIsReadable) {
    // Zero, an ordinary failure and 255, the largest status a POSIX exit can pass on.
    for (const quint32 code : {0u, 3u, 255u}) {
        ChildProcess child({helperProgram(), QStringLiteral("--exit"), QString::number(code)}, GetParam());
#ifndef Q_OS_WIN
        // A timeout of -1 blocks until the child ends, so the check does not depend on how fast
        // the machine is.
        pollfd p{child.endedDescriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, -1), 1);
#endif
        EXPECT_EQ(child.wait(), code);
        // POSIX hands over an ended child's status only once, so the first wait() has to keep the
        // code for later calls.
        EXPECT_EQ(child.wait(), code) << "a second wait gives the same answer";
    }
}

// A killed program has no exit code of its own; wait() reports 128 plus the signal number, as
// shells do, here 128 + 9 = 137.
TEST_P(ChildProcessTest, ASignalEndGivesOneHundredTwentyEightPlusItsNumber) {
    test::HelperPipe pipe;
    ChildProcess child({helperProgram(), QStringLiteral("--notify"), pipe.path(), QStringLiteral("--pause")},
                       GetParam());
    // Waiting for the record first proves that the helper is already running its own code when it
    // is stopped, and gives its own view of its pid to compare.
    const test::HelperRecord r = pipe.awaitRecord();
    EXPECT_EQ(r.pid, child.pid());
    test::stopProcess(child.pid());
    EXPECT_EQ(child.wait(), 128u + 9u);
}

// Each ChildProcessTest case runs once for each way of watching, so a difference between them
// shows as one failing half of a pair.
INSTANTIATE_TEST_SUITE_P(Watches, ChildProcessTest,
                         testing::Values(ChildProcess::EndWatch::Best, ChildProcess::EndWatch::Thread),
                         [](const testing::TestParamInfo<ChildProcess::EndWatch>& info) {
                             return std::string(info.param == ChildProcess::EndWatch::Best ? "best" : "thread");
                         });

// A plain TEST under the name ChildProcess is a suite apart from the parameterised
// ChildProcessTest, so these cases run once, with the default way of watching.
TEST(ChildProcess, RunsInItsOwnSessionWithNullStreamsOurFolderAndTheArgumentsAsGiven) {
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.json"));
    // A blank, an empty string, a quote and non-ASCII letters are what careless quoting or
    // encoding would lose. The --record option and its path belong to the list because the helper
    // reports all its arguments.
    const QStringList args{QStringLiteral("a b"),      QString(), QStringLiteral(R"(q"uote)"), QStringLiteral("ção"),
                           QStringLiteral("--record"), record};
    ChildProcess child(QStringList{helperProgram()} + args);
    // The record is read only after the child has ended, when the helper has finished writing it.
    ASSERT_EQ(child.wait(), 0u);
    const test::HelperRecord r = test::readHelperRecord(record);
    EXPECT_EQ(r.args, args);
#ifndef Q_OS_WIN
    // A session has the pid of the process that created it as its number, so equality means the
    // child leads its own.
    EXPECT_EQ(r.session, r.pid);
    EXPECT_EQ(r.stdinTarget, QStringLiteral("/dev/null"));
#endif
    EXPECT_EQ(r.cwd, QDir::currentPath());
}

// The constructor itself must throw: a caller never gets a ChildProcess for a program that did not
// start.
TEST(ChildProcess, AProgramThatCannotStartThrowsWithTheReason) {
    QTemporaryDir dir;
    // Its first line is a valid script header, so on POSIX the refusal comes from the absent
    // execute permission and not from the contents.
    QFile plain(dir.filePath(QStringLiteral("not-executable")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\n");
    plain.close();
    // Nothing at the path, a folder, a file without permission, and a bare name that has to be
    // searched for.
    const QString cases[] = {dir.filePath(QStringLiteral("missing")), dir.path(), plain.fileName(),
                             QStringLiteral("no-such-program-on-path")};
    for (const QString& program : cases) {
        try {
            ChildProcess child({program});
            ADD_FAILURE() << "started " << program.toStdString();
        } catch (const Error& e) {
            // The path as the system spells it ("\\" on Windows), as the user reads it.
            EXPECT_TRUE(e.text().contains(QDir::toNativeSeparators(program))) << e.what();
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("Não foi possível iniciar"))) << e.what();
        }
    }
}

TEST(StartDetached, TheProgramLeadsItsOwnSessionInTheGivenFolder) {
    QTemporaryDir dir;
    test::HelperPipe pipe;
#ifndef Q_OS_WIN
    // A connection of ours that its library left without close-on-exec (as fbclient and
    // curl leave theirs): the program must not hold it.
    int leaked[2];
    // Descriptors from pipe() stay open across exec by default, which reproduces such a
    // connection.
    ASSERT_EQ(::pipe(leaked), 0);
#endif
    const qint64 pid = startDetached(
        {helperProgram(), QStringLiteral("--notify"), pipe.path(), QStringLiteral("--pause")}, dir.path());
    // The pid returned must be that of the program itself, not of some process in between; the
    // helper's own report settles it.
    const test::HelperRecord r = pipe.awaitRecord();
    EXPECT_EQ(r.pid, pid);
    EXPECT_EQ(r.cwd, dir.path());
    test::stopProcess(pid);
#ifndef Q_OS_WIN
    EXPECT_EQ(r.session, pid);
    EXPECT_EQ(r.stdinTarget, QStringLiteral("/dev/null"));
    EXPECT_NE(::getppid(), pid);
    EXPECT_EQ(r.inherited, QList<int>());
    ::close(leaked[0]);
    ::close(leaked[1]);
#endif
}

// Both failures must reach the caller as an Error from startDetached itself, since a detached
// program leaves no object to ask later.
TEST(StartDetached, FailuresAreReportedBeforeItReturns) {
    QTemporaryDir dir;
    try {
        startDetached({dir.filePath(QStringLiteral("missing"))});
        ADD_FAILURE() << "a missing program started";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("missing"))) << e.what();
    }
    const QString badFolder = dir.filePath(QStringLiteral("no-folder"));
    try {
        // The program is good here, so the message has to name the folder as the cause.
        startDetached({helperProgram()}, badFolder);
        ADD_FAILURE() << "started in a missing folder";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QDir::toNativeSeparators(badFolder))) << e.what();
    }
}

// The endings, each in a helper program of its own.
struct EndingCase {
    // Passed to the helper after --end and also used as the test's name.
    const char* how;
    bool exitCleanupRuns; // static destructors / exit handlers
    bool callbackRuns;    // the clean-up handed to the ordinary exit
};

// Names the row in test listings.
void PrintTo(const EndingCase& row, std::ostream* os) {
    *os << row.how;
}

class Ending : public testing::TestWithParam<EndingCase> {};

// Each clean-up leaves a file of its own, so after the child has ended the files present tell
// which of them ran. The exit code is zero for all three endings and cannot tell them apart.
TEST_P(Ending, EndsWithZeroAndRunsOnlyItsOwnCleanUp) {
    QTemporaryDir dir;
    const QString atExit = dir.filePath(QStringLiteral("at-exit"));
    const QString cleanup = dir.filePath(QStringLiteral("cleanup"));
    ChildProcess child({helperProgram(), QStringLiteral("--at-exit"), atExit, QStringLiteral("--cleanup"), cleanup,
                        QStringLiteral("--end"), QString::fromLatin1(GetParam().how)});
    EXPECT_EQ(child.wait(), 0u);
    EXPECT_EQ(QFile::exists(atExit), GetParam().exitCleanupRuns);
    EXPECT_EQ(QFile::exists(cleanup), GetParam().callbackRuns);
}

// The middle case is the one to watch: "terminate" still runs the exit handlers but skips the
// callback, while "ordinary" runs both and "immediate" neither.
INSTANTIATE_TEST_SUITE_P(Rows, Ending,
                         testing::Values(EndingCase{"immediate", false, false}, EndingCase{"ordinary", true, true},
                                         EndingCase{"terminate", true, false}),
                         [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.how); });

TEST(Ending, AProgramStartedBeforeAnImmediateEndOutlivesIt) {
    test::HelperPipe pipe;
    // The whole command travels as one argument and is split again by the child, so both paths are
    // quoted in case they contain blanks. Passing both values to one arg() call keeps a "%2"
    // inside the first path from being replaced.
    const QString grandchild = QStringLiteral("\"%1\" --notify \"%2\" --pause").arg(helperProgram(), pipe.path());
    ChildProcess child({helperProgram(), QStringLiteral("--winexec"), grandchild, QStringLiteral("--end"),
                        QStringLiteral("immediate")});
    ASSERT_EQ(child.wait(), 0u);
    // The starter is gone; the program it started answers only now.
    const test::HelperRecord r = pipe.awaitRecord();
    EXPECT_TRUE(test::processRuns(r.pid));
#ifndef Q_OS_WIN
    EXPECT_EQ(r.session, r.pid);
#endif
    EXPECT_EQ(r.args, (QStringList{QStringLiteral("--notify"), pipe.path(), QStringLiteral("--pause")}));
    // Started with --pause and no longer tied to the child, the program has to be stopped here or
    // it would outlive the test.
    test::stopProcess(r.pid);
}

} // namespace
