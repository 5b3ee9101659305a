// Files on Windows, under Wine: the rights of what the program makes, the refusal of a file
// others may change (injected: Wine keeps rights but never enforces them), the run's lock
// against a program that merely holds the file open, and a replace that meets a folder or a
// file in use.

#include "platform/FileCopy.h"
#include "platform/InjectedFaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace atualizar::platform {
namespace {

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// The SID in its text form ("S-1-5-18").
std::string sidText(PSID sid) {
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text))
        return "?";
    std::string out(text);
    ::LocalFree(text);
    return out;
}

std::string wellKnown(WELL_KNOWN_SID_TYPE type) {
    std::vector<char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    return ::CreateWellKnownSid(type, nullptr, sid.data(), &size) ? sidText(sid.data()) : std::string();
}

std::string thisUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size ? size : 1);
    std::string out;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        out = sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    ::CloseHandle(token);
    return out;
}

// What the rights of the file at `path` say: whether they are its own (none inherited from
// the folder), and each account they allow with its rights.
struct Rights {
    bool read = false;
    bool protectedFromFolder = false;
    std::vector<std::pair<std::string, DWORD>> allowed;
};

Rights rightsOf(const QString& path) {
    Rights rights;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = native(path);
    if (::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return rights;
    rights.read = dacl != nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (::GetSecurityDescriptorControl(descriptor, &control, &revision))
        rights.protectedFromFolder = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (::GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            rights.allowed.emplace_back(sidText(&allowed->SidStart), allowed->Mask);
        }
    }
    ::LocalFree(descriptor);
    return rights;
}

// Wine keeps no rights of their own for a file: it gives back rights made from the Unix mode
// it derived from them (the owner and SYSTEM only, when no one else may do anything).
bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

class WindowsFiles : public testing::Test {
protected:
    ~WindowsFiles() override { setFaultCheck(nullptr); }
    QTemporaryDir dir;
};

// A new file (the download, a kept copy, the note, the log, the lock) has rights of its own:
// full control for this user, SYSTEM and the Administrators, reading and starting it for the
// machine's users, nothing inherited, nobody else.
// Under Wine, what it gives back: no entry for anyone else, whatever the rights (a file made
// without them has one for Everyone there).
TEST_F(WindowsFiles, ANewFileHasItsOwnRightsForThisUserSystemAndTheAdministrators) {
    QFile file;
    QString error;
    const QString path =
        createNewFile(dir.filePath(QStringLiteral("Tessavin_Atualizador.exe.baixando-")), file, &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    file.close();
    int lock = -1;
    ASSERT_EQ(takeLockFile(dir.filePath(QStringLiteral("Atualizar_TESSAVIN.trava")), &lock, &error), LockFile::Taken)
        << error.toStdString();
    closeHandle(lock);
    const std::set<std::string> fullControl{thisUser(), wellKnown(WinLocalSystemSid),
                                            wellKnown(WinBuiltinAdministratorsSid)};
    const std::string users = wellKnown(WinBuiltinUsersSid);
    std::set<std::string> expected = fullControl;
    expected.insert(users);
    for (const QString& made : {path, dir.filePath(QStringLiteral("Atualizar_TESSAVIN.trava"))}) {
        SCOPED_TRACE(made.toStdString());
        const Rights rights = rightsOf(made);
        ASSERT_TRUE(rights.read);
        std::set<std::string> accounts;
        for (const auto& [sid, mask] : rights.allowed) {
            accounts.insert(sid);
            EXPECT_TRUE(expected.count(sid)) << sid << " may " << std::hex << mask;
        }
        if (underWine())
            continue;
        EXPECT_TRUE(rights.protectedFromFolder);
        for (const auto& [sid, mask] : rights.allowed) {
            const DWORD wanted = sid == users ? FILE_GENERIC_READ | FILE_GENERIC_EXECUTE : FILE_ALL_ACCESS;
            EXPECT_EQ(mask & FILE_ALL_ACCESS, wanted) << sid;
        }
        EXPECT_EQ(accounts, expected);
    }
    if (underWine()) {
        // There the same look tells a file made without these rights apart.
        QFile plain(dir.filePath(QStringLiteral("sem-direitos-proprios")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.close();
        bool someoneElse = false;
        for (const auto& entry : rightsOf(plain.fileName()).allowed)
            someoneElse = someoneElse || !expected.count(entry.first);
        EXPECT_TRUE(someoneElse);
    }
}

// A file whose rights let another account change it: never continued (a part), never given a
// second name (a kept copy), never started from the kept copies; the same file without them is.
TEST_F(WindowsFiles, AFileOthersMayChangeIsRefused) {
    QFile made;
    QString error;
    const QString path = createNewFile(dir.filePath(QStringLiteral("parte-")), made, &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    made.close();
    for (const bool othersMayWrite : {false, true}) {
        SCOPED_TRACE(othersMayWrite ? "others may write it" : "its own rights");
        setFaultCheck(othersMayWrite ? +[](Fault fault, const QString&) { return fault == Fault::ForeignWriter; }
                                     : nullptr);
        const QString refusal = QStringLiteral("as permissões do arquivo deixam outros usuários alterá-lo");
        QFile file;
        QString reason;
        EXPECT_EQ(openOwnFile(path, file, &reason), !othersMayWrite);
        EXPECT_EQ(reason, othersMayWrite ? refusal : QString());
        file.close();
        reason.clear();
        EXPECT_EQ(onlyOwnersMayChange(path, &reason), !othersMayWrite);
        EXPECT_EQ(reason, othersMayWrite ? refusal : QString());
        reason.clear();
        const QString second = linkNewName(path, dir.filePath(QStringLiteral("segundo-")), &reason);
        EXPECT_EQ(second.isEmpty(), othersMayWrite) << reason.toStdString();
        if (!second.isEmpty())
            QFile::remove(second);
    }
}

// The run's lock: a program that holds the file open without the lock (an antivirus, a
// backup) does not keep a run out; another holder of the lock does, until it lets go.
TEST_F(WindowsFiles, TheRunLockIsKeptOnlyByAnotherHolderOfTheLock) {
    const QString path = dir.filePath(QStringLiteral("Atualizar_TESSAVIN.trava"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // As a reader that shares the file for reading and writing opens it.
    const HANDLE reader = ::CreateFileW(native(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    int first = -1;
    QString reason;
    EXPECT_EQ(takeLockFile(path, &first, &reason), LockFile::Taken) << reason.toStdString();
    int second = -1;
    EXPECT_EQ(takeLockFile(path, &second, &reason), LockFile::HeldByAnother);
    EXPECT_EQ(second, -1);
    closeHandle(first);
    EXPECT_EQ(takeLockFile(path, &second, &reason), LockFile::Taken) << reason.toStdString();
    closeHandle(second);
    ::CloseHandle(reader);
}

// A replace onto a folder fails at once; onto a file in use it is tried again for about two
// seconds and then said to be open.
TEST_F(WindowsFiles, AReplaceSaysWhatIsInTheWay) {
    struct Row {
        const char* name;
        std::function<void(const QString& target)> arrange;
        qint64 atLeastMs;
        qint64 atMostMs;
        const char* reasonStart;
    };
    HANDLE held = INVALID_HANDLE_VALUE;
    const Row rows[] = {
        {"a folder at the name", [](const QString& target) { ASSERT_TRUE(QDir().mkdir(target)); }, 0, 500, nullptr},
        {"a file in use",
         [](const QString& target) {
             QFile f(target);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             setFaultCheck([](Fault fault, const QString&) { return fault == Fault::FileInUse; });
         },
         1500, 6000,
         "está aberto em outro programa (o atualizador ainda em execução, ou um programa que o lê); "
         "feche-o e tente de novo ("},
        // As a program started from the file holds it: without sharing its removal.
        {"a file held open by a program",
         [&held](const QString& target) {
             QFile f(target);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             held = ::CreateFileW(native(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             ASSERT_NE(held, INVALID_HANDLE_VALUE);
         },
         1500, 6000,
         "está aberto em outro programa (o atualizador ainda em execução, ou um programa que o lê); "
         "feche-o e tente de novo ("},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = dir.filePath(QString::fromUtf8(row.name));
        const QString from = target + QStringLiteral(".novo");
        {
            QFile f(from);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("novo");
        }
        row.arrange(target);
        QElapsedTimer clock;
        clock.start();
        QString reason;
        EXPECT_FALSE(replaceFile(from, target, &reason));
        const qint64 elapsed = clock.elapsed();
        setFaultCheck(nullptr);
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
        EXPECT_GE(elapsed, row.atLeastMs);
        EXPECT_LE(elapsed, row.atMostMs);
        EXPECT_FALSE(reason.isEmpty());
        if (row.reasonStart) {
            EXPECT_TRUE(reason.startsWith(QString::fromUtf8(row.reasonStart))) << reason.toStdString();
        }
        EXPECT_TRUE(QFile::exists(from)) << "nothing moved";
    }
}

} // namespace
} // namespace atualizar::platform
