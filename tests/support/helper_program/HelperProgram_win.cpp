#include "support/helper_program/HelperProgram.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace atualizar::test {

namespace {

// One listening instance of the pipe: a helper may open it before the test waits on it.
HANDLE listen(const QString& name) {
    return ::CreateNamedPipeW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(name).utf16()),
                              PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                              PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

// Waits for a helper on the listening instance, hands that instance to `use`, and puts a new
// listening one in its place before letting the helper go (a helper after it never finds
// the name missing).
template <typename Use> void meet(void*& listening, const QString& name, Use use) {
    const HANDLE h = static_cast<HANDLE>(listening);
    if (!::ConnectNamedPipe(h, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED)
        throw std::runtime_error("cannot wait on the named pipe: error " + std::to_string(::GetLastError()));
    use(h);
    listening = listen(name);
    ::DisconnectNamedPipe(h);
    ::CloseHandle(h);
}

} // namespace

HelperPipe::HelperPipe() {
    static std::atomic<int> counter;
    m_path = QStringLiteral("\\\\.\\pipe\\atualizar-helper-%1-%2")
                 .arg(QCoreApplication::applicationPid())
                 .arg(counter.fetch_add(1) + 1);
    m_listening = listen(m_path);
    if (m_listening == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create a named pipe: error " + std::to_string(::GetLastError()));
}

HelperPipe::~HelperPipe() {
    if (m_listening != INVALID_HANDLE_VALUE)
        ::CloseHandle(static_cast<HANDLE>(m_listening));
}

HelperRecord HelperPipe::awaitRecord() const {
    QByteArray bytes;
    meet(m_listening, m_path, [&](HANDLE h) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
            bytes.append(buffer, static_cast<qsizetype>(n));
    });
    return parseHelperRecord(bytes);
}

void HelperPipe::release() const {
    meet(m_listening, m_path, [](HANDLE) {});
}

bool processRuns(qint64 pid) {
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    DWORD code = 0;
    const bool runs = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return runs;
}

void stopProcess(qint64 pid) {
    if (pid <= 0)
        return;
    const HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return;
    // The exit code a POSIX process killed by SIGKILL is reported with (128 + 9).
    ::TerminateProcess(h, 137);
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
}

} // namespace atualizar::test
