#include "update/sources/FtpClient.h"

#include "config/CurlProxy.h"
#include "config/CurlTls.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>

namespace atualizar::update {

namespace {

// Big enough to keep system calls few on a fast data connection.
constexpr long kBufferSize = 256 * 1024;
// curl hands data over in pieces of at most 16 KiB (CURL_MAX_WRITE_SIZE) whatever the
// buffer. A work event lets the window handle its messages, which costs as much as the
// piece itself on loopback: the pieces are counted into blocks of at most 64 KiB, one
// work event per block, so that the gauge moves and the window repaints at least every
// 64 KiB with a quarter of the events. The last count is always reported.
constexpr qint64 kWorkStep = 64 * 1024 - CURL_MAX_WRITE_SIZE;
// A name list is read into memory: a file's, or a folder's of a few hundred names.
constexpr qint64 kLongestListing = 1024 * 1024;
// The slowest data connection taken, as for the mirrors.
constexpr qint64 kSlowestBytesPerSecond = 1024;

using Clock = std::chrono::steady_clock;

bool isFinalReply(const QByteArray& line) {
    return line.size() >= 4 && line[3] == ' ' && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

// "150 Opening BINARY mode data connection for x (1234 bytes)." → 1234; else −1.
qint64 announcedSize(const QByteArray& line) {
    const int close = line.lastIndexOf(" bytes)");
    const int open = line.lastIndexOf('(', close);
    if (close < 0 || open < 0)
        return -1;
    bool ok = false;
    const qint64 n = line.mid(open + 1, close - open - 1).trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

size_t discard(char*, size_t size, size_t n, void*) {
    return size * n;
}

// A line of the control connection as the log shows it: the password and proxy
// credentials replaced by "****".
QString loggedLine(const QByteArray& line) {
    if (line.startsWith("PASS ") || line.startsWith("pass "))
        return QStringLiteral("PASS ****");
    if (line.toLower().startsWith("proxy-authorization:"))
        return QStringLiteral("Proxy-Authorization: ****");
    return QString::fromUtf8(line);
}

} // namespace

// The state of one curl transfer, shared with its callbacks.
struct FtpClient::Op {
    explicit Op(FtpClient& c) : client(c) {}

    FtpClient& client;
    TransferSink* sink = nullptr;
    bool carriesWork = false; // a data transfer that raises the work events
    bool workStarted = false;
    qint64 base = 0;     // bytes the local file held before: the work events count from there
    qint64 count = 0;    // bytes received by this operation
    qint64 reported = 0; // the count of the last work event
    // From the 150 (or 125) reply on, the data connection carries the transfer: the time
    // of its last data, and whether it stayed quiet too long.
    std::optional<Clock::time_point> lastData;
    bool stalled = false;
    // Where the current measure of the data's speed began, and the count then: a transfer
    // slower than kSlowestBytesPerSecond over a data time-out fails as one that stalled.
    std::optional<Clock::time_point> speedFrom;
    qint64 speedCount = 0;
    bool trickled = false;
    qint64 announced = -1; // "(N bytes)" in the 150 reply
    qint64 size213 = -1;   // the number of a 213 reply
    int replyCode = 0;     // last complete reply of this operation
    QString reply;
    bool tlsAgreed = false;     // the server accepted AUTH (234 or 334)
    QString tlsRefusal;         // its first refusal before that: the reply to AUTH
    bool proxyAnswered = false; // the proxy replied to a CONNECT
    bool replyAwaited = false;  // a command went out after the last reply
    // After the 150 (or 125), curl finished the data connection's TLS handshake: it came
    // back from a wait or data arrived. It runs the handshake right after that reply, in the
    // same call and without calling back, so a time-out in that call ended the handshake.
    bool dataUnderway = false;
    Clock::time_point started;
    std::exception_ptr error; // raised by a handler or the local file
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void reportWork() {
        reported = count;
        if (carriesWork && client.m_events)
            client.m_events->onWork(static_cast<int>(WorkMode::Read), base + count);
    }

    void beginWork() {
        if (workStarted || !carriesWork)
            return;
        workStarted = true;
        if (!client.m_events)
            return;
        client.m_events->onWorkBegin(static_cast<int>(WorkMode::Read), 0);
        if (base > 0)
            client.m_events->onWork(static_cast<int>(WorkMode::Read), base);
    }

    static size_t onData(char* data, size_t size, size_t n, void* user) {
        auto* op = static_cast<Op*>(user);
        const size_t bytes = size * n;
        if (op->client.m_session.stopping())
            return 0;
        op->lastData = Clock::now();
        op->dataUnderway = true;
        try {
            op->beginWork();
            if (op->sink)
                op->sink->write(data, static_cast<qint64>(bytes));
            op->count += static_cast<qint64>(bytes);
            if (op->count - op->reported >= kWorkStep)
                op->reportWork();
        } catch (...) {
            // Nothing may unwind through curl: keep it and rethrow after the transfer.
            op->error = std::current_exception();
            return 0;
        }
        return bytes;
    }

    // curl bounds the steps it takes as connecting (the TCP connections, the proxy's tunnels,
    // the TLS handshakes, the login) by its connect time-out, counted from the start of the
    // operation. Moved on whenever the server speaks, it leaves each such step the reply
    // time-out from the last reply on: a handshake curl runs as one blocking call too, and a
    // slow login as a whole is not cut short.
    void boundConnectingSteps() {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        curl_easy_setopt(client.m_session.easy(), CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(elapsed.count()) + std::max(client.m_settings.replyTimeoutMs, 1));
    }

    // curl hands every line the server sends on the control connection here, and the
    // proxy's answers to CONNECT.
    static size_t onReply(char* data, size_t size, size_t n, void* user) {
        auto* op = static_cast<Op*>(user);
        const size_t bytes = size * n;
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
        if (line.startsWith("HTTP/"))
            op->proxyAnswered = true;
        if (!isFinalReply(line))
            return bytes;
        op->boundConnectingSteps();
        op->replyAwaited = false;
        op->replyCode = line.left(3).toInt();
        op->reply = QString::fromUtf8(line);
        if (op->replyCode == 234 || op->replyCode == 334)
            op->tlsAgreed = true;
        else if (op->replyCode >= 400 && !op->tlsAgreed && op->tlsRefusal.isEmpty())
            op->tlsRefusal = op->reply;
        if (op->replyCode == 213) {
            bool ok = false;
            const qint64 value = line.mid(4).split(' ').value(0).toLongLong(&ok);
            op->size213 = ok ? value : -1;
        } else if (op->replyCode >= 400) {
            op->size213 = -1; // a refused SIZE after the 213 of MDTM: no size
        } else if (op->replyCode == 150 || op->replyCode == 125) {
            op->announced = announcedSize(line);
            op->lastData = op->speedFrom = Clock::now();
            op->speedCount = op->count;
            try {
                op->beginWork();
            } catch (...) {
                op->error = std::current_exception();
                return 0;
            }
        }
        return bytes;
    }

    // curl's account of a transfer: the commands it sends, the replies it reads and its own
    // notes, into the diagnostics log (data is not logged); `user` is the client, which
    // outlives its operations (QUIT at clean-up is logged too). A command sent tells the
    // operation under way that curl waits for a reply.
    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        const char* prefix = nullptr;
        switch (type) {
        case CURLINFO_HEADER_OUT:
            prefix = "> ";
            break;
        case CURLINFO_HEADER_IN:
            prefix = "< ";
            break;
        case CURLINFO_TEXT:
            prefix = "* ";
            break;
        default:
            return 0;
        }
        const auto* client = static_cast<const FtpClient*>(user);
        if (type == CURLINFO_HEADER_OUT && client->m_op)
            client->m_op->replyAwaited = true;
        const QByteArray text(data, static_cast<qsizetype>(size));
        for (const QByteArray& line : text.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                diagnostics::write(QStringLiteral("ftp"), client->m_component + QLatin1Char(' ') +
                                                              QLatin1String(prefix) + loggedLine(trimmed));
        }
        return 0;
    }

    // curl calls this while a transfer runs, and at least once a second while it waits for
    // a reply inside one call: the window handles its messages here too.
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* op = static_cast<Op*>(user);
        try {
            op->client.m_session.pumpIfDue();
        } catch (...) {
            op->error = std::current_exception();
            return 1;
        }
        return op->client.m_session.stopping() ? 1 : 0;
    }

    bool dataQuietTooLong(Clock::time_point now, int dataTimeoutS) const {
        return lastData && now - *lastData >= std::chrono::seconds(dataTimeoutS);
    }
    // Bytes spaced just under the data time-out never leave the data quiet for it.
    bool dataTrickles(Clock::time_point now, int dataTimeoutS) {
        if (!speedFrom || now - *speedFrom < std::chrono::seconds(dataTimeoutS))
            return false;
        const bool slow = count - speedCount < kSlowestBytesPerSecond * dataTimeoutS;
        speedFrom = now;
        speedCount = count;
        return slow;
    }
};

// One public operation at a time: refuses one started from inside an event of another,
// and applies a Disconnect that a handler asked for once the operation is over.
class FtpClient::Guard {
public:
    Guard(FtpClient& c, const QString& what) : m_c(c) {
        if (const QString refusal = m_c.m_session.refusal(); !refusal.isEmpty())
            m_c.fail(what, refusal);
        m_c.m_session.enter();
    }
    ~Guard() {
        if (m_c.m_session.leave())
            m_c.closeConnection();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    FtpClient& m_c;
};

FtpClient::FtpClient(QString component, config::FtpSettings settings)
    : m_component(std::move(component)), m_settings(std::move(settings)) {
    diagnostics::addSecret(m_settings.password);
}

FtpClient::~FtpClient() = default;

void* FtpClient::handle() {
    void* easy = m_session.easy();
    if (!easy)
        fail(QStringLiteral("preparar a conexão"), QStringLiteral("memória insuficiente"));
    return easy;
}

void FtpClient::closeConnection() {
    // Cleaning the multi handle up sends QUIT on a live control connection.
    m_session.close();
    m_connected = false;
}

QString FtpClient::url(const QString& path) const {
    const QString host = m_settings.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + m_settings.host + QLatin1Char(']')
                             : m_settings.host;
    // Every byte but the unreserved ones is escaped, so that "/" (%2F) and "\" (%5C) reach
    // the server inside the one argument the whole-path method sends.
    const QByteArray escaped = QUrl::toPercentEncoding(path);
    return QStringLiteral("ftp://%1:%2/%3").arg(host).arg(m_settings.port).arg(QString::fromLatin1(escaped));
}

void FtpClient::prepare(Op& op, const QString& path) {
    CURL* h = handle();
    // A reset handle keeps its live connection; every operation starts from known options.
    curl_easy_reset(h);
    const long replySeconds = std::max(1L, static_cast<long>((m_settings.replyTimeoutMs + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_URL, url(path).toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_USERNAME, m_settings.user.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, m_settings.password.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, replySeconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(m_settings.replyTimeoutMs, 1)));
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // Straight to the server, or through the deployment's HTTP proxy; never through
    // all_proxy, ftp_proxy and the like from the environment, and never around the proxy
    // for the hosts of no_proxy.
    config::applyProxy(h, m_settings.proxy);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, op.errorBuffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Op::onReply);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &op);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Op::onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &op);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Op::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &op);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Op::onDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    setTls(h);
}

void FtpClient::setTls(void* handle) const {
    if (m_settings.tls != config::FtpTls::Tentar && m_settings.tls != config::FtpTls::Exigir)
        return;
    // Explicit AUTH TLS before the login. exigir: control and data under TLS, or the
    // operation fails before the user name is sent. tentar: TLS when the server accepts
    // AUTH; once it was agreed a failed handshake or certificate fails too, never plain.
    curl_easy_setopt(handle, CURLOPT_USE_SSL,
                     static_cast<long>(m_settings.tls == config::FtpTls::Exigir ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    config::applyTrust(handle, m_settings.ca.isEmpty() ? QString() : platform::localPath(m_settings.ca));
}

int FtpClient::perform(Op& op) {
    CURL* h = handle();
    op.started = Clock::now();
    op.boundConnectingSteps();
    m_op = &op;
    const CurlSession::Outcome outcome = m_session.perform([&] {
        if (op.replyCode == 150 || op.replyCode == 125)
            op.dataUnderway = true;
        if (op.dataQuietTooLong(Clock::now(), m_settings.dataTimeoutS))
            op.stalled = true;
        else if (op.dataTrickles(Clock::now(), m_settings.dataTimeoutS))
            op.trickled = true;
        return op.stalled || op.trickled;
    });
    const auto rc = static_cast<CURLcode>(outcome.code);
    // Stopped from here while curl was waiting: taking the handle out mid-way drops the
    // connection; we close what is left of it.
    const bool cutShort = outcome.cutShort;
    if (outcome.error)
        op.error = outcome.error;
    if (rc != CURLE_OK && !m_session.alive())
        m_connected = false;
    m_session.detach();
    m_op = nullptr;
    // The operation's state dies with it, the handles live on (QUIT at Disconnect reads
    // a reply): leave them nothing that points into the operation.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_PREQUOTE, nullptr);
    if (cutShort)
        closeConnection();
    std::exception_ptr endError;
    if (op.workStarted && m_events) {
        try {
            if (op.count != op.reported)
                op.reportWork();
        } catch (...) {
            endError = std::current_exception();
        }
        try {
            m_events->onWorkEnd(static_cast<int>(WorkMode::Read));
        } catch (...) {
            if (!endError)
                endError = std::current_exception();
        }
    }
    if (op.error)
        std::rethrow_exception(op.error);
    if (endError && rc == CURLE_OK)
        std::rethrow_exception(endError);
    return rc;
}

namespace {

QString reasonOf(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("servidor não encontrado");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("conexão recusada ou servidor inacessível");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("usuário ou senha recusados pelo servidor");
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("a transferência foi interrompida");
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
        return QStringLiteral("o servidor recusou o comando");
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("o servidor não aceitou FTP com TLS, exigido pela configuração (tls=exigir); nem "
                              "usuário nem senha foram enviados");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("o certificado TLS do servidor não foi aceito (emissor não confiável, vencido ou de "
                              "outro nome de servidor)");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("a negociação TLS com o servidor falhou");
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("o arquivo de certificados indicado em ca= não pôde ser lido");
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        return QStringLiteral("a conexão com o servidor foi perdida");
    default:
        return QStringLiteral("falha de comunicação");
    }
}

} // namespace

QString FtpClient::timeoutReason(const Op& op) const {
    const int ms = m_settings.replyTimeoutMs;
    if (op.replyCode == 0 && !m_settings.proxy.url.isEmpty() && !op.proxyAnswered)
        return QStringLiteral("o proxy não respondeu no tempo limite de %1 ms").arg(ms);
    // No command after the last reply: curl waited in the step that reply starts.
    if (!op.replyAwaited) {
        switch (op.replyCode) {
        case 234:
        case 334:
            return QStringLiteral("a negociação TLS da conexão de controle não terminou no tempo limite de %1 ms")
                .arg(ms);
        case 227:
        case 229:
            return QStringLiteral("a conexão de dados não foi aberta no tempo limite de %1 ms").arg(ms);
        case 150:
        case 125:
            if (!op.dataUnderway && m_dataTls)
                return QStringLiteral("a negociação TLS da conexão de dados não terminou no tempo limite de %1 ms")
                    .arg(ms);
            break;
        default:
            break;
        }
    }
    return QStringLiteral("o servidor não respondeu no tempo limite de %1 ms").arg(ms);
}

QString FtpClient::reason(int code, const Op& op) const {
    const auto rc = static_cast<CURLcode>(code);
    if (op.stalled)
        return QStringLiteral("nenhum dado chegou pela conexão de dados em %1 s; a conexão foi encerrada")
            .arg(m_settings.dataTimeoutS);
    if (op.trickled)
        return QStringLiteral("o servidor enviou menos de %1 KiB/s por %2 s pela conexão de dados; a conexão foi "
                              "encerrada")
            .arg(kSlowestBytesPerSecond / 1024)
            .arg(m_settings.dataTimeoutS);
    if (m_session.stopping() && (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_WRITE_ERROR))
        return op.carriesWork ? QStringLiteral("transferência cancelada") : QStringLiteral("operação cancelada");
    QString text;
    if (rc == CURLE_OPERATION_TIMEDOUT)
        text = timeoutReason(op);
    else if (rc == CURLE_USE_SSL_FAILED && op.tlsAgreed)
        // AUTH was agreed, so it was PROT P that was refused, after the login went out under TLS.
        text = QStringLiteral("usuário e senha foram enviados sob TLS, mas o servidor não aceitou proteger a "
                              "conexão de dados (PROT P), exigido pela configuração (tls=exigir); nada foi "
                              "transferido");
    else
        text = reasonOf(rc);
    // The server's reply says most; without one, curl's own account of what happened.
    if (op.replyCode >= 400)
        return text + QStringLiteral(" (resposta do servidor: \"%1\")").arg(op.reply);
    if (op.errorBuffer[0] != '\0')
        return text + QStringLiteral(" (%1)").arg(QString::fromUtf8(op.errorBuffer));
    return text + QStringLiteral(" (%1)").arg(QString::fromUtf8(curl_easy_strerror(rc)));
}

QString FtpClient::errorText(const QString& what, const QString& reason) const {
    QString text = QStringLiteral("%1 (servidor %2:%3): não foi possível %4: %5")
                       .arg(m_component, m_settings.host)
                       .arg(m_settings.port)
                       .arg(what, reason);
    // A server may echo what it was sent; the password never reaches the user.
    if (m_settings.password.size() >= 3)
        text.replace(m_settings.password, QStringLiteral("******"));
    return text;
}

void FtpClient::fail(const QString& what, const QString& reason, TransferError::Kind kind) const {
    const QString text = errorText(what, reason);
    diagnostics::write(QStringLiteral("ftp"), QStringLiteral("falha: ") + text);
    throw TransferError(text, kind);
}

void FtpClient::status(TransferStatus code, const QString& text) {
    if (m_events)
        m_events->onStatus(static_cast<int>(code), text);
}

void FtpClient::requireConnected(const QString& what) const {
    if (!m_connected)
        fail(what, QStringLiteral("o cliente não está conectado"));
}

void FtpClient::checkPath(const QString& what, const QString& path) const {
    // The path becomes part of a command line: a line break would start another command.
    if (path.contains(QLatin1Char('\r')) || path.contains(QLatin1Char('\n')) || path.contains(QChar(0)))
        fail(what, QStringLiteral("caminho inválido no servidor"));
}

void FtpClient::Connect() {
    const QString what = QStringLiteral("conectar");
    Guard guard(*this, what);
    m_lastSize.reset();
    closeConnection();
    if (m_settings.tls == config::FtpTls::Invalid)
        fail(what,
             QStringLiteral("o valor de tls na seção [%1] do arquivo de configuração não é nao, tentar nem exigir")
                 .arg(m_component));
    diagnostics::write(QStringLiteral("ftp"), QStringLiteral("%1 conectando a %2:%3 como \"%4\"")
                                                  .arg(m_component, m_settings.host)
                                                  .arg(m_settings.port)
                                                  .arg(m_settings.user));
    status(TransferStatus::Connecting, QStringLiteral("Conectando a %1:%2").arg(m_settings.host).arg(m_settings.port));
    Op op(*this);
    prepare(op, QString());
    curl_easy_setopt(handle(), CURLOPT_NOBODY, 1L);
    const int rc = perform(op);
    if (rc != CURLE_OK) {
        const QString why = reason(rc, op);
        closeConnection();
        fail(what, why,
             rc == CURLE_LOGIN_DENIED || op.replyCode == 530 ? TransferError::Kind::LoginRefused
                                                             : TransferError::Kind::Other);
    }
    // tentar goes on in the clear when the server refuses AUTH, as it must for servers
    // without TLS; but so it does for anyone on the way who answers in its place.
    if (m_settings.tls == config::FtpTls::Tentar && !op.tlsAgreed) {
        const QString refusal =
            op.tlsRefusal.isEmpty() ? QString() : QStringLiteral(" (resposta \"%1\")").arg(op.tlsRefusal);
        diagnostics::write(QStringLiteral("ftp"),
                           QStringLiteral("%1 aviso: o servidor %2:%3 recusou FTP com TLS%4; com tls=tentar a "
                                          "conexão seguiu sem TLS: usuário e senha foram enviados sem criptografia")
                               .arg(m_component, m_settings.host)
                               .arg(m_settings.port)
                               .arg(refusal));
    }
    m_dataTls = m_settings.tls == config::FtpTls::Exigir || (m_settings.tls == config::FtpTls::Tentar && op.tlsAgreed);
    m_connected = true;
    status(TransferStatus::Connected, QStringLiteral("Conectado"));
}

void FtpClient::Disconnect() {
    // From inside an event of a transfer: stop it; the connection closes after it.
    if (m_session.closeAfterOperation())
        return;
    m_lastSize.reset();
    if (!m_connected) {
        closeConnection();
        return;
    }
    status(TransferStatus::Disconnecting, QStringLiteral("Desconectando"));
    closeConnection();
    diagnostics::write(QStringLiteral("ftp"), m_component + QStringLiteral(" desconectado (QUIT)"));
    status(TransferStatus::Disconnected, QStringLiteral("Desconectado"));
}

void FtpClient::List(QStringList& dest, const QString& path) {
    const QString what = QStringLiteral("listar \"%1\"").arg(path);
    Guard guard(*this, what);
    m_lastSize.reset();
    requireConnected(what);
    checkPath(what, path);
    status(TransferStatus::Transfer, QStringLiteral("Listando %1").arg(path));
    BufferSink listing;
    BoundedSink sink(listing, 0, kLongestListing);
    Op op(*this);
    op.sink = &sink;
    op.carriesWork = true;
    prepare(op, QString());
    const QByteArray command = path.isEmpty() ? QByteArray("NLST") : "NLST " + path.toUtf8();
    curl_easy_setopt(handle(), CURLOPT_CUSTOMREQUEST, command.constData());
    int rc = CURLE_OK;
    try {
        rc = perform(op);
    } catch (const LocalFileError& e) {
        fail(what, e.reason); // a listing without end
    }
    if (rc != CURLE_OK)
        fail(what, reason(rc, op));

    QStringList lines = QString::fromUtf8(listing.bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    dest = lines;
    status(TransferStatus::Ready, QStringLiteral("Pronto"));
}

qint64 FtpClient::querySize(const QString& what, const QString& path, qint64* modified) {
    Op op(*this);
    prepare(op, path);
    curl_easy_setopt(handle(), CURLOPT_NOBODY, 1L);
    if (modified)
        curl_easy_setopt(handle(), CURLOPT_FILETIME, 1L); // MDTM first
    const int rc = perform(op);
    // Any reply of the server gives a result; only silence or a broken connection fails.
    if (rc != CURLE_OK && op.replyCode < 400 && op.size213 < 0)
        fail(what, reason(rc, op));
    if (modified) {
        curl_off_t time = -1;
        *modified = curl_easy_getinfo(handle(), CURLINFO_FILETIME_T, &time) == CURLE_OK ? time : -1;
    }
    return op.size213;
}

RemoteFile FtpClient::Stat(const QString& path) {
    const QString what = QStringLiteral("consultar o tamanho e a data de \"%1\"").arg(path);
    Guard guard(*this, what);
    m_lastSize.reset();
    requireConnected(what);
    checkPath(what, path);
    RemoteFile file;
    file.size = querySize(what, path, &file.modified);
    m_lastSize.emplace(path, file.size);
    return file;
}

qint64 FtpClient::Size(const QString& path) {
    const QString what = QStringLiteral("consultar o tamanho de \"%1\"").arg(path);
    Guard guard(*this, what);
    m_lastSize.reset();
    requireConnected(what);
    checkPath(what, path);
    const qint64 size = querySize(what, path);
    m_lastSize.emplace(path, size);
    return size;
}

qint64 FtpClient::Get(const QString& remotePath, const QString& localFile, qint64 maxSize) {
    LazyFileSink sink(localFile);
    return retrieve(QStringLiteral("baixar \"%1\" para \"%2\"").arg(remotePath, localFile), remotePath, sink, 0,
                    maxSize);
}

qint64 FtpClient::Get(const QString& remotePath, QIODevice& destination, qint64 resumeFrom, qint64 maxSize) {
    DeviceSink sink(destination);
    const QString what =
        resumeFrom > 0 ? QStringLiteral("continuar a baixar \"%1\" a partir do byte %2").arg(remotePath).arg(resumeFrom)
                       : QStringLiteral("baixar \"%1\"").arg(remotePath);
    return retrieve(what, remotePath, sink, resumeFrom, maxSize);
}

qint64 FtpClient::retrieve(const QString& what, const QString& remotePath, TransferSink& to, qint64 resumeFrom,
                           qint64 maxSize) {
    Guard guard(*this, what);
    requireConnected(what);
    checkPath(what, remotePath);
    m_announcedSize = -1;
    qint64 expected = m_lastSize && m_lastSize->first == remotePath ? m_lastSize->second : querySize(what, remotePath);
    m_lastSize.reset();
    m_announcedSize = expected;
    if (maxSize >= 0 && expected > maxSize)
        fail(what,
             QStringLiteral("o servidor anuncia %1 bytes, mais que o limite de %2 bytes").arg(expected).arg(maxSize));

    status(TransferStatus::Transfer, QStringLiteral("Baixando %1").arg(remotePath));
    Op op(*this);
    op.carriesWork = true;
    op.base = std::max<qint64>(resumeFrom, 0);
    BoundedSink sink(to, op.base, maxSize);
    op.sink = &sink;
    prepare(op, remotePath);
    // curl would ask SIZE itself and give up on a 550; we already know what we know.
    curl_easy_setopt(handle(), CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    // curl's own resume asks SIZE first, which some servers refuse; "REST" right before
    // RETR asks no more of the server than the transfer itself.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rest(nullptr, &curl_slist_free_all);
    if (op.base > 0) {
        rest.reset(curl_slist_append(nullptr, QByteArray("REST " + QByteArray::number(op.base)).constData()));
        curl_easy_setopt(handle(), CURLOPT_PREQUOTE, rest.get());
    }
    int rc = CURLE_OK;
    try {
        rc = perform(op);
        if (rc == CURLE_OK)
            sink.finish();
    } catch (const LocalFileError& e) {
        if (sink.exceeded())
            fail(what, e.reason);
        throw IoError(errorText(what, e.reason));
    }
    // Once the server has begun to send, a failure leaves a part worth continuing.
    // A server too slow to serve the file is not asked again.
    const TransferError::Kind broken = op.workStarted && !m_session.aborted() && !op.trickled
                                           ? TransferError::Kind::TransferBroken
                                           : TransferError::Kind::Other;
    if (expected < 0 && op.base == 0)
        expected = op.announced; // servers differ on what a resumed transfer announces
    m_announcedSize = expected;
    if (rc != CURLE_OK)
        fail(what, reason(rc, op), broken);
    const qint64 total = op.base + op.count;
    if (expected >= 0 && total != expected)
        fail(what, QStringLiteral("transferência incompleta: recebidos %1 de %2 bytes").arg(total).arg(expected),
             broken);
    status(TransferStatus::Ready, QStringLiteral("Pronto"));
    return total;
}

std::unique_ptr<FtpClient> makeFtpClient(const QString& component, const config::DeploymentSettings& deployment,
                                         TransferEvents* events) {
    const config::FtpClientProfile& profile = config::ftpClientProfile(component);
    auto client = std::make_unique<FtpClient>(QString::fromLatin1(profile.component), deployment.ftp(component));
    if (profile.hasHandlers)
        client->setEvents(events);
    return client;
}

} // namespace atualizar::update
