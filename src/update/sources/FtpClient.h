#pragma once

// The FTP clients of the main window over libcurl, the protocol under FtpSource.

#include "config/Deployment.h"
#include "core/Ports.h"
#include "update/sources/CurlSession.h"
#include "update/sources/Transfer.h"
#include "update/sources/TransferSink.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace atualizar::update {

// One FTP client of the main window over libcurl: one easy handle, whose control
// connection lives from Connect to Disconnect and serves every operation in between.
// Plain FTP, or explicit FTP over TLS as the client's tls setting asks (exigir: control and
// data under TLS with the certificate and host name verified: no login without TLS, no
// transfer when the server will not protect the data connection; tentar: TLS when the
// server accepts it, else plain FTP with a warning in the diagnostics log); passive mode
// (the data connection goes to the control connection's host, whatever address the server
// names), binary transfers, whole paths sent as one argument. Proxy variables of the
// environment (no_proxy included) are not followed. The reply time-out bounds the greeting,
// every reply, and each step curl takes after a reply before the next command (a
// connection, a proxy's tunnel, a TLS handshake); curl runs a TLS handshake as one blocking
// call, during which the pump is not called. A data connection that stays quiet for the
// data time-out (settings().dataTimeoutS) ends its transfer with an error and closes the
// connection.
//
// Every failure is an atualizar::Error whose text names the client and its host, the
// operation, and the server's reply or the system's reason; never the password.
//
// Operations block. Events run on the calling thread; an error raised by a handler ends
// the operation with that error. A handler may call Abort() or Disconnect() (the
// transfer then fails and the connection is closed); any other operation started from
// inside a handler is refused with an error.
class FtpClient final {
public:
    FtpClient(QString component, config::FtpSettings settings);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Null: no events (IdFTP_Contabo1 carries no handlers).
    void setEvents(TransferEvents* events) { m_events = events; }
    // While an operation waits (connecting, for a reply, for data), the window handles its
    // messages through `pump` every 100 ms or so, so that closing it can Abort(); while curl
    // waits for the reply that ends a transfer it looks only once a second. Null: the
    // operation just waits. An operation run on another thread than the one that made the client
    // never calls `pump`: the thread that waits for it there handles the messages.
    void setWaitPump(IMessagePump* pump) { m_session.setPump(pump); }

    QString componentName() const { return m_component; }
    bool RaisesEvents() const { return m_events != nullptr; }
    const config::FtpSettings& settings() const { return m_settings; }

    // True from a successful Connect until Disconnect or until an operation lost the
    // control connection. Ours, not curl's: curl would silently reconnect.
    bool Connected() const { return m_connected; }
    // Connects and logs in; a connected client is disconnected first. Status events:
    // Connecting, then Connected.
    void Connect();
    // Sends QUIT and closes; nothing (no event) when not connected.
    void Disconnect();
    // "NLST <path>" over a data connection; `dest` gets the answer's lines in the server's
    // order and spelling, and is left as it was on error. Work events around the transfer.
    void List(QStringList& dest, const QString& path);
    // "SIZE <path>": the number after the first space of a 213 reply, else −1 (also for a
    // 213 without a number). Raises only when the server does not answer or the
    // connection breaks.
    qint64 Size(const QString& path);
    // "MDTM <path>" then "SIZE <path>": the size as Size() gives it, the time −1 when MDTM
    // is not answered with a time. Get of the same path right after asks no size again.
    RemoteFile Stat(const QString& path);
    // "RETR <path>" into the local file. The file is replaced once the first data arrives
    // (an empty file for an empty download), so a refused retrieval leaves an existing
    // file as it was; a broken transfer leaves it partly written. A transfer shorter than
    // the size the server reported (its SIZE reply, asked first unless the previous
    // operation was Size of the same path, or a "(N bytes)" in its 150 reply) fails as
    // incomplete even when the server closes with 226. Returns the bytes received.
    qint64 Get(const QString& remotePath, const QString& localFile, qint64 maxSize = -1);
    // The same into an open device, written from where it stands; nothing is created,
    // truncated or removed: on error it holds what arrived. From `resumeFrom` > 0 "REST"
    // asks the server to start there, and the work events count from there on (the first
    // one, right after work begins, carries `resumeFrom`: the gauge keeps its place).
    qint64 Get(const QString& remotePath, QIODevice& destination, qint64 resumeFrom, qint64 maxSize = -1);
    // Thread-safe and final, for a program that is closing: the operation under way stops
    // within a second wherever it waits (connecting, for a reply, for data; inside a TLS
    // handshake, once it ends) and fails with an error, its connection closed; every later
    // operation but Disconnect fails at once.
    void Abort() { m_session.abort(); }
    // Thread-safe: the operation under way, and any that starts until ClearInterrupt(), stops
    // within a second and fails with an error, its connection closed.
    void Interrupt() { m_session.interrupt(); }
    void ClearInterrupt() { m_session.clearInterrupt(); }
    // The size of the whole file that the last retrieval learnt: its SIZE reply, or the
    // "(N bytes)" of its 150 reply when it started at byte zero; −1 when it learnt none (a
    // resumed transfer's 150 may name the rest only).
    qint64 AnnouncedSize() const { return m_announcedSize; }
    // True once Abort() was asked.
    bool Aborted() const { return m_session.aborted(); }

private:
    struct Op;
    class Guard;

    void* handle();
    void prepare(Op& op, const QString& path);
    // FTP over TLS as the settings ask (tls, ca); nothing for plain FTP.
    void setTls(void* handle) const;
    // Runs the transfer, then the work-end event when work began; rethrows an error
    // raised inside a callback. Returns the CURLcode.
    int perform(Op& op);
    // SIZE (and MDTM into `modified`, seconds since 1970 or −1, when given).
    qint64 retrieve(const QString& what, const QString& remotePath, TransferSink& sink, qint64 resumeFrom,
                    qint64 maxSize);
    qint64 querySize(const QString& what, const QString& path, qint64* modified = nullptr);
    void closeConnection();
    void status(TransferStatus code, const QString& text);
    void requireConnected(const QString& what) const;
    void checkPath(const QString& what, const QString& path) const;
    QString reason(int curlCode, const Op& op) const;
    // Which step curl's time-out ended, from what the server said last.
    QString timeoutReason(const Op& op) const;
    QString errorText(const QString& what, const QString& reason) const;
    [[noreturn]] void fail(const QString& what, const QString& reason,
                           TransferError::Kind kind = TransferError::Kind::Other) const;
    QString url(const QString& path) const;

    QString m_component;
    config::FtpSettings m_settings;
    TransferEvents* m_events = nullptr;
    // The operation under way, for curl's debug callback (whose user data is the client);
    // declared before the handles, whose clean-up is logged through that callback.
    Op* m_op = nullptr;
    // The handles, the transfer loop, the stop flags and the operation guard; its handles
    // keep the control connection between operations (cleaning them up sends QUIT).
    CurlSession m_session;
    bool m_connected = false;
    // The session's data connections are to be under TLS: exigir, or tentar with AUTH agreed
    // (curl then asks PROT P).
    bool m_dataTls = false;
    // The size the last operation learnt, when it was Size: Get of the same path uses it.
    std::optional<std::pair<QString, qint64>> m_lastSize;
    qint64 m_announcedSize = -1; // of the last retrieval, see AnnouncedSize()
};

// The client `component` of the main window with its settings from the deployment
// file, its events bound to `events` when the client carries handlers (see
// config::kFtpClients). Throws atualizar::Error for an unknown component.
std::unique_ptr<FtpClient> makeFtpClient(const QString& component, const config::DeploymentSettings& deployment,
                                         TransferEvents* events);

} // namespace atualizar::update
