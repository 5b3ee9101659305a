// New files for downloads and copies: created here and now, never through a planted link,
// with the permissions of the file they replace and never writable by others; copies and
// writes that meet a full disk say so; a file flushed to the disk behind its writer says
// whether all of it got there.

#include "platform/FileCopy.h"
#include "platform/FlushBehind.h"

#include "support/FileLinks.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef Q_OS_WIN
#include <sys/wait.h>
#endif

namespace atualizar::platform {
namespace {

// Permission bits and the umask are POSIX's: on Windows takePermissions does nothing (the
// folder's rights apply), so their rows are built on POSIX only.
#ifndef Q_OS_WIN
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

// Runs `body` with the umask set to `mask`, then puts the previous one back.
template <typename Body> void withUmask(mode_t mask, Body body) {
    const mode_t previous = ::umask(mask);
    body();
    ::umask(previous);
}
#endif

TEST(NewFile, IsNewEmptyAndUniqueBesideThePrefix) {
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("Tessavin_Atualizador.exe.baixando-"));
    std::set<QString> names;
    for (int i = 0; i < 50; ++i) {
        QFile file;
        QString error;
        const QString path = createNewFile(prefix, file, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        EXPECT_TRUE(file.isOpen());
        EXPECT_TRUE(path.startsWith(prefix)) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), 0);
        EXPECT_EQ(file.write("x", 1), 1);
        EXPECT_EQ(QFileInfo(path).size(), 1) << "unbuffered";
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 50u);
}

TEST(NewFile, ANonexistentFolderGivesTheReason) {
    QTemporaryDir dir;
    QFile file;
    QString error;
    EXPECT_TRUE(createNewFile(dir.filePath(QStringLiteral("nao/existe/x-")), file, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(file.isOpen());
}

#ifndef Q_OS_WIN
struct PermissionCase {
    const char* name;
    mode_t umask;
    int model; // the file replaced; -1: none
    unsigned expected;
};

const PermissionCase kPermissionCases[] = {
    {"Umask000Model755", 0000, 0755, 0755}, {"Umask022Model755", 0022, 0755, 0755},
    {"Umask000Model766", 0000, 0766, 0744}, {"Umask000Model777", 0000, 0777, 0755},
    {"Umask022Model644", 0022, 0644, 0644}, {"Umask000Model4755", 0000, 04755, 0755},
    {"Umask077Model755", 0077, 0755, 0755}, {"Umask000NoModel", 0000, -1, 0755},
    {"Umask022NoModel", 0022, -1, 0755},    {"Umask077NoModel", 0077, -1, 0700},
};

void PrintTo(const PermissionCase& c, std::ostream* os) {
    *os << c.name;
}

class NewFilePermissions : public testing::TestWithParam<PermissionCase> {};

TEST_P(NewFilePermissions, ThoseOfTheReplacedFileAtMostRwxRxRx) {
    const PermissionCase& c = GetParam();
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("Tessavin_Atualizador.exe"));
    if (c.model >= 0) {
        QFile f(model);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(::chmod(QFile::encodeName(model).constData(), static_cast<mode_t>(c.model)), 0);
    }
    withUmask(c.umask, [&] {
        QFile file;
        QString error;
        const QString path = createNewFile(model + QStringLiteral(".baixando-"), file, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        ASSERT_TRUE(takePermissions(file.handle(), model, &error)) << error.toStdString();
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << modeOf(path);
    });
}

INSTANTIATE_TEST_SUITE_P(Rows, NewFilePermissions, testing::ValuesIn(kPermissionCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Copies and writes onto a full disk fail with the reason in words, the system's text
// after them, also when the disk fills up halfway through one write.
TEST(FileCopy, AFullDiskSaysSo) {
    test::SmallDisk disk(64);
    const QByteArray bytes(300000, 'x');
    QTemporaryFile source;
    ASSERT_TRUE(source.open());
    ASSERT_EQ(source.write(bytes), bytes.size());
    ASSERT_TRUE(source.flush());

    struct Row {
        const char* name;
        QString target;
        std::function<bool(int to, QString* reason)> write;
    };
    const std::vector<Row> rows{
    // Fails under Wine: a write that fills the disk halfway is a short WriteFile there (on
    // Windows the whole write is refused), which the C library's _write turns into EINVAL,
    // "Invalid argument", instead of a full disk.
#ifndef Q_OS_WIN
        {"copy onto a disk that fills up", disk.path() + QStringLiteral("/copia.exe"),
         [&](int to, QString* reason) {
             source.seek(0);
             return copyFileData(source.handle(), to, reason);
         }},
        {"write onto a disk that fills up", disk.path() + QStringLiteral("/escrito.exe"),
         [&](int to, QString* reason) { return writeAll(to, bytes.constData(), bytes.size(), reason); }},
#endif
        {"copy onto a disk with no room at all", QStringLiteral("/dev/full"),
         [&](int to, QString* reason) {
             source.seek(0);
             return copyFileData(source.handle(), to, reason);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile target(row.target);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) << target.errorString().toStdString();
        QString reason;
        EXPECT_FALSE(row.write(target.handle(), &reason));
#ifdef Q_OS_WIN
        // Windows' own code for a full disk (ERROR_DISK_FULL), with the system's text for it.
        EXPECT_TRUE(reason.startsWith(QStringLiteral("não há espaço livre no disco (erro 112 do sistema: ")))
            << reason.toStdString();
#else
        EXPECT_EQ(reason, QStringLiteral("não há espaço livre no disco (No space left on device)"));
#endif
    }
}

// How many of this process's handles are open on the file `handle` is open on (through
// /proc: Linux only).
#ifndef Q_OS_WIN
int handlesOn(int handle) {
    struct stat file {};
    if (::fstat(handle, &file) != 0)
        return -1;
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat other {};
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &other) == 0 && other.st_dev == file.st_dev &&
            other.st_ino == file.st_ino)
            ++count;
    }
    return count;
}
#endif

// Flushing behind the writer: a file that reaches the disk says so once finished, whole;
// a handle the system cannot flush (a pipe) fails with the reason, whether the failure came
// behind the writer or at the end, and the writer is never held up by it.
TEST(FlushBehind, FinishSaysWhetherEverythingWrittenIsOnTheDisk) {
    struct Row {
        const char* name;
        bool file; // else a pipe
        int blocks;
        bool flushes;
    };
    const Row rows[] = {
        {"a file written in many steps", true, 64, true},
        {"a file smaller than one step", true, 1, true},
    // A pipe that fails a flush at once is a POSIX one (Windows waits for its reader).
#ifndef Q_OS_WIN
        {"a pipe, failing behind the writer", false, 8, false},
        {"a pipe, failing at the end", false, 0, false},
#endif
    };
    const qint64 step = 4096;
    const QByteArray block(static_cast<int>(step), 'b');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryFile file;
        int fds[2] = {-1, -1};
        int handle = -1;
        if (row.file) {
            ASSERT_TRUE(file.open());
            handle = file.handle();
        } else {
#ifndef Q_OS_WIN
            ASSERT_EQ(::pipe(fds), 0);
            ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
            handle = fds[1];
#endif
        }
        {
            FlushBehind behind(handle, step);
            for (int i = 0; i < row.blocks; ++i) {
                QString reason;
                if (row.file) {
                    ASSERT_TRUE(writeAll(handle, block.constData(), block.size(), &reason));
                }
                behind.written((i + 1) * step);
            }
            QString reason;
            EXPECT_EQ(behind.finish(&reason), row.flushes);
            EXPECT_EQ(reason.isEmpty(), row.flushes) << reason.toStdString();
        }
        if (row.file) {
            // Once stopped after a finish, only the writer's own handle is left on the file:
            // a program is not started from a file another handle still writes.
#ifndef Q_OS_WIN
            EXPECT_EQ(handlesOn(handle), 1);
#endif
            QFile back(file.fileName());
            ASSERT_TRUE(back.open(QIODevice::ReadOnly));
            EXPECT_EQ(back.readAll(), block.repeated(row.blocks));
        } else {
            ::close(fds[0]);
            ::close(fds[1]);
        }
    }
}

// A part of an earlier download is continued only when it is a plain file of this user, with
// one name, that no one else may change; anything else is refused and never followed.
TEST(OwnFile, OpensOnlyAPlainFileOfThisUserThatOnlyItMayChange) {
    struct Row {
        const char* name;
        std::function<void(const QString& path, const QString& elsewhere)> arrange;
        bool opens;
    };
    const std::vector<Row> rows{
        {"plain, rw-r--r--", [](const QString&, const QString&) {}, true},
#ifndef Q_OS_WIN // permission bits
        {"group may write", [](const QString& p, const QString&) { ::chmod(QFile::encodeName(p).constData(), 0664); },
         false},
        {"others may write", [](const QString& p, const QString&) { ::chmod(QFile::encodeName(p).constData(), 0646); },
         false},
#endif
        {"a second name", [](const QString& p, const QString& elsewhere) { test::hardLink(p, elsewhere); }, false},
#ifndef Q_OS_WIN // Wine makes no symbolic links (its CreateSymbolicLinkW does nothing)
        {"a link planted at its name",
         [](const QString& p, const QString& elsewhere) {
             QFile::rename(p, elsewhere);
             test::symlinkTo(elsewhere, p);
         },
         false},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("parte"));
        const QString elsewhere = dir.filePath(QStringLiteral("outro"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("abc");
        }
        ::chmod(QFile::encodeName(path).constData(), 0644);
        row.arrange(path, elsewhere);
        QFile file;
        QString reason;
        EXPECT_EQ(openOwnFile(path, file, &reason), row.opens) << reason.toStdString();
        EXPECT_EQ(file.isOpen(), row.opens);
        if (!row.opens) {
            EXPECT_FALSE(reason.isEmpty());
        }
    }
}

// The lock of one run at a time: taken by one open of the file, refused to another (another
// process, or another open in this one) until the first is closed; never taken through a link.
TEST(LockFile, IsHeldByOneHandleAtATime) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Atualizar_TESSAVIN.trava"));
    int first = -1;
    QString reason;
    ASSERT_EQ(takeLockFile(path, &first, &reason), LockFile::Taken) << reason.toStdString();
    int second = -1;
    EXPECT_EQ(takeLockFile(path, &second, &reason), LockFile::HeldByAnother);
    EXPECT_EQ(second, -1);
    closeHandle(first);
    ASSERT_EQ(takeLockFile(path, &second, &reason), LockFile::Taken) << reason.toStdString();
    closeHandle(second);

    int viaLink = -1;
#ifndef Q_OS_WIN // Wine makes no symbolic links (its CreateSymbolicLinkW does nothing)
    const QString link = dir.filePath(QStringLiteral("ligada.trava"));
    test::symlinkTo(path, link);
    EXPECT_EQ(takeLockFile(link, &viaLink, &reason), LockFile::Failed);
    EXPECT_FALSE(reason.isEmpty());
#endif
    EXPECT_EQ(takeLockFile(dir.filePath(QStringLiteral("sem-pasta/x.trava")), &viaLink, &reason), LockFile::Failed);
}

// A file being written is this process's alone: another open of it is refused the lock.
TEST(LockFile, APartBeingWrittenIsRefusedToAnotherWriter) {
    QTemporaryDir dir;
    QFile first;
    QString reason;
    const QString path = createNewFile(dir.filePath(QStringLiteral("parte-")), first, &reason);
    ASSERT_FALSE(path.isEmpty()) << reason.toStdString();
    ASSERT_TRUE(lockForWriting(first.handle(), &reason)) << reason.toStdString();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    QFile second;
    ASSERT_TRUE(openOwnFile(path, second, &reason)) << reason.toStdString();
    EXPECT_FALSE(lockForWriting(second.handle(), &reason));
    EXPECT_EQ(reason, QStringLiteral("está em uso por outra execução do programa"));
    first.close();
    EXPECT_TRUE(lockForWriting(second.handle(), &reason)) << reason.toStdString();
}

// (fork and POSIX accounts: the Windows side opens the file for reading as well.)
#ifndef Q_OS_WIN
// Another account of the machine, which may read the lock file but not write it, takes part in
// the lock all the same: refused while this process holds it, and holding it against this one.
// That account is a child process: "nobody" when the tests run as root, else this user with a
// file it may not write.
class OtherAccount final {
public:
    explicit OtherAccount(const QString& lockFile) {
        if (::pipe(m_result) != 0 || ::pipe(m_release) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::close(m_result[0]);
            ::close(m_release[1]); // the parent's end: its close releases the child
            char outcome = 'x';
            if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
                int handle = -1;
                outcome = static_cast<char>('0' + static_cast<int>(takeLockFile(lockFile, &handle, nullptr)));
            }
            [[maybe_unused]] const auto written = ::write(m_result[1], &outcome, 1);
            char done = 0;
            [[maybe_unused]] const auto read = ::read(m_release[0], &done, 1); // holds it until released
            ::_exit(0);
        }
        ::close(m_result[1]);
        ::close(m_release[0]);
        m_result[1] = m_release[0] = -1;
    }
    ~OtherAccount() {
        release();
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        ::close(m_result[0]);
    }
    // What its takeLockFile gave; 'x' when it could not become the other account.
    char outcome() {
        char c = '?';
        return ::read(m_result[0], &c, 1) == 1 ? c : '?';
    }
    void release() {
        if (m_release[1] >= 0)
            ::close(m_release[1]);
        m_release[1] = -1;
    }

private:
    pid_t m_pid = -1;
    int m_result[2] = {-1, -1};
    int m_release[2] = {-1, -1};
};

TEST(LockFile, AnAccountThatMayOnlyReadItIsKeptApartBothWays) {
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString path = dir.filePath(QStringLiteral("Atualizar_TESSAVIN.trava"));
    int mine = -1;
    QString reason;
    ASSERT_EQ(takeLockFile(path, &mine, &reason), LockFile::Taken) << reason.toStdString();
    ::chmod(QFile::encodeName(path).constData(), ::geteuid() == 0 ? 0644 : 0444);
    const char taken = '0' + static_cast<int>(LockFile::Taken);
    const char held = '0' + static_cast<int>(LockFile::HeldByAnother);
    {
        OtherAccount other(path);
        EXPECT_EQ(other.outcome(), held);
    }
    closeHandle(mine);
    OtherAccount other(path);
    ASSERT_EQ(other.outcome(), taken);
    EXPECT_EQ(takeLockFile(path, &mine, &reason), LockFile::HeldByAnother);
    other.release();
}
#endif

// Windows writes names through at once: its flushFolder does nothing.
#ifndef Q_OS_WIN
TEST(FlushFolder, SaysWhenTheFolderCannotBeFlushed) {
    QTemporaryDir dir;
    QString reason;
    EXPECT_TRUE(flushFolder(dir.path(), &reason)) << reason.toStdString();
    EXPECT_FALSE(flushFolder(dir.filePath(QStringLiteral("ausente")), &reason));
    EXPECT_FALSE(reason.isEmpty());
}
#endif

} // namespace
} // namespace atualizar::platform
