#pragma once

#include <QString>

namespace atualizar::test {

// A host that accepts TCP connections and never says a word: a socket listening on a
// loopback address whose connections the kernel completes while nobody reads or writes.
// Port 0 picks a free one. The constructor throws std::runtime_error with the reason when
// the address cannot be taken; the destructor closes the socket (and with it the
// connections it holds).
class SilentServer final {
public:
    explicit SilentServer(const QString& address = QStringLiteral("127.0.0.1"), int port = 0);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return m_port; }
    // Resets every connection it holds (the peers see a reset) and takes no more; from any
    // thread, for a test that gives up on a client still waiting.
    void hangUp();

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace atualizar::test
