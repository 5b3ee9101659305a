#include "loyalty/RestClient.h"

#include "config/CurlProxy.h"
#include "config/CurlTls.h"
#include "core/Error.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace atualizar::loyalty {

namespace {

// A reply larger than this is refused rather than held in memory; the service's answers
// are a few hundred bytes.
constexpr qsizetype kMaxReplyBytes = 16 * 1024 * 1024;

// The static is initialised once, even with several threads, and keeps its result: after a failed
// start every later call throws the same error.
void initCurlOnce() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        throw Error(QStringLiteral("Não foi possível iniciar a biblioteca HTTP: %1")
                        .arg(QString::fromUtf8(curl_easy_strerror(rc))));
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void append(HeaderList& list, const QByteArray& line) {
    // The library copies the line, so a temporary is fine. On failure it returns null and leaves
    // the old list intact, still owned by the caller's pointer.
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (!grown)
        throw Error(QStringLiteral("Memória insuficiente para montar a requisição"));
    (void)list.release();
    // From the second line on, the returned head is the pointer the list already had. Without the
    // release before it, this reset would free the list it is about to keep.
    list.reset(grown);
}

// A header line, refusing line breaks and NULs that would let a value end the header early.
QByteArray headerLine(const QString& name, const QByteArray& value) {
    // The name is checked as well as the value, since both end up in the same line.
    for (const QByteArray& part : {name.toUtf8(), value})
        if (part.contains('\r') || part.contains('\n') || part.contains('\0'))
            throw Error(QStringLiteral("O cabeçalho %1 contém uma quebra de linha").arg(name));
    return name.toUtf8() + ": " + value;
}

struct Sink {
    QByteArray* bytes;
    bool tooLarge = false;
};

// Returning fewer bytes than were offered makes curl stop the transfer with a write error;
// tooLarge tells Execute the real reason.
size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const auto n = static_cast<qsizetype>(size * count);
    // Tested before appending, so the body never grows past the limit; a reply of exactly 16 MiB
    // is still accepted.
    if (sink->bytes->size() + n > kMaxReplyBytes) {
        sink->tooLarge = true;
        return 0;
    }
    sink->bytes->append(data, n);
    return size * count;
}

// The read time-out: the transfer is given up when no byte has gone either way for
// ReadTimeout. Until the first byte of the request has gone out, the connection is still
// being made (the library bounds that with ConnectTimeout), so the wait may be that much
// longer. The library calls back about once a second while idle.
struct IdleWatch {
    std::chrono::milliseconds connectLimit;
    std::chrono::milliseconds readLimit;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    curl_off_t seen = 0;
    bool expired = false;
};

// A non-zero return makes curl abort the transfer.
int watchIdle(void* userdata, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* watch = static_cast<IdleWatch*>(userdata);
    const auto now = std::chrono::steady_clock::now();
    // Progress in either direction restarts the clock.
    if (received + sent != watch->seen) {
        watch->seen = received + sent;
        watch->last = now;
        return 0;
    }
    // With a connect limit of 5000 ms and a read limit of 30000 ms, the wait is 35 s while nothing
    // has been counted and 30 s after that.
    const auto limit = watch->seen == 0 ? watch->connectLimit + watch->readLimit : watch->readLimit;
    watch->expired = now - watch->last > limit;
    return watch->expired ? 1 : 0;
}

// What the user reads for each transport failure; curl's own reason follows it.
struct CurlFailure {
    CURLcode code;
    const char* text;
};
constexpr std::array kCurlFailures{
    CurlFailure{CURLE_OPERATION_TIMEDOUT, "Tempo de espera esgotado"},
    CurlFailure{CURLE_PEER_FAILED_VERIFICATION, "O certificado do serviço não foi verificado"},
    CurlFailure{CURLE_SSL_CACERT_BADFILE, "O arquivo de certificados confiáveis não pôde ser lido"},
    CurlFailure{CURLE_SSL_CONNECT_ERROR, "Falha na negociação TLS com o serviço"},
    CurlFailure{CURLE_COULDNT_RESOLVE_HOST, "O endereço do serviço não foi encontrado"},
    CurlFailure{CURLE_COULDNT_CONNECT, "Não foi possível conectar ao serviço"},
    CurlFailure{CURLE_UNSUPPORTED_PROTOCOL, "O endereço do serviço deve usar https"},
    CurlFailure{CURLE_URL_MALFORMAT, "O endereço do serviço é inválido"},
};

// A code without an entry in the table keeps the general sentence. The reason comes from the error
// buffer, or from curl's standard text when the buffer is empty.
QString transportFailure(CURLcode code, const char* reason) {
    QString text = QStringLiteral("Falha na comunicação com o serviço");
    for (const CurlFailure& f : kCurlFailures)
        if (f.code == code)
            text = QString::fromUtf8(f.text);
    const QString why = QString::fromUtf8(*reason ? reason : curl_easy_strerror(code)).trimmed();
    return text + QStringLiteral(": ") + why;
}

// curl_easy_setopt is variadic and converts nothing, so the argument must already have the type
// the option expects: long for switches and numbers, curl_off_t for the _LARGE options. Hence the
// 0L and 1L in the calls.
template <typename T> void set(CURL* h, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(h, option, value);
    if (rc != CURLE_OK)
        throw Error(QStringLiteral("Opção HTTP recusada: %1").arg(QString::fromUtf8(curl_easy_strerror(rc))));
}

} // namespace

void TRESTResponse::Clear() {
    StatusCode = 0;
    RawBytes.clear();
}

// Owns the curl handle. Copying is disabled because two owners would clean up the same handle
// twice.
struct TRESTClient::Connection {
    Connection() : handle(curl_easy_init()) {
        if (!handle)
            throw Error(QStringLiteral("Não foi possível iniciar a conexão HTTP"));
    }
    ~Connection() { curl_easy_cleanup(handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    CURL* handle;
};

TRESTClient::TRESTClient() = default;
// Defined here, where Connection is a complete type, because destroying the client deletes it.
TRESTClient::~TRESTClient() = default;

// Header names ignore case, so adding "authorization" replaces an earlier "Authorization" in its
// place instead of sending both.
void TRESTRequest::AddHeader(const QString& name, const QString& value, bool doNotEncode) {
    for (TRESTRequestParameter& p : Params) {
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0) {
            p = {name, value, doNotEncode};
            return;
        }
    }
    Params.push_back({name, value, doNotEncode});
}

// A slash is inserted only when neither side brings one: a base ending in "api" and the resource
// "saldo" give "api/saldo". An empty resource leaves the base as it is.
QString TRESTRequest::FullURL() const {
    QString url = Client->BaseURL;
    if (!Resource.isEmpty() && !url.endsWith(QLatin1Char('/')) && !Resource.startsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url + Resource;
}

void TRESTRequest::Execute() {
    if (Client->BaseURL.trimmed().isEmpty())
        throw Error(QStringLiteral("O endereço do serviço não está configurado ([fidelimax] url)"));
    if (!Response)
        throw Error(QStringLiteral("A requisição não tem destino para a resposta"));

    HeaderList headers(nullptr, &curl_slist_free_all);
    append(headers, headerLine(QStringLiteral("Accept"), Client->Accept.toUtf8()));
    append(headers, headerLine(QStringLiteral("Accept-Charset"), Client->AcceptCharset.toUtf8()));
    if (Method == TRESTRequestMethod::rmPOST)
        append(headers, headerLine(QStringLiteral("Content-Type"), BodyContentType.toUtf8()));
    append(headers, "Expect:"); // no 100-continue round trip for larger bodies
    for (const TRESTRequestParameter& p : Params)
        append(headers, headerLine(p.Name, p.DoNotEncode ? p.Value.toUtf8() : QUrl::toPercentEncoding(p.Value)));

    initCurlOnce();
    if (!Client->m_connection)
        Client->m_connection = std::make_unique<TRESTClient::Connection>();
    CURL* h = Client->m_connection->handle;

    Response->Clear();
    Sink sink{&Response->RawBytes};
    char reason[CURL_ERROR_SIZE] = {};
    const QByteArray url = FullURL().toUtf8();
    IdleWatch idle{std::chrono::milliseconds(std::max(Client->ConnectTimeout, 1)),
                   std::chrono::milliseconds(std::max(Client->ReadTimeout, 1))};

    set(h, CURLOPT_URL, url.constData());
    set(h, CURLOPT_PROTOCOLS_STR, "https");
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    config::applyTrust(h, Client->CaFile);
    set(h, CURLOPT_NOSIGNAL, 1L);
    config::applyProxy(h, Client->Proxy);
    // The environment's no_proxy would take its hosts around the deployment's proxy.
    set(h, CURLOPT_NOPROXY, "");
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle.connectLimit.count()));
    set(h, CURLOPT_NOPROGRESS, 0L);
    set(h, CURLOPT_XFERINFOFUNCTION, &watchIdle);
    set(h, CURLOPT_XFERINFODATA, &idle);
    set(h, CURLOPT_USERAGENT, "Atualizar_TESSAVIN");
    set(h, CURLOPT_HTTPHEADER, headers.get());
    if (Method == TRESTRequestMethod::rmPOST) {
        set(h, CURLOPT_POST, 1L);
        set(h, CURLOPT_POSTFIELDS, Body.constData());
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body.size()));
    } else {
        set(h, CURLOPT_HTTPGET, 1L);
    }
    set(h, CURLOPT_WRITEFUNCTION, &writeBody);
    set(h, CURLOPT_WRITEDATA, &sink);
    set(h, CURLOPT_ERRORBUFFER, reason);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const char* contentType = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        Response->ContentType = QString::fromUtf8(contentType);
    // The handle must not keep pointers into this call's locals; the connection stays open.
    curl_easy_reset(h);

    if (sink.tooLarge)
        throw Error(QStringLiteral("A resposta do serviço passa de %1 bytes").arg(kMaxReplyBytes));
    if (idle.expired)
        throw Error(QStringLiteral("Tempo de espera esgotado: nenhuma resposta do serviço em %1 ms")
                        .arg(idle.readLimit.count()));
    if (rc != CURLE_OK)
        throw Error(transportFailure(rc, reason));

    Response->StatusCode = status;
    if (Response->StatusCode >= 500)
        throw Error(QStringLiteral("O serviço respondeu com o status HTTP %1").arg(Response->StatusCode));
}

} // namespace atualizar::loyalty
