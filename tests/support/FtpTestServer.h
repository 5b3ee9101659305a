#pragma once

#include "config/Deployment.h"
#include "support/ScriptServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace atualizar::test {

// A real FTP server (pyftpdlib, tests/support/ftp_server.py) on 127.0.0.1 for one test or
// fixture: a temporary root served as "/", one account, a free port, FTP over TLS on request. Paths with "\" are
// read as on a server hosted on Windows. The constructor throws std::runtime_error with
// the reason (and the server's own output) when the server does not start; the destructor
// stops it by its pid.
//
// Faults apply to the connections and commands that come after the call, until
// clearFaults(). Every command the server receives is logged (see commands()).
//   connection refused      settings().port = closedPort()
//   login refused           setReply("PASS", "530 Login incorrect.")
//   greeting/reply stalled  stall("GREETING"), stall("SIZE"), with a short reply time-out
//   TLS handshake stalled   answerThenFallSilent("AUTH", "234 AUTH TLS successful.", 15s)
//   SIZE / NLST / RETR      setReply("SIZE", "550 Could not get file size."), ...
//   broken transfer         cutRetrieval(n, "426 Connection closed; transfer aborted.")
//   short file              cutRetrieval(n, "226 Transfer complete.")
//   data connection stalled stallRetrieval(n), with a short data time-out
//   slow data channel       throttle(bytesPerSecond)
//   vsftpd's NLST spelling  answerNlstLikeVsftpd(true)
//   Pure-FTPd's NLST        answerNlstLikePureFtpd()
class FtpTestServer final {
public:
    // The server program. Pure-FTPd (Debian's, unpacked by scripts/install-deps.sh) is the
    // real thing many shared hosts run: a private instance with its own user database; it
    // takes no faults and logs no commands.
    enum class Software { Pyftpdlib, PureFtpd };

    // Whether the server offers explicit FTP over TLS (AUTH TLS, PROT P) besides plain FTP,
    // with a certificate made on the spot by openssl (pyftpdlib only).
    enum class Tls {
        None,
        Offered,            // certificate for localhost and 127.0.0.1
        OfferedAsOtherHost, // certificate for another host name only
    };

    explicit FtpTestServer(Software software = Software::Pyftpdlib, Tls tls = Tls::None);
    explicit FtpTestServer(Tls tls) : FtpTestServer(Software::Pyftpdlib, tls) {}
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    // Folder served as "/": put the files the clients fetch here (or use put()).
    QString root() const;
    // Writes `bytes` at the server path ("/contratos/x/File.exe"), creating folders.
    void put(const QString& serverPath, const QByteArray& bytes) const;
    // Writes a file of `size` bytes of a repeating pattern, without holding it in memory.
    void putSized(const QString& serverPath, qint64 size) const;

    // The server's certificate (PEM) when it offers TLS: what a client trusts through ca=.
    QString certificateFile() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("tessavin"); }
    QString password() const { return QStringLiteral("s3nh4-de-teste"); }
    // Settings of a client that reaches this server with the test account.
    config::FtpSettings settings(int replyTimeoutMs = 60000) const;
    // Sections of the deployment file that send every one of the window's FTP clients to
    // this server with the test account; the clients named in `without` get no section.
    QByteArray deploymentSections(const QStringList& without = {}) const;

    // Faults.
    // Answers `command` ("SIZE", "NLST", "RETR", "PASS", ...) with `reply` ("550 No.").
    void setReply(const QString& command, const QString& reply);
    // Never answers `command`; "GREETING" holds back the greeting of new connections.
    void stall(const QString& command);
    // Answers `command` with `reply`, then reads and drops whatever the client sends on that
    // connection and says nothing more (to AUTH: a TLS handshake never taken up); the
    // connection is closed `closeAfter` later, so that a client without a bound still ends.
    void answerThenFallSilent(const QString& command, const QString& reply, std::chrono::seconds closeAfter);
    // RETR sends only the first `bytes` bytes, closes the data connection and then replies
    // `reply`: "426 ..." for a transfer that broke, "226 ..." for a short file.
    // With `times` >= 0 only that many transfers are cut; the ones after go whole.
    void cutRetrieval(qint64 bytes, const QString& reply, int times = -1);
    // RETR sends only the first `bytes` bytes and then nothing, keeping the data connection
    // open. Files of `bytes` or fewer are sent whole.
    void stallRetrieval(qint64 bytes);
    // Data connections send at most this many bytes per second (0: no limit).
    void throttle(qint64 bytesPerSecond);
    // NLST of a file answers the path as given, like vsftpd, instead of its base name.
    void answerNlstLikeVsftpd(bool on);
    // NLST of a file is refused with "550 Can't check for file existence"; NLST of a
    // folder answers its entries as the folder given + "/" + name, "." and ".." included.
    void answerNlstLikePureFtpd();
    // The 150 reply of a retrieval names what it sends, "(N bytes)": the rest of the file
    // after a REST.
    void announceSizes();
    void clearFaults();

    // The lines logged so far, in order: "CONNECT" for each connection accepted, and each
    // command as received ("NLST /a/b", "PASS ******").
    QStringList commands() const;
    void clearCommands() const;

    // A loopback port on which nothing listens: connecting to it is refused.
    static int closedPort();

private:
    void writeModes() const;

    QTemporaryDir m_dir;
    std::unique_ptr<ScriptServer> m_server;
    int m_port = 0;
    QJsonObject m_modes;
};

} // namespace atualizar::test
