/*
 * Runs a Python server script through HostProcess and takes its port from the first line it
 * prints; a server without a usable port ends in an exception carrying the script's own output.
 * Beside it stand helpers that read a server's log and have openssl make a certificate on the
 * host.
 */
#include "support/ScriptServer.h"

#include "support/Host.h"
#include "support/Loopback.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <stdexcept>

namespace atualizar::test {

namespace {

constexpr int kStartTimeoutMs = 15000;

} // namespace

ScriptServer::ScriptServer(const QString& what, const QString& script, const QStringList& args,
                           const QProcessEnvironment& env, const QString& errFile, bool waitForListener) {
    // Debian's Python modules are seen by the system interpreter, not by another python3 on PATH.
    m_process = std::make_unique<HostProcess>(QStringLiteral("/usr/bin/python3"), QStringList{script} + args, env,
                                              errFile, kStartTimeoutMs);
    const QByteArray line = m_process->firstLine();
    // "PORT 8080" gives 8080; any other line, or a number that does not parse, leaves 0 and leads
    // to the failure branch below.
    if (line.startsWith("PORT "))
        m_port = line.mid(5).trimmed().toInt();
    if (m_port > 0 && waitForListener) {
        QElapsedTimer clock;
        clock.start();
        // The wait ends when a connection is accepted, the process exits or 15 seconds pass.
        while (!acceptsOnLoopback(m_port) && m_process->runs() && clock.elapsed() < kStartTimeoutMs)
            QThread::msleep(20);
        // The loop may have ended for either of the other two reasons, so the port is tried once
        // more; 0 sends a silent one to the failure branch.
        if (!acceptsOnLoopback(m_port))
            m_port = 0;
    }
    if (m_port <= 0) {
        // Taken before the reset, which destroys the object that holds the reason.
        QString why = m_process->failure();
        m_process.reset(); // stopped, so that its error output is whole
        if (why.isEmpty()) {
            QFile err(errFile);
            err.open(QIODevice::ReadOnly);
            // The first line is included because a script may have printed its complaint there
            // instead of a port.
            why = QString::fromUtf8(line + err.readAll());
        }
        throw std::runtime_error(what.toStdString() + " (/usr/bin/python3 " + script.toStdString() +
                                 ") did not start: " + why.toStdString());
    }
}

// Defined here, where HostProcess is a complete type: the header only declares it, and unique_ptr
// needs the whole type to delete it.
ScriptServer::~ScriptServer() = default;

QStringList readLogLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty text, which is dropped; an empty file gives no
    // lines. A last line without its newline is kept.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

constexpr int kOpensslTimeoutMs = 15000;

// A self-signed certificate and its key, made by the openssl command for `host`.
void makeTestCertificate(const QString& certificate, const QString& key, const QString& host) {
    // TLS clients match the host against these names, and an IP address needs an entry of its own
    // kind.
    const QString names = host == QLatin1String("localhost") ? QStringLiteral("DNS:localhost,IP:127.0.0.1")
                                                             : QStringLiteral("DNS:") + host;
    // The key is written without a passphrase (-nodes), so a server can load it unattended.
    const HostRun run =
        runOnHost(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), hostPath(key), QStringLiteral("-out"), hostPath(certificate),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + host,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + names},
                  kOpensslTimeoutMs);
    if (!run.ok())
        throw std::runtime_error("openssl could not make a test certificate: " +
                                 (run.failure + QString::fromUtf8(run.output)).toStdString());
}

} // namespace atualizar::test
