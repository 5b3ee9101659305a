#include "support/SilentServer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace atualizar::test {

SilentServer::SilentServer(const QString& address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const std::string where = address.toStdString() + ":" + std::to_string(port);
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1)
        throw std::runtime_error("silent server: not an IPv4 address: " + where);
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    socklen_t len = sizeof addr;
    // A backlog large enough for every attempt a test makes; nothing is ever accepted.
    const bool ok = m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 16) == 0 &&
                    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (!ok) {
        const std::string why = std::strerror(errno);
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("silent server: cannot listen on " + where + ": " + why);
    }
    m_port = ntohs(addr.sin_port);
}

void SilentServer::hangUp() {
    // Shutting the listening socket down resets the connections queued on it; the descriptor
    // itself stays ours until the destructor, so no other thread's file can take its number.
    ::shutdown(m_fd, SHUT_RDWR);
}

SilentServer::~SilentServer() {
    ::close(m_fd);
}

} // namespace atualizar::test
