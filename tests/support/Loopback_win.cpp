/*
 * Probes and picks loopback ports with short-lived Winsock sockets. Both functions start Winsock
 * first, since socket calls fail without it, and close their socket before they return or throw.
 */
#include "support/Loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>

namespace atualizar::test {

namespace {

void startWinsock() {
    static std::once_flag once;
    // Later calls do nothing, and a call from another thread waits until the first has finished
    // starting Winsock.
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

} // namespace

bool acceptsOnLoopback(int port) {
    startWinsock();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    // SOCKET is an unsigned type, so failure is recognised by INVALID_SOCKET and not by a negative
    // value.
    const bool ok = s != INVALID_SOCKET && ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (s != INVALID_SOCKET)
        closesocket(s);
    return ok;
}

int closedLoopbackPort() {
    // Bind a port, learn its number, and close it again: nothing listens there after.
    startWinsock();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    // Binding with port zero lets the system choose; getsockname writes the choice into addr, in
    // network byte order, hence the ntohs below.
    const bool ok = s != INVALID_SOCKET && ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (s != INVALID_SOCKET)
        closesocket(s);
    if (!ok)
        throw std::runtime_error("cannot find a free loopback port");
    return ntohs(addr.sin_port);
}

} // namespace atualizar::test
