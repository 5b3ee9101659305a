/*
 * Starts one of two Python scripts as an FTP server over a temporary folder and steers it through
 * files in that folder. The folder itself is passed as --state, and its "root" subfolder is what
 * clients see. Fault calls change m_modes in memory, then writeModes() writes the whole set to
 * modes.json, so faults add up until clearFaults(). The server's log comes back through
 * commands().
 */
#include "support/FtpTestServer.h"

#include "support/Host.h"
#include "support/Loopback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace atualizar::test {

namespace {

QString scriptPath(FtpTestServer::Software software) {
    return software == FtpTestServer::Software::PureFtpd
               ? QStringLiteral(ATUALIZAR_SOURCE_DIR "/tests/support/pure_ftpd_server.py")
               : QStringLiteral(ATUALIZAR_SOURCE_DIR "/tests/support/ftp_server.py");
}

} // namespace

FtpTestServer::FtpTestServer(Software software, Tls tls) {
    if (!m_dir.isValid())
        throw std::runtime_error("FTP test server: cannot create a temporary folder");
    // Made before the server starts, because its path is handed over as --root.
    QDir().mkpath(root());

    // The password goes through the environment, while the user name is an ordinary argument.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FTP_TEST_PASSWORD"), password());
    QStringList args{QStringLiteral("--root"), hostPath(root()),         QStringLiteral("--state"),
                     hostPath(m_dir.path()),   QStringLiteral("--user"), user()};
    if (software == Software::PureFtpd)
        args << QStringLiteral("--bin") << QStringLiteral(ATUALIZAR_PURE_FTPD_DIR);
    // The certificate and key must exist before the script starts, since their paths are among its
    // arguments. Asking Pure-FTPd for TLS throws here, before anything has been started.
    if (tls != Tls::None) {
        if (software != Software::Pyftpdlib)
            throw std::runtime_error("FTP test server: TLS is offered by the pyftpdlib server only");
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        makeTestCertificate(certificateFile(), key,
                            tls == Tls::Offered ? QStringLiteral("localhost") : QStringLiteral("outro.exemplo"));
        args << QStringLiteral("--tls-cert") << hostPath(certificateFile()) << QStringLiteral("--tls-key")
             << hostPath(key);
    }
    // Pure-FTPd is started after the port is printed (the script becomes the server).
    m_server =
        std::make_unique<ScriptServer>(QStringLiteral("FTP test server"), scriptPath(software), args, env,
                                       m_dir.filePath(QStringLiteral("server.err")), software == Software::PureFtpd);
    // Kept as a copy: settings() and deploymentSections() both build on this port.
    m_port = m_server->port();
}

FtpTestServer::~FtpTestServer() = default;

QString FtpTestServer::certificateFile() const {
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

QString FtpTestServer::root() const {
    return m_dir.filePath(QStringLiteral("root"));
}

void FtpTestServer::put(const QString& serverPath, const QByteArray& bytes) const {
    const QString local = root() + QLatin1Char('/') + serverPath;
    QDir().mkpath(QFileInfo(local).path());
    QFile f(local);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("FTP test server: cannot write " + local.toStdString());
}

// Writes one block of 1 MiB over and over, so memory use stays the same for any size. A size of 0
// leaves an empty file.
void FtpTestServer::putSized(const QString& serverPath, qint64 size) const {
    const QString local = root() + QLatin1Char('/') + serverPath;
    QDir().mkpath(QFileInfo(local).path());
    QFile f(local);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("FTP test server: cannot write " + local.toStdString());
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is (33536 + 1) & 0xff = 1. Data resumed at a wrong offset inside a block therefore tends to
    // differ, while a shift of exactly 1 MiB does not show.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    // The last round writes only what is left: 2.5 MiB goes out as 1, 1 and 0.5 MiB. `left` then
    // drops below zero, which ends the loop.
    for (qint64 left = size; left > 0; left -= block.size()) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            throw std::runtime_error("FTP test server: cannot write " + local.toStdString());
    }
}

// Fields not set here keep the defaults of FtpSettings. The result is a copy, so a test can change
// its port or password without touching the server.
config::FtpSettings FtpTestServer::settings(int replyTimeoutMs) const {
    config::FtpSettings s;
    s.host = host();
    s.port = m_port;
    s.user = user();
    s.password = password();
    s.replyTimeoutMs = replyTimeoutMs;
    return s;
}

QByteArray FtpTestServer::deploymentSections(const QStringList& without) const {
    QByteArray ini;
    for (const config::FtpClientProfile& client : config::kFtpClients) {
        // The names in `without` must equal the component name exactly, case included. A name that
        // matches no client is ignored, and that client's section is still written.
        if (without.contains(QString::fromLatin1(client.component)))
            continue;
        ini += QStringLiteral("[%1]\r\nhost=%2\r\nporta=%3\r\nusuario=%4\r\nsenha=%5\r\n")
                   .arg(QString::fromLatin1(client.component), host())
                   .arg(m_port)
                   .arg(user(), password())
                   .toUtf8();
    }
    return ini;
}

void FtpTestServer::setReply(const QString& command, const QString& reply) {
    // value() returns a copy, so the changed object has to be inserted back or m_modes would stay
    // as it was. A second reply for the same command replaces the first, and other commands keep
    // theirs.
    QJsonObject replies = m_modes.value(QStringLiteral("replies")).toObject();
    replies.insert(command, reply);
    m_modes.insert(QStringLiteral("replies"), replies);
    writeModes();
}

void FtpTestServer::stall(const QString& command) {
    // Commands stalled earlier stay in the list, so each call adds one more.
    QJsonArray stalled = m_modes.value(QStringLiteral("stall")).toArray();
    stalled.append(command);
    m_modes.insert(QStringLiteral("stall"), stalled);
    writeModes();
}

void FtpTestServer::answerThenFallSilent(const QString& command, const QString& reply,
                                         std::chrono::seconds closeAfter) {
    QJsonObject silent = m_modes.value(QStringLiteral("silent_after")).toObject();
    // The delay is written as a whole number of seconds.
    silent.insert(command, QJsonObject{{QStringLiteral("reply"), reply},
                                       {QStringLiteral("close_after"), static_cast<qint64>(closeAfter.count())}});
    m_modes.insert(QStringLiteral("silent_after"), silent);
    writeModes();
}

void FtpTestServer::cutRetrieval(qint64 bytes, const QString& reply, int times) {
    QJsonObject cut{{QStringLiteral("bytes"), bytes}, {QStringLiteral("reply"), reply}};
    // A negative `times` leaves the key out, which means no limit. Zero is written as a real
    // limit, so no transfer is cut.
    if (times >= 0)
        cut.insert(QStringLiteral("times"), times);
    // Removed before the new modes are written, so that a new cut does not begin with the "cuts"
    // file of an earlier one.
    QFile::remove(m_dir.filePath(QStringLiteral("cuts")));
    m_modes.insert(QStringLiteral("retr_cut"), cut);
    writeModes();
}

void FtpTestServer::stallRetrieval(qint64 bytes) {
    m_modes.insert(QStringLiteral("retr_stall"), QJsonObject{{QStringLiteral("bytes"), bytes}});
    writeModes();
}

void FtpTestServer::throttle(qint64 bytesPerSecond) {
    m_modes.insert(QStringLiteral("throttle"), bytesPerSecond);
    writeModes();
}

// Shares the nlst_style key with answerNlstLikePureFtpd(), so the last call wins. Passing false
// selects the pyftpdlib style, also after the Pure-FTPd one.
void FtpTestServer::answerNlstLikeVsftpd(bool on) {
    m_modes.insert(QStringLiteral("nlst_style"), on ? QStringLiteral("vsftpd") : QStringLiteral("pyftpdlib"));
    writeModes();
}

void FtpTestServer::answerNlstLikePureFtpd() {
    m_modes.insert(QStringLiteral("nlst_style"), QStringLiteral("pure-ftpd"));
    writeModes();
}

void FtpTestServer::announceSizes() {
    m_modes.insert(QStringLiteral("announce_size"), true);
    writeModes();
}

// Writes an empty object instead of deleting modes.json. Commands already logged stay until
// clearCommands().
void FtpTestServer::clearFaults() {
    m_modes = {};
    writeModes();
}

void FtpTestServer::writeModes() const {
    // Written whole and renamed into place: the server never reads half a file.
    QSaveFile f(m_dir.filePath(QStringLiteral("modes.json")));
    // Nothing appears under the final name until commit(). If any step fails, the earlier
    // modes.json stays in place and the caller gets an exception.
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(m_modes).toJson()) < 0 || !f.commit())
        throw std::runtime_error("FTP test server: cannot write its fault modes");
}

QStringList FtpTestServer::commands() const {
    return readLogLines(m_dir.filePath(QStringLiteral("commands.log")));
}

// The result of remove() is ignored, so calling this before anything was logged is no error.
void FtpTestServer::clearCommands() const {
    QFile::remove(m_dir.filePath(QStringLiteral("commands.log")));
}

int FtpTestServer::closedPort() {
    return closedLoopbackPort();
}

} // namespace atualizar::test
