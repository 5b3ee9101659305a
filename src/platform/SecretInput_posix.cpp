/*
 * Reads one secret line byte by byte, either from the controlling terminal with the echo turned
 * off or from a descriptor the caller opened. Both public functions share readLine, which keeps
 * the size limit and strips the line end, and each turns its false into a message of its own. For
 * the terminal the prompt goes out first, then EchoOff is held while the line is read.
 */
#include "platform/SecretInput.h"

#include "core/Error.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace atualizar::platform {

namespace {

// A descriptor closed on every way out.
class Descriptor final {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The terminal's settings, put back on every way out.
class EchoOff final {
public:
    explicit EchoOff(int fd) : m_fd(fd) {
        if (::tcgetattr(fd, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter, so whatever is printed next begins on a new line.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also drops input typed before the echo went off. m_changed records success, so
        // the destructor restores only what was really changed.
        m_changed = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_changed)
            ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_changed = false;
};

// Reads bytes from `fd` up to a "\n" (not kept) or the end of file. False when the line ran
// past `maxBytes`.
bool readLine(int fd, int maxBytes, QByteArray& line) {
    for (;;) {
        char c = 0;
        // One byte per call, so nothing after the line end is taken from `fd` and a later reader
        // of the same pipe finds the next line whole.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(QStringLiteral("Não foi possível ler a senha: %1").arg(describeSystemError(errno)));
        if (n == 0 || c == '\n')
            break;
        // Tested after the line end: with maxBytes 4, "abcd\n" passes, while the "e" of "abcde"
        // gives false.
        if (line.size() >= maxBytes)
            return false;
        line.append(c);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

} // namespace

std::optional<QByteArray> readHiddenLine(const QString& prompt) {
    const Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0)
        return std::nullopt;
    const QByteArray shown = prompt.toLocal8Bit();
    if (::write(tty.get(), shown.constData(), static_cast<size_t>(shown.size())) < 0)
        throw Error(QStringLiteral("Não foi possível escrever no terminal: %1").arg(describeSystemError(errno)));
    // Declared after `tty`, so it is destroyed first and restores the settings while the
    // descriptor is still open.
    const EchoOff quiet(tty.get());
    QByteArray line;
    if (!readLine(tty.get(), 4096, line))
        throw Error(QStringLiteral("A senha digitada é longa demais."));
    return line;
}

QByteArray readLineFromDescriptor(int fd, int maxBytes) {
    QByteArray line;
    if (!readLine(fd, maxBytes, line))
        throw Error(QStringLiteral("O descritor %1 não tem uma linha de até %2 bytes.").arg(fd).arg(maxBytes));
    return line;
}

} // namespace atualizar::platform
