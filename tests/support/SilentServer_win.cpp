#include "support/SilentServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace atualizar::test {

SilentServer::SilentServer(const QString& address, int port) {
    static std::once_flag winsock;
    std::call_once(winsock, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    const std::string where = address.toStdString() + ":" + std::to_string(port);
    if (inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1)
        throw std::runtime_error("silent server: not an IPv4 address: " + where);
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int len = sizeof addr;
    // A backlog large enough for every attempt a test makes; nothing is ever accepted.
    const bool ok = s != INVALID_SOCKET && ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::listen(s, 16) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (!ok) {
        const int why = WSAGetLastError();
        if (s != INVALID_SOCKET)
            closesocket(s);
        throw std::runtime_error("silent server: cannot listen on " + where + ": Winsock error " + std::to_string(why));
    }
    // A socket's handle fits the descriptor's int (Windows keeps handles to 32 bits).
    m_fd = static_cast<int>(s);
    m_port = ntohs(addr.sin_port);
}

void SilentServer::hangUp() {
    // As on Linux: shutting the listening socket down resets the connections queued on it,
    // and the socket stays ours until the destructor.
    shutdown(static_cast<SOCKET>(m_fd), SD_BOTH);
}

SilentServer::~SilentServer() {
    closesocket(static_cast<SOCKET>(m_fd));
}

} // namespace atualizar::test
