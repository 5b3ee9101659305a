#pragma once

// TCP on the loopback address, the same way on every system (Loopback_posix.cpp with BSD
// sockets, Loopback_win.cpp with Winsock).

namespace atualizar::test {

// True when something accepts connections on 127.0.0.1:`port` now.
bool acceptsOnLoopback(int port);

// A loopback port on which nothing listens: connecting to it is refused. Throws
// std::runtime_error when no port can be had.
int closedLoopbackPort();

} // namespace atualizar::test
