/*
 * Reads one secret line from the console, or from an already open C descriptor. The console path
 * works in UTF-16: it opens the console by name, writes the prompt, gathers chunks while EchoOff
 * is held, then cuts the line end and converts the rest to UTF-8. The descriptor path shares none
 * of this and returns its bytes unconverted.
 */
#include "platform/SecretInput.h"

#include "core/Error.h"
#include "platform/WindowsError.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <io.h>

namespace atualizar::platform {

namespace {

// A console handle closed on every way out.
class ConsoleHandle final {
public:
    explicit ConsoleHandle(const wchar_t* name)
        : m_handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr)) {}
    ~ConsoleHandle() {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    ConsoleHandle(const ConsoleHandle&) = delete;
    ConsoleHandle& operator=(const ConsoleHandle&) = delete;
    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

// The console's input mode without echo, put back on every way out.
class EchoOff final {
public:
    explicit EchoOff(HANDLE input) : m_input(input) {
        if (!GetConsoleMode(input, &m_saved))
            return;
        // Line input makes ReadConsoleW wait for Enter whatever mode the console was left in. The
        // other bits of m_saved stay as they were.
        m_changed = SetConsoleMode(input, (m_saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
    ~EchoOff() {
        if (m_changed)
            SetConsoleMode(m_input, m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    HANDLE m_input;
    DWORD m_saved = 0;
    bool m_changed = false;
};

void writeConsole(HANDLE output, const QString& text) {
    DWORD written = 0;
    // The cast holds because wchar_t has 16 bits on Windows, the same unit QString stores.
    WriteConsoleW(output, reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<DWORD>(text.size()), &written,
                  nullptr);
}

} // namespace

std::optional<QByteArray> readHiddenLine(const QString& prompt) {
    // These names reach the console itself even when standard input and output are redirected.
    const ConsoleHandle input(L"CONIN$");
    const ConsoleHandle output(L"CONOUT$");
    DWORD mode = 0;
    // GetConsoleMode only tests that the handle answers as a console; `mode` is not used again.
    // The output handle is optional: without it the line is still read, with no prompt shown.
    if (!input.valid() || !GetConsoleMode(input.get(), &mode))
        return std::nullopt;
    if (output.valid())
        writeConsole(output.get(), prompt);
    QString line;
    {
        // The block ends the echo-off state as soon as reading stops, also when the read throws.
        const EchoOff quiet(input.get());
        for (;;) {
            wchar_t buffer[256];
            DWORD read = 0;
            if (!ReadConsoleW(input.get(), buffer, 256, &read, nullptr))
                throw Error(
                    QStringLiteral("Não foi possível ler a senha: %1").arg(describeWindowsError(GetLastError())));
            if (read == 0)
                break;
            line += QString::fromWCharArray(buffer, static_cast<qsizetype>(read));
            // A long line comes in several chunks, so the loop runs until one brings "\n". The
            // size test bounds `line` to 4096 units plus at most one last chunk of 256.
            if (line.contains(QLatin1Char('\n')) || line.size() > 4096)
                break;
        }
    }
    // With the echo off, the Enter typed does not move the cursor, so the line break is written
    // here.
    if (output.valid())
        writeConsole(output.get(), QStringLiteral("\r\n"));
    const qsizetype end = line.indexOf(QLatin1Char('\n'));
    if (end < 0 && line.size() > 4096)
        throw Error(QStringLiteral("A senha digitada é longa demais."));
    line.truncate(end < 0 ? line.size() : end);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line.toUtf8();
}

QByteArray readLineFromDescriptor(int fd, int maxBytes) {
    QByteArray line;
    for (;;) {
        char c = 0;
        const int n = _read(fd, &c, 1);
        if (n < 0)
            throw Error(QStringLiteral("Não foi possível ler a senha do descritor %1: %2")
                            .arg(fd)
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (n == 0 || c == '\n')
            break;
        // Reached only for a byte that is not a line end, so a line of exactly maxBytes bytes
        // passes and one more byte throws.
        if (line.size() >= maxBytes)
            throw Error(QStringLiteral("O descritor %1 não tem uma linha de até %2 bytes.").arg(fd).arg(maxBytes));
        line.append(c);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace atualizar::platform
