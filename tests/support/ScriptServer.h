#pragma once

// A server script of the test tree, run with the system's Python, that prints
// "PORT <n>" once it listens.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace atualizar::test {

class HostProcess;

class ScriptServer final {
public:
    // Starts `/usr/bin/python3 script args` on the host (support/Host.h: the paths in `args`
    // are host paths) with `env`, its standard error into the local file `errFile`,
    // and reads the port. With `waitForListener`, also waits until something accepts
    // connections on that port (a script that hands over to another server). Throws
    // std::runtime_error naming `what`, the script and the reason (the script's own output)
    // when it does not start; the destructor stops it by its pid.
    ScriptServer(const QString& what, const QString& script, const QStringList& args, const QProcessEnvironment& env,
                 const QString& errFile, bool waitForListener = false);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return m_port; }

private:
    std::unique_ptr<HostProcess> m_process;
    int m_port = 0;
};

// A self-signed certificate and its key (local paths), made by the host's openssl command
// for `host` ("localhost" also names 127.0.0.1). Throws std::runtime_error with openssl's reason.
void makeTestCertificate(const QString& certificate, const QString& key, const QString& host);

// The lines of a log a test server writes (one entry a line); empty when there is none yet.
QStringList readLogLines(const QString& path);

} // namespace atualizar::test
