/*
 * Runs a Python server as a child process and learns its port from the first line it prints. Every
 * failure in the constructor ends with m_port at 0 or below, and one block at the end then stops
 * the child and throws with the reason. Once constructed, the object therefore holds a usable port
 * until its destructor ends the child. The free functions beside it make the certificate for a TLS
 * server and read back the log a server wrote.
 */
#include "support/ScriptServer.h"

#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace atualizar::test {

namespace {

// Applies to each wait separately, so a slow start can take longer than this in total.
constexpr int kStartTimeoutMs = 15000;

// True once something accepts connections on the loopback port.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A new socket is made for each attempt, and failing to get one counts as not accepting.
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

ScriptServer::ScriptServer(const QString& what, const QString& script, const QStringList& args,
                           const QProcessEnvironment& env, const QString& errFile, bool waitForListener) {
    m_process.setProcessEnvironment(env);
    m_process.setStandardErrorFile(errFile);
    // Debian's Python modules are seen by the system interpreter, not by another python3 on PATH.
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);

    QByteArray line;
    if (m_process.waitForStarted(kStartTimeoutMs)) {
        // The line may come in pieces, so reading goes on until the newline, the child's end or a
        // timeout. Bytes already buffered are checked first, because waitForReadyRead waits for
        // new ones.
        while (!line.endsWith('\n') && m_process.state() == QProcess::Running &&
               (m_process.bytesAvailable() > 0 || m_process.waitForReadyRead(kStartTimeoutMs)))
            line += m_process.readLine();
    }
    // "PORT 8123\n" gives 8123; text that is not a number gives 0 and so counts as a failure.
    if (line.startsWith("PORT "))
        m_port = line.mid(5).trimmed().toInt();
    if (m_port > 0 && waitForListener) {
        QElapsedTimer clock;
        clock.start();
        // waitForFinished serves as a pause of 20 ms between attempts that ends early if the child
        // exits.
        while (!accepts(m_port) && m_process.state() == QProcess::Running && clock.elapsed() < kStartTimeoutMs)
            m_process.waitForFinished(20);
        // The loop also ends on a timeout or when the child exits, so the port is tried once more
        // to tell success from these.
        if (!accepts(m_port))
            m_port = 0;
    }
    if (m_port <= 0) {
        QFile err(errFile);
        err.open(QIODevice::ReadOnly);
        // A child that never ran has printed nothing, so the reason comes from QProcess itself.
        const QString why = m_process.error() == QProcess::FailedToStart ? m_process.errorString()
                                                                         : QString::fromUtf8(line + err.readAll());
        // The destructor does not run when the constructor throws, so the child is ended here.
        m_process.kill();
        m_process.waitForFinished();
        throw std::runtime_error(what.toStdString() + " (/usr/bin/python3 " + script.toStdString() +
                                 ") did not start: " + why.toStdString());
    }
}

ScriptServer::~ScriptServer() {
    // QProcess signals its own child by pid.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QStringList readLogLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // "a\nb\n" splits into "a", "b" and an empty string, which is dropped; an empty file gives no
    // lines.
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

constexpr int kOpensslTimeoutMs = 15000;

// A self-signed certificate and its key, made by the openssl command for `host`.
void makeTestCertificate(const QString& certificate, const QString& key, const QString& host) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // TLS clients match the host against the subjectAltName, so the common name alone would not
    // do.
    const QString names = host == QLatin1String("localhost") ? QStringLiteral("DNS:localhost,IP:127.0.0.1")
                                                             : QStringLiteral("DNS:") + host;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + host, QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=") + names});
    // waitForFinished also returns false when openssl could not be started, which the reason below
    // tells apart.
    if (!p.waitForFinished(kOpensslTimeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString why = p.error() == QProcess::FailedToStart ? p.errorString() : QString::fromUtf8(p.readAll());
        throw std::runtime_error("openssl could not make a test certificate: " + why.toStdString());
    }
}

} // namespace atualizar::test
