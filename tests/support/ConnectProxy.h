#pragma once

// An HTTP CONNECT proxy on 127.0.0.1 for one test (tests/support/connect_proxy.py).

#include "support/ScriptServer.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace atualizar::test {

// Starts the proxy on a free loopback port; with `credentials` ("user:password") it asks
// for them (407 otherwise). The constructor throws std::runtime_error with the reason when
// the proxy does not start; the destructor stops it by its pid.
class ConnectProxy final {
public:
    explicit ConnectProxy(const QString& credentials = {});
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return m_server->port(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    // What it was asked, in order: each request line ("CONNECT 127.0.0.1:2121 HTTP/1.1"),
    // then "AUTH ok" or "AUTH missing" when it asks for credentials.
    QStringList requests() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScriptServer> m_server;
};

} // namespace atualizar::test
