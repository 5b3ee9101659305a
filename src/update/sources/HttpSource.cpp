/*
 * Serves files from one mirror address over HTTP(S) with libcurl, as whole downloads, resumed
 * downloads and header-only queries. A request passes begin() and enter(), builds an Exchange on
 * the stack, is set up by prepare() and run by perform(); leave() runs when the scope ends, after
 * the Exchange is gone. The Exchange is the state shared between curl's callbacks, which fill it,
 * the time checks in perform() and the code that turns the outcome into a result or an error.
 * Callbacks keep exceptions in it, since none may pass through curl's C code, and perform()
 * rethrows them. open() must have succeeded before a request, though it contacts no server itself.
 */
#include "update/sources/HttpSource.h"

#include "config/CurlProxy.h"
#include "config/CurlTls.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QScopeGuard>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <exception>

namespace atualizar::update {

namespace {

using Clock = std::chrono::steady_clock;

// A long, like the other numeric options here: curl reads option values through varargs, so the
// type must match exactly.
constexpr long kBufferSize = 256 * 1024;
// Work events in blocks, as the FTP client raises them (see there).
constexpr qint64 kWorkStep = 64 * 1024 - CURL_MAX_WRITE_SIZE;
constexpr long kMaxRedirects = 5;

// "bytes 100-999/1000" → {100, 1000}; −1 for what it does not say.
std::pair<qint64, qint64> contentRange(const QByteArray& value) {
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return {-1, -1};
    const qsizetype dash = v.indexOf('-');
    const qsizetype slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return {-1, -1};
    bool okStart = false, okTotal = false;
    const qint64 start = v.mid(6, dash - 6).toLongLong(&okStart);
    const qint64 total = v.mid(slash + 1).toLongLong(&okTotal);
    return {okStart ? start : -1, okTotal ? total : -1};
}

// The URL as the log and the messages show it: without any account in it.
QString shownUrl(const QString& url) {
    return QUrl(url).toString(QUrl::RemoveUserInfo);
}

} // namespace

// One request and its answer (the last, after redirects), shared with curl's callbacks.
struct HttpSource::Exchange {
    explicit Exchange(HttpSource& s) : source(s) {}

    HttpSource& source;
    TransferSink* sink = nullptr;
    bool carriesWork = false;
    bool events = false; // raised here: the application's thread
    bool workStarted = false;
    // Where in the whole file the body is expected to begin, zero for a full download. `base +
    // count` is therefore the position reached in the file, and `count` alone what this request
    // brought.
    qint64 base = 0;
    qint64 count = 0;
    // The value of `count` at the last work event; the difference decides when the next one is due
    // and whether a final one is owed.
    qint64 reported = 0;
    bool rangeAsked = false;
    bool rangeRefused = false; // the whole file (200), or no range, answered a range
    long status = 0;
    bool answered = false;     // the headers of a final answer are in
    qint64 contentLength = -1; // of the final answer
    qint64 rangeStart = -1, rangeTotal = -1;
    QString etag, lastModified;
    // Empty until the headers of a final answer are in, so the data time-out cannot run while the
    // reply is still awaited.
    std::optional<Clock::time_point> lastData;
    bool stalled = false;   // data time-out
    bool replyLate = false; // reply time-out
    bool trickled = false;  // slower than kSlowestBytesPerSecond over a data time-out
    bool overtime = false;  // a small reply not over by its deadline
    // The bytes the file may hold in all (−1: no bound), and whether the answer passed them.
    qint64 maxSize = -1;
    bool tooLarge = false;
    qint64 announcedTotal = -1;  // the whole size the answer announced, when it passed maxSize
    bool smallReply = false;     // bounded in total by the reply and data time-outs
    Clock::time_point speedFrom; // where the current measure of speed began, and its count
    qint64 speedCount = 0;
    int headerLines = 0; // of the answers, as the log met them
    Clock::time_point started;
    std::exception_ptr error;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Called with the first body data, so an answer without a body raises no work events.
    // `workStarted` is set even when events are off, because retrieve() uses it to tell a broken
    // transfer from one that never began.
    void beginWork() {
        if (workStarted || !carriesWork)
            return;
        workStarted = true;
        if (!events)
            return;
        source.m_events->onWorkBegin(static_cast<int>(WorkMode::Read), 0);
        if (base > 0)
            source.m_events->onWork(static_cast<int>(WorkMode::Read), base);
    }
    void reportWork() {
        reported = count;
        if (events && carriesWork)
            source.m_events->onWork(static_cast<int>(WorkMode::Read), base + count);
    }

    // curl calls this for each header line, the empty closing line included. Returning fewer bytes
    // than were given makes curl end the transfer with CURLE_WRITE_ERROR; the flag set just before
    // tells retrieve() the real cause.
    static size_t onHeader(char* data, size_t size, size_t n, void* user) {
        auto* ex = static_cast<Exchange*>(user);
        const size_t bytes = size * n;
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
        // The second word is the status: "HTTP/1.1 206 Partial Content" gives 206.
        if (line.startsWith("HTTP/")) {
            // A new answer (after a redirect, or a 100): forget the last one's headers.
            ex->status = line.split(' ').value(1).toLong();
            ex->answered = false;
            ex->contentLength = ex->rangeStart = ex->rangeTotal = -1;
            ex->etag.clear();
            ex->lastModified.clear();
            return bytes;
        }
        if (line.isEmpty()) {
            // The empty line closes a header block. A 1xx or 3xx block is not the final answer, so
            // its end neither starts the data clocks nor checks the range.
            if (ex->status >= 200 && (ex->status < 300 || ex->status >= 400)) {
                ex->answered = true;
                // Both clocks start with the end of the headers; otherwise the wait for the reply
                // would count as silence or slowness of the data.
                ex->lastData = ex->speedFrom = Clock::now();
                ex->speedCount = ex->count;
                // The bytes held end at `base`, so the body must begin exactly there. With `base`
                // 1000, a 200 or a 206 starting at byte 500 is refused; appending either would
                // corrupt the file.
                if (ex->rangeAsked && ex->status < 300 && (ex->status != 206 || ex->rangeStart != ex->base)) {
                    ex->rangeRefused = true;
                    return 0; // nothing of it is written
                }
                // A file announced larger than its bound is refused before any of it arrives.
                const qint64 whole = ex->status == 206 && ex->rangeTotal >= 0 ? ex->rangeTotal
                                     : ex->contentLength >= 0                 ? ex->base + ex->contentLength
                                                                              : -1;
                // `whole` is the size of the complete file, not of this body: a 206 without a
                // total, `base` 3000 and a length of 2000 count as 5000. Without a length it is −1
                // and passes here; the BoundedSink of retrieve() then stands between the data and
                // the destination.
                if (ex->status < 300 && ex->maxSize >= 0 && whole > ex->maxSize) {
                    ex->tooLarge = true;
                    ex->announcedTotal = whole;
                    return 0;
                }
            }
            return bytes;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            return bytes;
        // Header names are case-insensitive in HTTP, hence the lower case before comparing.
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            ex->contentLength = ok ? length : -1;
        } else if (name == "content-range") {
            std::tie(ex->rangeStart, ex->rangeTotal) = contentRange(value);
        } else if (name == "etag") {
            // Latin-1 maps each byte to one character and back, so the validator can be returned
            // in If-Range exactly as the server sent it.
            ex->etag = QString::fromLatin1(value);
        } else if (name == "last-modified") {
            ex->lastModified = QString::fromLatin1(value);
        }
        return bytes;
    }

    // Returning 0 for a non-empty block makes curl stop with CURLE_WRITE_ERROR. That happens when
    // the session is stopping or when the sink or an event handler threw.
    static size_t onData(char* data, size_t size, size_t n, void* user) {
        auto* ex = static_cast<Exchange*>(user);
        const size_t bytes = size * n;
        if (ex->source.m_session.stopping())
            return 0;
        ex->lastData = Clock::now();
        try {
            // Work begins before the write, so a failing first write still counts as started work
            // and gets its end event.
            ex->beginWork();
            if (ex->sink)
                ex->sink->write(data, static_cast<qint64>(bytes));
            // Counted after the write, so bytes the sink rejected are left out of the total.
            ex->count += static_cast<qint64>(bytes);
            // The step is 65536 − 16384 = 49152 bytes: with blocks of 16384 an event follows each
            // third one.
            if (ex->count - ex->reported >= kWorkStep)
                ex->reportWork();
        } catch (...) {
            // The exception is parked here because it must not unwind through curl's frames;
            // perform() rethrows it on the caller's side.
            ex->error = std::current_exception();
            return 0;
        }
        return bytes;
    }

    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        // Body data and raw TLS records are left out of the log; headers and curl's own remarks go
        // in.
        if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN && type != CURLINFO_TEXT)
            return 0;
        const char* prefix = type == CURLINFO_HEADER_OUT ? "> " : type == CURLINFO_HEADER_IN ? "< " : "* ";
        auto* ex = static_cast<Exchange*>(user);
        // One call can carry several lines, such as a whole request header, so the text is split
        // and logged line by line.
        for (const QByteArray& line : QByteArray(data, static_cast<qsizetype>(size)).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.isEmpty())
                continue;
            // A server that sends header lines without end would rotate the log's history away.
            if (type == CURLINFO_HEADER_IN && ++ex->headerLines > kLoggedHeaderLines)
                continue;
            // Credentials stay out of the log: "Authorization: Basic abc" is written as
            // "Authorization: ****". The comparison ignores case.
            const bool secret =
                trimmed.toLower().startsWith("proxy-authorization:") || trimmed.toLower().startsWith("authorization:");
            diagnostics::write(
                QStringLiteral("http"),
                ex->source.host() + QLatin1Char(' ') + QLatin1String(prefix) +
                    (secret ? QString::fromLatin1(trimmed.left(trimmed.indexOf(':') + 1)) + QStringLiteral(" ****")
                            : QString::fromUtf8(trimmed)));
        }
        return 0;
    }
};

HttpSource::HttpSource(QString baseUrl, config::MirrorSettings settings)
    : m_baseUrl(std::move(baseUrl)), m_settings(std::move(settings)) {
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

HttpSource::~HttpSource() = default;

QString HttpSource::host() const {
    // An address that yields no host is shown whole, minus any account, so that messages about a
    // malformed setting still name something.
    const QString h = QUrl(m_baseUrl).host();
    return h.isEmpty() ? shownUrl(m_baseUrl) : h;
}

QString HttpSource::name() const {
    return QStringLiteral("espelho %1").arg(host());
}

// Turns a server path into an address below the base: "\dir\a b.exe" becomes base +
// "/dir/a%20b.exe". Leading separators are dropped so that the base's own folder is kept and no
// double slash arises.
QString HttpSource::url(const QString& path) const {
    QString relative = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    QStringList segments;
    // Encoded piece by piece, because encoding the whole path would turn its slashes into %2F.
    for (const QString& segment : relative.split(QLatin1Char('/')))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return m_baseUrl + QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

// Handlers are called on the session's home thread; a request run on another thread passes without
// status events.
void HttpSource::status(TransferStatus code, const QString& text) {
    if (m_events && m_session.onHomeThread())
        m_events->onStatus(static_cast<int>(code), text);
}

void* HttpSource::handle() {
    void* easy = m_session.easy();
    if (!easy)
        fail(QStringLiteral("preparar a conexão"), QStringLiteral("memória insuficiente"));
    return easy;
}

// Logs the failure and throws it as a TransferError, so it does not return. `kind` lets the caller
// tell a refused resume or a broken transfer from other failures.
void HttpSource::fail(const QString& what, const QString& reason, TransferError::Kind kind) const {
    const QString text =
        QStringLiteral("%1 (%2): não foi possível %3: %4").arg(name(), shownUrl(m_baseUrl), what, reason);
    diagnostics::write(QStringLiteral("http"), QStringLiteral("falha: ") + text);
    throw TransferError(text, kind);
}

// Must come before enter(): it throws when the session refuses a new operation or open() has not
// succeeded, and at that point there is nothing to undo.
void HttpSource::begin(const QString& what) {
    if (const QString refusal = m_session.refusal(); !refusal.isEmpty())
        fail(what, refusal);
    if (!m_connected)
        fail(what, QStringLiteral("o cliente não está conectado"));
}

void HttpSource::enter() {
    m_session.enter();
}

// The other half of close(): a close asked for by a handler during the operation is carried out
// here, when the session reports it on leaving.
void HttpSource::leave() {
    if (m_session.leave())
        close();
}

// Checks the address and the settings without any network traffic; the connection is made by the
// first request. A failure after the running-operation check leaves the source unconnected, even
// if it was connected before.
void HttpSource::open() {
    const QString what = QStringLiteral("conectar");
    if (m_session.inOperation())
        fail(what, QStringLiteral("outra operação deste cliente está em andamento"));
    m_connected = false;
    if (m_session.aborted())
        fail(what, QStringLiteral("operação cancelada: o programa está sendo fechado"));
    const QUrl url(m_baseUrl);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        fail(what, QStringLiteral("o endereço do espelho não é um endereço https:// válido"));
    // Plain http needs allowPlainHttp. prepare() applies the same setting to redirects, so the two
    // must stay in step.
    if (scheme == QLatin1String("http") && !m_settings.allowPlainHttp)
        fail(what, QStringLiteral("endereço http:// recusado: sem [assinatura] chave_publica na configuração, um "
                                  "espelho só é aceito com https://"));
    m_connected = true;
}

void HttpSource::close() {
    // From inside an event of a transfer: stop it; the connection closes after it.
    if (m_session.closeAfterOperation())
        return;
    m_session.close();
    m_connected = false;
}

// Sets the options that each request shares; the caller adds its own afterwards, since the reset
// here would wipe earlier ones. The handle keeps pointers into `ex`, which must stay alive and in
// place until perform() detaches them.
void HttpSource::prepare(Exchange& ex, const QString& path) {
    CURL* h = handle();
    curl_easy_reset(h); // keeps the live connection
    const char* protocols = m_settings.allowPlainHttp ? "https,http" : "https";
    curl_easy_setopt(h, CURLOPT_URL, url(path).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirect targets are held to the same list, so an https mirror cannot lead to http unless
    // plain http is allowed.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A status of 400 or more becomes CURLE_HTTP_RETURNED_ERROR and its body is not delivered, so
    // a server's error page does not end up in the downloaded file.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    config::applyTrust(h, m_settings.ca.isEmpty() ? QString() : platform::localPath(m_settings.ca));
    config::applyProxy(h, m_settings.proxy);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeoutS) * 1000L);
    // Keeps curl from using signals for time-outs, which is needed when requests may run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Atualizar_TESSAVIN");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex.errorBuffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Exchange::onDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &ex);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    // Decided once per request, so begin, progress and end events are either all raised or all
    // left out.
    ex.events = m_events && m_session.onHomeThread();
}

// Runs the prepared request under the time limits, detaches `ex` from the handle, raises the
// closing work events and then rethrows a stored exception. A plain curl failure is returned as
// its code for the caller to word.
int HttpSource::perform(Exchange& ex) {
    CURL* h = handle();
    ex.started = Clock::now();
    // curl bounds the connection (TLS included) by the connect time-out; the answer's headers
    // must then be in within the reply time-out of the request going out, and the data may
    // stay quiet for the data time-out at most.
    const auto replyLimit = std::chrono::seconds(m_settings.replyTimeoutS);
    // The session evaluates this check while it waits; true ends the transfer. Each limit sets its
    // own flag, because the curl code alone would not say which one was hit.
    const CurlSession::Outcome outcome = m_session.perform([&] {
        const Clock::time_point now = Clock::now();
        curl_off_t sentAfterUs = 0;
        // The pre-transfer time stays 0 until the connection is ready for the request. If that
        // took 2 s and the reply time-out is 30 s, the reply is late 32 s after the start;
        // connecting does not use up the server's time.
        if (!ex.answered && curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sentAfterUs) == CURLE_OK &&
            sentAfterUs > 0 && now - ex.started >= std::chrono::microseconds(sentAfterUs) + replyLimit)
            ex.replyLate = true;
        else if (ex.answered && ex.lastData && now - *ex.lastData >= std::chrono::seconds(m_settings.dataTimeoutS))
            ex.stalled = true;
        else if (ex.answered && now - ex.speedFrom >= std::chrono::seconds(m_settings.dataTimeoutS)) {
            // Bytes spaced just under the data time-out never leave the data quiet for it.
            if (ex.count - ex.speedCount < kSlowestBytesPerSecond * m_settings.dataTimeoutS)
                ex.trickled = true;
            // Speed is measured in consecutive windows as long as the data time-out. With 20 s,
            // each window must bring 20 times kSlowestBytesPerSecond; a fast start does not make
            // up for a later crawl.
            ex.speedFrom = now;
            ex.speedCount = ex.count;
        }
        // A ceiling on the whole exchange, whatever its progress: limits of 10, 20 and 30 s allow
        // 60 s in all.
        if (ex.smallReply &&
            now - ex.started >=
                std::chrono::seconds(m_settings.connectTimeoutS + m_settings.replyTimeoutS + m_settings.dataTimeoutS))
            ex.overtime = true;
        return ex.replyLate || ex.stalled || ex.trickled || ex.overtime;
    });
    auto rc = static_cast<CURLcode>(outcome.code);
    const bool cutShort = outcome.cutShort;
    // An error the session caught itself takes precedence over one stored by a callback.
    if (outcome.error)
        ex.error = outcome.error;
    // curl's status replaces the one parsed in onHeader() when there is one; 0 means no answer was
    // received and leaves the parsed value.
    long code = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
        ex.status = code;
    m_session.detach();
    // The handle outlives `ex`, a local of the caller. These pointers must be cleared before the
    // session is closed below or used again, or curl could log through a destroyed object.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    if (ex.headerLines > kLoggedHeaderLines)
        diagnostics::write(QStringLiteral("http"), host() + QStringLiteral(" < (mais %1 linhas de cabeçalho, não "
                                                                           "registradas)")
                                                                .arg(ex.headerLines - kLoggedHeaderLines));
    if (cutShort || rc != CURLE_OK) {
        // A connection left in the middle of an answer is of no further use.
        m_session.close();
    }
    std::exception_ptr endError;
    // The end event is raised on failure too, so that each begin has its end. The bytes since the
    // last step are reported first; otherwise the progress would stop short of the real count.
    if (ex.workStarted && ex.events) {
        try {
            if (ex.count != ex.reported)
                ex.reportWork();
            m_events->onWorkEnd(static_cast<int>(WorkMode::Read));
        } catch (...) {
            // Held back so that it cannot hide an earlier and more telling error.
            endError = std::current_exception();
        }
    }
    // Order of precedence: an exception from the transfer, then one from the end event if the
    // transfer succeeded, and otherwise curl's code.
    if (ex.error)
        std::rethrow_exception(ex.error);
    if (endError && rc == CURLE_OK)
        std::rethrow_exception(endError);
    return rc;
}

// Words a failure for the user. The flags come before the curl code, since a transfer cut by a
// limit ends with a general code that says nothing of the cause.
QString HttpSource::reason(int code, const Exchange& ex) const {
    const auto rc = static_cast<CURLcode>(code);
    if (ex.stalled)
        return QStringLiteral("nenhum dado chegou em %1 s; a conexão foi encerrada").arg(m_settings.dataTimeoutS);
    if (ex.replyLate)
        return QStringLiteral("o servidor não respondeu no tempo limite de %1 s").arg(m_settings.replyTimeoutS);
    if (ex.trickled)
        return QStringLiteral("o servidor enviou menos de %1 KiB/s por %2 s; a conexão foi encerrada")
            .arg(kSlowestBytesPerSecond / 1024)
            .arg(m_settings.dataTimeoutS);
    if (ex.overtime)
        return QStringLiteral("a resposta não terminou em %1 s; a conexão foi encerrada")
            .arg(m_settings.connectTimeoutS + m_settings.replyTimeoutS + m_settings.dataTimeoutS);
    if (ex.tooLarge)
        return QStringLiteral("o servidor anuncia %1 bytes, mais que o limite de %2 bytes")
            .arg(ex.announcedTotal)
            .arg(ex.maxSize);
    // Stopping shows up as one of these two codes. Any other code is a failure of its own and
    // keeps its text even if a stop was asked meanwhile.
    if (m_session.stopping() && (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_WRITE_ERROR))
        return ex.carriesWork ? QStringLiteral("transferência cancelada") : QStringLiteral("operação cancelada");
    QString text;
    switch (rc) {
    case CURLE_HTTP_RETURNED_ERROR:
        return QStringLiteral("o servidor respondeu HTTP %1").arg(ex.status);
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("redirecionamentos demais (mais de %1)").arg(kMaxRedirects);
    // open() has already checked the scheme of the base address, so an unsupported protocol here
    // comes from a redirect.
    case CURLE_UNSUPPORTED_PROTOCOL:
        text = m_settings.allowPlainHttp
                   ? QStringLiteral("redirecionado para um endereço que não é https:// nem http://")
                   : QStringLiteral("redirecionado para um endereço que não é https://");
        break;
    // Of curl's own time-outs prepare() sets the connect one; the other limits are kept by
    // perform() and were handled above.
    case CURLE_OPERATION_TIMEDOUT:
        text = QStringLiteral("a conexão não foi aberta no tempo limite de %1 s").arg(m_settings.connectTimeoutS);
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        text = QStringLiteral("servidor não encontrado");
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        text = QStringLiteral("proxy não encontrado");
        break;
    case CURLE_COULDNT_CONNECT:
        text = QStringLiteral("conexão recusada ou servidor inacessível");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        text = QStringLiteral("o certificado TLS do servidor não foi aceito (emissor não confiável, vencido ou de "
                              "outro nome de servidor)");
        break;
    case CURLE_SSL_CONNECT_ERROR:
        text = QStringLiteral("a negociação TLS com o servidor falhou");
        break;
    case CURLE_SSL_CACERT_BADFILE:
        text = QStringLiteral("o arquivo de certificados indicado em ca= não pôde ser lido");
        break;
    case CURLE_PARTIAL_FILE:
        text = QStringLiteral("a transferência foi interrompida");
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        text = QStringLiteral("a conexão com o servidor foi perdida");
        break;
    default:
        text = QStringLiteral("falha de comunicação");
        break;
    }
    // The error buffer can be empty even on failure; curl's general text for the code then stands
    // in.
    const QString detail =
        ex.errorBuffer[0] != '\0' ? QString::fromUtf8(ex.errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc));
    return text + QStringLiteral(" (%1)").arg(detail);
}

HttpSource::Head HttpSource::head(const QString& what, const QString& path) {
    begin(what);
    enter();
    // Runs on each way out, including when fail() throws. As it is declared before `ex`, it runs
    // after `ex` is destroyed.
    const auto left = qScopeGuard([this] { leave(); });
    Exchange ex(*this);
    ex.smallReply = true;
    prepare(ex, path);
    // Asks for the headers alone (HEAD), so onData() has nothing to receive and the length comes
    // from Content-Length.
    curl_easy_setopt(handle(), CURLOPT_NOBODY, 1L);
    const int rc = perform(ex);
    Head head{.status = ex.status};
    // A missing file is an answer, not a failure: the status goes back to find(), which turns it
    // into an empty name list.
    if (rc == CURLE_HTTP_RETURNED_ERROR && ex.status == 404)
        return head; // not there: no size, no time
    if (rc != CURLE_OK)
        fail(what, reason(rc, ex));
    head.file.size = ex.contentLength;
    if (!ex.lastModified.isEmpty()) {
        // curl_getdate() gives −1 for text it cannot read, the same value used for an unknown
        // time.
        const time_t parsed = curl_getdate(ex.lastModified.toLatin1().constData(), nullptr);
        head.file.modified = parsed >= 0 ? static_cast<qint64>(parsed) : -1;
    }
    // A weak tag may not be used in If-Range, which needs a strong one: "5" in quotes is kept,
    // while W/"5" or no tag falls back to Last-Modified. With neither, the validator is empty and
    // retrieve() sends no If-Range.
    head.file.validator = ex.etag.startsWith(QLatin1String("W/")) || ex.etag.isEmpty() ? ex.lastModified : ex.etag;
    return head;
}

RemoteFile HttpSource::describe(const QString& path) {
    return head(QStringLiteral("consultar o tamanho e a data de \"%1\"").arg(path), path).file;
}

// There is no listing over HTTP, so the name found is the path just as it was asked for, and the
// listed size is the one from the same answer.
FoundFile HttpSource::find(const QString& path) {
    const Head h = head(QStringLiteral("consultar o tamanho e a data de \"%1\"").arg(path), path);
    if (h.status == 404)
        return FoundFile{.file = h.file};
    return FoundFile{.names = QStringList{path}, .listedSize = h.file.size, .file = h.file};
}

qint64 HttpSource::fetchFile(const QString& path, const QString& localFile, qint64 maxSize) {
    LazyFileSink sink(localFile);
    return retrieve(QStringLiteral("baixar \"%1\" para \"%2\"").arg(path, localFile), path, sink, 0, QString(),
                    maxSize);
}

qint64 HttpSource::fetch(const QString& path, QIODevice& destination, qint64 from, const QString& validator,
                         qint64 maxSize) {
    DeviceSink sink(destination);
    const QString what = from > 0 ? QStringLiteral("continuar a baixar \"%1\" a partir do byte %2").arg(path).arg(from)
                                  : QStringLiteral("baixar \"%1\"").arg(path);
    return retrieve(what, path, sink, from, validator, maxSize);
}

// Downloads from `resumeFrom` to the end into `to` and returns the size of the whole file, earlier
// bytes included. Refusals of size or range are examined before the general curl error, as they
// too surface as a failed write.
qint64 HttpSource::retrieve(const QString& what, const QString& remotePath, TransferSink& to, qint64 resumeFrom,
                            const QString& validator, qint64 maxSize) {
    begin(what);
    enter();
    const auto left = qScopeGuard([this] { leave(); });
    // Cleared first, so a request that fails early does not leave the size of the previous file
    // behind.
    m_announcedSize = -1;
    status(TransferStatus::Transfer, QStringLiteral("Baixando %1").arg(remotePath));
    Exchange ex(*this);
    ex.carriesWork = true;
    ex.base = std::max<qint64>(resumeFrom, 0);
    // The bound applies to the whole file, so the sink is told how many bytes are already held.
    BoundedSink sink(to, ex.base, maxSize);
    ex.sink = &sink;
    ex.maxSize = maxSize;
    ex.smallReply = maxSize >= 0 && maxSize <= kSmallReply;
    prepare(ex, remotePath);
    // curl does not copy a header list, so its owner lives out here, beyond the perform() call
    // that reads it.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    if (ex.base > 0) {
        ex.rangeAsked = true;
        // An open-ended range: a `base` of 1000 asks for "1000-", the bytes from offset 1000 to
        // the end.
        curl_easy_setopt(handle(), CURLOPT_RANGE, QByteArray::number(ex.base).append('-').constData());
        // The rest only of the very file the bytes held came from; another file is sent whole.
        if (!validator.isEmpty()) {
            headers.reset(curl_slist_append(nullptr, ("If-Range: " + validator).toLatin1().constData()));
            curl_easy_setopt(handle(), CURLOPT_HTTPHEADER, headers.get());
        }
    }
    int rc = CURLE_OK;
    try {
        rc = perform(ex);
        // Finished only after success, so the sink is not completed for a transfer that broke off.
        if (rc == CURLE_OK)
            sink.finish();
    } catch (const LocalFileError& e) {
        fail(what, e.reason);
    }
    if (ex.tooLarge)
        fail(what, reason(rc, ex));
    if (ex.rangeRefused)
        fail(what,
             QStringLiteral("o servidor não continuou a partir do byte %1 (respondeu HTTP %2 com o arquivo inteiro)")
                 .arg(ex.base)
                 .arg(ex.status),
             TransferError::Kind::ResumeRefused);
    // The file on the server is no longer than what is held, for instance 800 bytes now against
    // 1000 held. The kind tells the caller that it was the resume that failed.
    if (ex.status == 416 && ex.base > 0)
        fail(what, QStringLiteral("o servidor não tem o arquivo a partir do byte %1 (HTTP 416)").arg(ex.base),
             TransferError::Kind::ResumeRefused);
    // The size of the whole file in both cases. Resuming at 400 of 1000, a 206 carries a
    // Content-Length of 600, so the total must come from Content-Range.
    const qint64 expected = ex.status == 206 ? ex.rangeTotal : ex.contentLength;
    m_announcedSize = expected;
    // A source too slow to serve the file is not asked again: the next source is.
    const TransferError::Kind broken = ex.workStarted && !m_session.aborted() && !ex.trickled && !ex.overtime
                                           ? TransferError::Kind::TransferBroken
                                           : TransferError::Kind::Other;
    if (rc != CURLE_OK)
        fail(what, reason(rc, ex), broken);
    const qint64 total = ex.base + ex.count;
    // Catches a short file that curl accepted: 400 held plus 500 received against 1000 expected
    // fails. Without an announced size (−1) there is nothing to compare with.
    if (expected >= 0 && total != expected)
        fail(what, QStringLiteral("transferência incompleta: recebidos %1 de %2 bytes").arg(total).arg(expected),
             broken);
    status(TransferStatus::Ready, QStringLiteral("Pronto"));
    return total;
}

// One source per address, in the order of the settings, which is kept for the caller. None is
// opened here, and `events` is a shared plain pointer that must outlive them while they raise
// events.
std::vector<std::unique_ptr<HttpSource>> makeMirrorSources(const config::MirrorSettings& settings,
                                                           TransferEvents* events) {
    std::vector<std::unique_ptr<HttpSource>> sources;
    for (const QString& base : settings.baseUrls) {
        sources.push_back(std::make_unique<HttpSource>(base, settings));
        sources.back()->setEvents(events);
    }
    return sources;
}

} // namespace atualizar::update
