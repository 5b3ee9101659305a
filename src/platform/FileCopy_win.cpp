#include "platform/FileCopy.h"

#include "platform/InjectedFaults.h"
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
    // Through the system's own call: the C library's _write turns a full disk (ERROR_DISK_FULL)
    // into EINVAL, and the user would read "Invalid argument" where the disk is full.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(to));
    if (handle == INVALID_HANDLE_VALUE)
        return failWith(EBADF, reason);
    for (qint64 done = 0; done < size;) {
        const DWORD chunk = static_cast<DWORD>(std::min<qint64>(size - done, 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, data + done, chunk, &written, nullptr)) {
            if (reason)
                *reason = describeWindowsError(::GetLastError());
            return false;
        }
        if (written == 0)
            return failWith(EIO, reason);
        done += written;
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

namespace {

// A file (not a folder) is at `path`.
bool fileAt(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

bool replaceFile(const QString& from, const QString& to, QString* error) {
    const std::wstring f = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring t = QDir::toNativeSeparators(to).toStdWString();
    // The old updater may still be open for a moment (its own end, an antivirus reading it):
    // tried again for about two seconds before the reason is given. Only a file at `to` can be
    // open: a folder there gives the same "access denied" and is said at once.
    for (int attempt = 0;; ++attempt) {
        DWORD code = ERROR_SHARING_VIOLATION;
        if (!faultInjected(Fault::FileInUse, to)) {
            if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return true;
            code = ::GetLastError();
        }
        const bool inUse = isFileInUse(code) && fileAt(t);
        if (inUse && attempt < 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (error)
            *error = inUse ? QStringLiteral("está aberto em outro programa (o atualizador ainda em execução, ou um "
                                            "programa que o lê); feche-o e tente de novo (%1)")
                                 .arg(describeWindowsError(code))
                           : describeWindowsError(code);
        return false;
    }
}

namespace {

// One SID, copied out of the buffer the system gave it in.
using Sid = std::vector<char>;

PSID sidOf(const Sid& sid) {
    return const_cast<char*>(sid.data());
}

// The account this process runs as and the owner it gives new files (an administrator's files
// may belong to the Administrators group instead); those the system does not give are left out.
std::vector<Sid> thisUsersSids() {
    std::vector<Sid> sids;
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
            Sid copy(::GetLengthSid(sid));
            if (::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid))
                sids.push_back(std::move(copy));
        }
        ::CloseHandle(token);
    }
    return sids;
}

// The accounts that may change what the program makes: the account it runs as and the owner
// it gives new files (an administrator's files may belong to the Administrators group
// instead), SYSTEM and the Administrators. Those the system does not give are left out.
std::vector<Sid> trustedAccounts() {
    std::vector<Sid> sids = thisUsersSids();
    for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        Sid sid(SECURITY_MAX_SID_SIZE);
        DWORD size = static_cast<DWORD>(sid.size());
        if (::CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
            sid.resize(size);
            sids.push_back(std::move(sid));
        }
    }
    return sids;
}

bool isTrusted(PSID sid, const std::vector<Sid>& trusted) {
    return std::any_of(trusted.begin(), trusted.end(), [sid](const Sid& t) { return ::EqualSid(sidOf(t), sid); });
}

// The rights the program gives each file it makes (a download, a kept copy, a note, the log,
// the lock): full control for the trusted accounts alone, none inherited from the folder. A
// folder made under C:\ lets every authenticated user change what it holds; a file with these
// rights cannot be swapped or written by another account between our checks and its use.
// The machine's other users may still read and start it (another account of the shop starts
// the updater, or takes the run's lock), never change it.
class OwnRights final {
public:
    OwnRights() : m_sids(trustedAccounts()) {
        Sid users(SECURITY_MAX_SID_SIZE);
        DWORD usersSize = static_cast<DWORD>(users.size());
        bool made = ::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users.data(), &usersSize);
        users.resize(usersSize);
        DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + usersSize;
        for (const Sid& sid : m_sids)
            size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sidOf(sid));
        m_acl.resize(size);
        const auto acl = reinterpret_cast<PACL>(m_acl.data());
        made = made && !m_sids.empty() && ::InitializeAcl(acl, size, ACL_REVISION);
        for (const Sid& sid : m_sids)
            made = made && ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sidOf(sid));
        made = made && ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, users.data());
        made = made && ::InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               ::SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE) &&
               ::SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        if (!made)
            m_failure = ::GetLastError() ? ::GetLastError() : ERROR_INVALID_SID;
        m_attributes.lpSecurityDescriptor = &m_descriptor;
    }
    OwnRights(const OwnRights&) = delete;
    OwnRights& operator=(const OwnRights&) = delete;

    bool valid() const { return m_failure == 0; }
    DWORD failure() const { return m_failure; }
    SECURITY_ATTRIBUTES* get() { return &m_attributes; }

private:
    std::vector<Sid> m_sids;
    std::vector<char> m_acl; // operator new's alignment is enough for an ACL
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    DWORD m_failure = 0;
};

// Every right that changes a file: its data, attributes, rights or owner, or its name.
constexpr DWORD kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                                  WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether the rights of the open file (opened with READ_CONTROL) let an account other than the
// trusted ones change it; rights that cannot be read count as such.
bool othersMayChange(HANDLE file, const QString& path) {
    if (faultInjected(Fault::ForeignWriter, path))
        return true;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return true;
    bool others = dacl == nullptr; // no list at all lets everyone do anything
    const std::vector<Sid> trusted = trustedAccounts();
    for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Denials take rights away, and an entry only for what is made inside grants nothing here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kChangingRights) && !isTrusted(&allowed->SidStart, trusted))
            others = true;
    }
    ::LocalFree(descriptor);
    return others;
}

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
    OwnRights rights;
    if (!rights.valid()) {
        if (error)
            *error = describeWindowsError(rights.failure());
        return QString();
    }
    DWORD lastError = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = pathPrefix + uniqueSuffix();
        const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
        // CREATE_NEW fails on any existing name, a link or junction included. Shared as a POSIX
        // file is (others may read it, and it may be renamed or removed while open: the log is
        // rotated open); another copy of the program is kept out by lockForWriting.
        const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAsPosix, rights.get(),
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

// The account this process runs as, and the owner it gives new files (an administrator's
// files may belong to the Administrators group instead): either owns a file of "this user".
bool ownedByThisUser(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    const bool mine = isTrusted(owner, thisUsersSids());
    ::LocalFree(descriptor);
    return mine;
}

// Opens `path` itself (never what a reparse point at it leads to) and checks, on the open
// handle, that it is a regular file with one name, owned by this user, that no other account
// may change. `access` includes READ_CONTROL. The handle, or INVALID_HANDLE_VALUE with the
// reason in `error`.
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
    else if (othersMayChange(file.get(), path))
        refusal = QStringLiteral("as permissões do arquivo deixam outros usuários alterá-lo");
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
    return true; // the file has the rights createNewFile gave it
}

bool onlyOwnersMayChange(const QString& path, QString* reason) {
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const WinHandle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAsPosix, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    QString refusal;
    BY_HANDLE_FILE_INFORMATION info{};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info))
        refusal = describeWindowsError(::GetLastError());
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        refusal = QStringLiteral("não é um arquivo comum");
    else if (::GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                               nullptr, &descriptor) != ERROR_SUCCESS ||
             !isTrusted(owner, trustedAccounts()))
        refusal = QStringLiteral("o arquivo pertence a outro usuário");
    else if (othersMayChange(file.get(), path))
        refusal = QStringLiteral("as permissões do arquivo deixam outros usuários alterá-lo");
    if (descriptor)
        ::LocalFree(descriptor);
    if (reason && !refusal.isEmpty())
        *reason = refusal;
    return refusal.isEmpty();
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

namespace {

// Windows' locks are mandatory for the bytes they cover: one byte far past any end a file can
// have is locked, so the lock keeps another copy out without barring our own reads and writes
// through other handles (the flushing thread's, a check reading the file).
bool lockFarByte(HANDLE h) {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

} // namespace

bool lockForWriting(int handle, QString* error) {
    if (lockFarByte(reinterpret_cast<HANDLE>(::_get_osfhandle(handle))))
        return true;
    const DWORD code = ::GetLastError();
    if (error)
        *error = code == ERROR_LOCK_VIOLATION ? QStringLiteral("está em uso por outra execução do programa")
                                              : describeWindowsError(code);
    return false;
}

LockFile takeLockFile(const QString& path, int* handle, QString* error) {
    // Shared as any file of ours: a program that only reads the file (an antivirus, a backup)
    // never passes for another run; the run's exclusion is the lock of lockFarByte, which
    // needs only reading (a run of another account of the machine may read the file, not
    // write it).
    OwnRights rights;
    WinHandle file(::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                                 kShareAsPosix, rights.valid() ? rights.get() : nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    QString reason;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) {
        reason = describeWindowsError(::GetLastError());
    } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        reason = QStringLiteral("não é um arquivo comum");
    } else if (!lockFarByte(file.get())) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION)
            return LockFile::HeldByAnother;
        reason = describeWindowsError(code);
    } else {
        *handle = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
        if (*handle >= 0) {
            file.release();
            return LockFile::Taken;
        }
        reason = QStringLiteral("não foi possível abrir o arquivo de trava");
    }
    if (error)
        *error = reason;
    return LockFile::Failed;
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
