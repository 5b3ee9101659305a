#pragma once

// An HTTPS mirror of the update server, behind the same interface as an FTP client.

#include "config/Deployment.h"
#include "core/Ports.h"
#include "update/Ftp.h"
#include "update/TransferSink.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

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
// What the interface asks, in HTTP:
//   Connect/Disconnect  no request; the connection is opened by the first request and kept
//                       between requests until Disconnect;
//   List                HEAD: the path itself when the file is there, nothing on 404;
//   Size, Stat          HEAD: Content-Length and Last-Modified (−1 when not given, or on 404);
//   Get                 GET; from a byte > 0 with Range and If-Range (the ETag, or else the
//                       Last-Modified, of the last Stat of the path): a server that answers
//                       with the whole file instead fails with FtpError::Kind::ResumeRefused
//                       before any of it is written, and nothing is spliced.
// Events (status and work) and the window's messages are raised only on the thread that made
// the client (the window's): an operation on another thread (a version file fetched beside
// the FTP server's) raises none.
class HttpSource final : public IFtpClient {
public:
    HttpSource(QString baseUrl, config::MirrorSettings settings);
    ~HttpSource() override;
    HttpSource(const HttpSource&) = delete;
    HttpSource& operator=(const HttpSource&) = delete;

    void setEvents(IFtpEvents* events) { m_events = events; }
    void setWaitPump(IMessagePump* pump) { m_pump = pump; }

    // The base URL's host, as the status and the messages name the source.
    QString host() const;
    const QString& baseUrl() const { return m_baseUrl; }
    // The whole URL of a path of the run.
    QString url(const QString& path) const;

    QString componentName() const override;
    bool RaisesEvents() const override { return m_events != nullptr; }
    bool Connected() const override { return m_connected; }
    // Checks the base URL (scheme, host); no request.
    void Connect() override;
    void Disconnect() override;
    void List(QStringList& dest, const QString& path) override;
    qint64 Size(const QString& path) override;
    RemoteFile Stat(const QString& path) override;
    qint64 Get(const QString& remotePath, const QString& localFile, qint64 maxSize = -1) override;
    qint64 Get(const QString& remotePath, QIODevice& destination, qint64 resumeFrom, qint64 maxSize = -1) override;
    qint64 AnnouncedSize() const override { return m_announcedSize; }
    void Abort() override { m_abortRequested = true; }
    void Interrupt() override { m_interruptRequested = true; }
    void ClearInterrupt() override { m_interruptRequested = false; }
    bool Aborted() const override { return m_abortRequested; }

    // The longest wait for an answer to a request, in seconds (the settings' reply time-out).
    int replyTimeoutS() const { return m_settings.replyTimeoutS; }

    static constexpr qint64 kSlowestBytesPerSecond = 1024;
    static constexpr qint64 kSmallReply = 1024 * 1024;
    static constexpr int kLoggedHeaderLines = 40;

private:
    struct Exchange;
    struct Head {
        long status = 0;
        RemoteFile file;
        QString validator; // ETag, else Last-Modified as sent
    };
    struct EasyDeleter {
        void operator()(void* handle) const;
    };
    struct MultiDeleter {
        void operator()(void* handle) const;
    };

    bool stopping() const { return m_abortRequested || m_interruptRequested; }
    bool onHomeThread() const;
    void pumpIfDue();
    void* handle();
    void prepare(Exchange& ex, const QString& path);
    int perform(Exchange& ex);
    Head head(const QString& what, const QString& path);
    qint64 retrieve(const QString& what, const QString& remotePath, TransferSink& sink, qint64 resumeFrom,
                    qint64 maxSize);
    void begin(const QString& what);
    QString reason(int curlCode, const Exchange& ex) const;
    [[noreturn]] void fail(const QString& what, const QString& reason,
                           FtpError::Kind kind = FtpError::Kind::Other) const;
    void status(FtpStatus code, const QString& text);

    QString m_baseUrl;
    config::MirrorSettings m_settings;
    std::thread::id m_home = std::this_thread::get_id(); // the thread that made it
    IFtpEvents* m_events = nullptr;
    IMessagePump* m_pump = nullptr;
    std::chrono::steady_clock::time_point m_lastPump;
    std::unique_ptr<void, EasyDeleter> m_easy;
    std::unique_ptr<void, MultiDeleter> m_multi;
    bool m_connected = false;
    std::atomic<bool> m_abortRequested{false};
    std::atomic<bool> m_interruptRequested{false};
    // What the last Stat of a path learnt: Get of that path resumes under its validator.
    std::optional<std::pair<QString, Head>> m_lastHead;
    qint64 m_announcedSize = -1;
};

// The mirrors of a run from the deployment file, in their order: `events` for each (the
// run's own client's handlers, or null).
std::vector<std::unique_ptr<HttpSource>>
makeMirrorSources(const QString& runName, const config::DeploymentSettings& deployment, IFtpEvents* events);

} // namespace atualizar::update
