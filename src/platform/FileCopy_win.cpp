#include "platform/FileCopy.h"

#include "platform/SystemError.h"
#include "platform/WinHandle.h"
#include "platform/WindowsError.h"

#include <QDir>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace atualizar::platform {

namespace {

// Files opened here are shared as files are on POSIX: reading, writing, renaming and removing
// through other handles stay possible (exclusion between copies of the program is the lock's).
constexpr DWORD kShareAsPosix = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool failWith(int code, QString* reason) {
    if (reason)
        *reason = describeSystemError(code);
    return false;
}

} // namespace

bool writeAll(int to, const char* data, qint64 size, QString* reason) {
    for (qint64 done = 0; done < size;) {
        const unsigned chunk = static_cast<unsigned>(std::min<qint64>(size - done, 1 << 30));
        const int w = ::_write(to, data + done, chunk);
        if (w < 0)
            return failWith(errno, reason);
        if (w == 0)
            return failWith(EIO, reason);
        done += w;
    }
    return true;
}

bool copyFileData(int from, int to, QString* reason) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const int n = ::_read(from, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0)
            return failWith(errno, reason);
        if (n == 0)
            return true;
        if (!writeAll(to, buffer.data(), n, reason))
            return false;
    }
}

bool replaceFile(const QString& from, const QString& to, QString* error) {
    const std::wstring f = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring t = QDir::toNativeSeparators(to).toStdWString();
    // The old updater may still be open for a moment (its own end, an antivirus reading it):
    // tried again for about two seconds before the reason is given.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD code = ::GetLastError();
        if (isFileInUse(code) && attempt < 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (error)
            *error = describeWindowsError(code);
        return false;
    }
}

namespace {

// Twelve letters and digits, for names made here that must not exist yet (lower case: the
// file system ignores case).
QString uniqueSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    QString suffix;
    for (int i = 0; i < 12; ++i)
        suffix += QLatin1Char(kLetters[pick(random)]);
    return suffix;
}

} // namespace

QString createNewFile(const QString& pathPrefix, QFile& file, QString* error) {
    DWORD lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = pathPrefix + uniqueSuffix();
        const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
        // CREATE_NEW fails on any existing name, a link or junction included. Shared as a POSIX
        // file is (others may read it, and it may be renamed or removed while open: the log is
        // rotated open); another copy of the program is kept out by lockForWriting.
        const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAsPosix, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            lastError = ::GetLastError();
            if (lastError == ERROR_FILE_EXISTS || lastError == ERROR_ALREADY_EXISTS)
                continue;
            break;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd >= 0 && file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
            return path;
        if (fd >= 0)
            ::_close(fd);
        else
            ::CloseHandle(h);
        ::DeleteFileW(name.c_str());
        if (error)
            *error = QStringLiteral("não foi possível abrir o arquivo criado");
        return QString();
    }
    if (error)
        *error = describeWindowsError(lastError);
    return QString();
}

namespace {

// Owns one handle of the system.
// The account this process runs as, and the owner it gives new files (an administrator's
// files may belong to the Administrators group instead): either owns a file of "this user".
bool ownedByThisUser(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    bool mine = false;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            ::GetTokenInformation(token, kind, nullptr, 0, &size);
            std::vector<char> buffer(size ? size : 1);
            if (!::GetTokenInformation(token, kind, buffer.data(), size, &size))
                continue;
            const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                               : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
            if (::EqualSid(owner, sid))
                mine = true;
        }
        ::CloseHandle(token);
    }
    ::LocalFree(descriptor);
    return mine;
}

// Opens `path` itself (never what a reparse point at it leads to) and checks, on the open
// handle, that it is a regular file with one name, owned by this user. The handle, or
// INVALID_HANDLE_VALUE with the reason in `error`.
HANDLE openPlainOwnFile(const QString& path, DWORD access, QString* error) {
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    WinHandle file(::CreateFileW(name.c_str(), access, kShareAsPosix, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        if (error)
            *error = describeWindowsError(::GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    QString refusal;
    if (!::GetFileInformationByHandle(file.get(), &info))
        refusal = describeWindowsError(::GetLastError());
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        refusal = QStringLiteral("não é um arquivo comum");
    else if (info.nNumberOfLinks != 1)
        refusal = QStringLiteral("o arquivo tem outro nome no disco (um link)");
    else if (!ownedByThisUser(file.get()))
        refusal = QStringLiteral("o arquivo pertence a outro usuário");
    if (!refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return INVALID_HANDLE_VALUE;
    }
    return file.release();
}

} // namespace

QString linkNewName(const QString& existing, const QString& pathPrefix, QString* error) {
    // A second name shares the file's rights: only for a plain file of this user.
    const WinHandle checked(openPlainOwnFile(existing, FILE_READ_ATTRIBUTES | READ_CONTROL, error));
    if (!checked.valid())
        return QString();
    const std::wstring from = QDir::toNativeSeparators(existing).toStdWString();
    DWORD lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = pathPrefix + uniqueSuffix();
        const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
        if (::CreateHardLinkW(name.c_str(), from.c_str(), nullptr))
            return path;
        lastError = ::GetLastError();
        if (lastError != ERROR_FILE_EXISTS && lastError != ERROR_ALREADY_EXISTS)
            break;
    }
    if (error)
        *error = describeWindowsError(lastError);
    return QString();
}

bool takePermissions(int, const QString&, QString*) {
    return true;
}

bool openOwnFile(const QString& path, QFile& file, QString* error) {
    const HANDLE h = openPlainOwnFile(path, GENERIC_READ | GENERIC_WRITE | READ_CONTROL, error);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        if (error)
            *error = QStringLiteral("não foi possível abrir o arquivo");
        return false;
    }
    if (::_lseeki64(fd, 0, SEEK_END) < 0 ||
        !file.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        if (error)
            *error = QStringLiteral("não foi possível abrir o arquivo");
        return false;
    }
    return true;
}

bool lockForWriting(int handle, QString* error) {
    // Windows' locks are mandatory for the bytes they cover: one byte far past any end a file
    // can have is locked, so the lock keeps another copy out without barring our own reads
    // and writes through other handles (the flushing thread's, a check reading the file).
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    const DWORD code = ::GetLastError();
    if (error)
        *error = code == ERROR_LOCK_VIOLATION ? QStringLiteral("está em uso por outra execução do programa")
                                              : describeWindowsError(code);
    return false;
}

LockFile takeLockFile(const QString& path, int* handle, QString* error) {
    // No sharing: a second open of the file by another process fails while this one is open.
    const HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                   GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
            return LockFile::HeldByAnother;
        if (error)
            *error = describeWindowsError(code);
        return LockFile::Failed;
    }
    *handle = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (*handle < 0) {
        ::CloseHandle(h);
        if (error)
            *error = QStringLiteral("não foi possível abrir o arquivo de trava");
        return LockFile::Failed;
    }
    return LockFile::Taken;
}

bool flushFolder(const QString&, QString*) {
    return true;
}

void startWriteback(int, qint64, qint64) {}

int duplicateHandle(int handle) {
    return ::_dup(handle);
}

void closeHandle(int handle) {
    if (handle >= 0)
        ::_close(handle);
}

bool flushToDisk(int handle, QString* reason) {
    return ::_commit(handle) == 0 || failWith(errno, reason);
}

} // namespace atualizar::platform
