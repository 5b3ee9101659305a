#include "platform/FileCopy.h"

#include "platform/SystemError.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace atualizar::platform {

namespace {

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
    if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = QStringLiteral("erro %1 do sistema").arg(::GetLastError());
    return false;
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
        // CREATE_NEW fails on any existing name, a link or junction included.
        const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
        *error = QStringLiteral("erro %1 do sistema").arg(lastError);
    return QString();
}

QString linkNewName(const QString& existing, const QString& pathPrefix, QString* error) {
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(existing.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        if (error)
            *error = QStringLiteral("não é um arquivo comum");
        return QString();
    }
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
        *error = QStringLiteral("erro %1 do sistema").arg(lastError);
    return QString();
}

bool takePermissions(int, const QString&, QString*) {
    return true;
}

bool openOwnFile(const QString& path, QFile& file, QString* error) {
    // Links to files need rights ordinary accounts lack on Windows; a reparse point is
    // still refused.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        if (error)
            *error = QStringLiteral("não é um arquivo comum");
        return false;
    }
    file.setFileName(path);
    if (file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

bool lockForWriting(int handle, QString* error) {
    OVERLAPPED at{};
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at))
        return true;
    const DWORD code = ::GetLastError();
    if (error)
        *error = code == ERROR_LOCK_VIOLATION ? QStringLiteral("está em uso por outra execução do programa")
                                              : describeSystemError(static_cast<int>(code));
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
            *error = describeSystemError(static_cast<int>(code));
        return LockFile::Failed;
    }
    *handle = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR);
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
