/*
 * Answers what the helper asks about itself through Win32 calls, and does its side of the named
 * pipe meetings. Both pipe functions open the pipe through openPipe(), which waits while the
 * instances are busy, and then write the record or read until the other end lets go.
 */
#include "support/helper_program/HelperSelf.h"

#include <QDir>

#include <windows.h>

#include <iterator>
#include <string>

namespace atualizar::test::helper {

qint64 ownPid() {
    return ::GetCurrentProcessId();
}

qint64 ownSession() {
    return 0; // Windows has no sessions of processes
}

QString ownProgram() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    // Forward slashes, so that the path has the form Qt uses. `n` is the number of characters
    // copied.
    return QDir::fromNativeSeparators(QString::fromWCharArray(path, static_cast<qsizetype>(n)));
}

QString standardInput() {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        return QStringLiteral("none");
    switch (::GetFileType(in)) {
    // A console and the null device are both character devices; GetConsoleMode() succeeds only for
    // a console, which tells them apart.
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        return ::GetConsoleMode(in, &mode) ? QStringLiteral("console") : QStringLiteral("NUL");
    }
    case FILE_TYPE_PIPE:
        return QStringLiteral("pipe");
    case FILE_TYPE_DISK:
        return QStringLiteral("file");
    default:
        return QStringLiteral("unknown");
    }
}

QList<int> inheritedDescriptors() {
    return {};
}

namespace {

// Gives INVALID_HANDLE_VALUE for any failure but a busy pipe, such as a name that does not exist.
// After a wait the open is tried again in a loop, because another client may take the freed
// instance first.
HANDLE openPipe(const QString& path, DWORD access) {
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    for (;;) {
        const HANDLE h = ::CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY)
            return h;
        ::WaitNamedPipeW(name.c_str(), NMPWAIT_WAIT_FOREVER);
    }
}

} // namespace

bool notifyThroughPipe(const QString& path, const QByteArray& bytes) {
    const HANDLE h = openPipe(path, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(h, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == static_cast<DWORD>(bytes.size());
    ::CloseHandle(h);
    return ok;
}

bool waitOnPipe(const QString& path) {
    const HANDLE h = openPipe(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buffer[256];
    DWORD n = 0;
    // Bytes are thrown away; the read fails once the other end disconnects, and that is the signal
    // waited for.
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
    ::CloseHandle(h);
    return true;
}

void pauseForever() {
    for (;;)
        ::Sleep(INFINITE);
}

} // namespace atualizar::test::helper
