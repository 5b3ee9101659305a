#pragma once

// An HTTPS mirror of the update server: a source of its own, beside the FTP server.

#include "config/Deployment.h"
#include "core/Ports.h"
#include "update/sources/CurlSession.h"
#include "update/sources/Source.h"
#include "update/sources/TransferSink.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace atualizar::update {

// One mirror over libcurl: a base URL under which the files sit at the paths the run asks
// for ("\" read as "/"), so that the runs fetch from it as from their FTP server. Only
// https:// (http:// too when the settings allow it), in redirects as well (at most 5); the
// certificate and the host name are always verified (ca= adds a certificate); no cookies;
// the deployment's proxy, never the environment's. The connection (TLS included) is bounded
// by the connect time-out, the wait for an answer by the reply time-out, a quiet transfer by
// the data time-out, and a transfer that trickles (less than kSlowestBytesPerSecond over a
// data time-out) fails too; a small reply (a HEAD, or a retrieval bounded to at most
// kSmallReply bytes: a version file, a signature) must be over within the connect, reply and
// data time-outs together, however the server spaces its bytes. At most kLoggedHeaderLines
// header lines of an answer go to the log.
//
// What a source asks, in HTTP:
//   open/close   no request; the connection is opened by the first request and kept between
//                requests until close();
//   describe     one HEAD: Content-Length, Last-Modified and the validator (the ETag, else the
//                Last-Modified); −1, −1, empty on 404;
//   find         that same HEAD: the path itself as its one name when the file is there;
//   fetch        GET; from a byte > 0 with Range and If-Range (the validator given): a server
//                that answers with the whole file instead fails with
//                TransferError::Kind::ResumeRefused before any of it is written, and nothing
//                is spliced.
// Events (status and work) and the window's messages are raised only on the thread that made
// the source (the window's): an operation on another thread (a version file fetched beside
// the FTP server's) raises none. A handler may call abort() or close() (the transfer then
// fails and the connection is closed); any other operation started from inside a handler is
// refused with an error.
class HttpSource final : public Source {
public:
    HttpSource(QString baseUrl, config::MirrorSettings settings);
    ~HttpSource() override;
    HttpSource(const HttpSource&) = delete;
    HttpSource& operator=(const HttpSource&) = delete;

    void setEvents(TransferEvents* events) { m_events = events; }
    void setWaitPump(IMessagePump* pump) { m_session.setPump(pump); }

    // The base URL's host, as the status and the messages name the source.
    QString host() const;
    const QString& baseUrl() const { return m_baseUrl; }
    // The whole URL of a path of the run.
    QString url(const QString& path) const;

    Kind kind() const override { return Kind::Mirror; }
    QString label() const override { return host(); }
    QString name() const override;
    bool connected() const override { return m_connected; }
    // Checks the base URL (scheme, host); no request.
    void open() override;
    void close() override;
    RemoteFile describe(const QString& path) override;
    FoundFile find(const QString& path) override;
    qint64 fetch(const QString& path, QIODevice& sink, qint64 from, const QString& validator,
                 qint64 maxSize = -1) override;
    qint64 fetchFile(const QString& path, const QString& localFile, qint64 maxSize = -1) override;
    qint64 announcedSize() const override { return m_announcedSize; }
    // The whole URL: a part goes on only from the very mirror it came from.
    QString resumeKey(const QString& path) const override { return url(path); }
    int lateAnswerS() const override { return m_settings.replyTimeoutS; }
    void abort() override { m_session.abort(); }
    void interrupt() override { m_session.interrupt(); }
    void clearInterrupt() override { m_session.clearInterrupt(); }
    bool aborted() const override { return m_session.aborted(); }

    // The longest wait for an answer to a request, in seconds (the settings' reply time-out).
    int replyTimeoutS() const { return m_settings.replyTimeoutS; }

    static constexpr qint64 kSlowestBytesPerSecond = 1024;
    static constexpr qint64 kSmallReply = 1024 * 1024;
    static constexpr int kLoggedHeaderLines = 40;

private:
    struct Exchange;
    struct Head {
        long status = 0;
        RemoteFile file; // its validator: the ETag, else the Last-Modified as sent
    };

    // The operation under way begins (after begin()'s checks) and ends: a close() asked by a
    // handler meanwhile is done at its end.
    void enter();
    void leave();
    void* handle();
    void prepare(Exchange& ex, const QString& path);
    int perform(Exchange& ex);
    Head head(const QString& what, const QString& path);
    qint64 retrieve(const QString& what, const QString& remotePath, TransferSink& sink, qint64 resumeFrom,
                    const QString& validator, qint64 maxSize);
    void begin(const QString& what);
    QString reason(int curlCode, const Exchange& ex) const;
    [[noreturn]] void fail(const QString& what, const QString& reason,
                           TransferError::Kind kind = TransferError::Kind::Other) const;
    void status(TransferStatus code, const QString& text);

    QString m_baseUrl;
    config::MirrorSettings m_settings;
    TransferEvents* m_events = nullptr;
    // The handles, the transfer loop, the stop flags, the operation guard, and the thread
    // that made the source (the window's), the only one that raises events and pumps.
    CurlSession m_session;
    bool m_connected = false;
    qint64 m_announcedSize = -1;
};

// The mirrors of `settings` (a run's [espelhos]), in their order: `events` for each (the run's
// own client's handlers, or null).
std::vector<std::unique_ptr<HttpSource>> makeMirrorSources(const config::MirrorSettings& settings,
                                                           TransferEvents* events);

} // namespace atualizar::update
