#pragma once

// The REST client, request and response components over HTTPS (libcurl).

#include "config/Deployment.h"
#include "config/Settings.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace atualizar::loyalty {

// The client, request and response that the REST data module owns. Like components they
// keep whatever the last operation set on them; each operation sets what it relies on.

// The last reply.
class TRESTResponse final {
public:
    // The reply's content type when it names one; "application/json" until then.
    QString ContentType = QStringLiteral("application/json");
    long StatusCode = 0;
    QByteArray RawBytes;

    // The body as text (UTF-8).
    QString Content() const { return QString::fromUtf8(RawBytes); }
    void Clear();
};

// The base URL, the fixed headers, the time-outs and trust settings, and the HTTP
// connection, which is kept open between requests.
class TRESTClient final {
public:
    TRESTClient();
    ~TRESTClient();
    TRESTClient(const TRESTClient&) = delete;
    TRESTClient& operator=(const TRESTClient&) = delete;

    QString BaseURL;
    QString Accept = QStringLiteral("application/json, text/plain; q=0.9, text/html;q=0.8,");
    QString AcceptCharset = QStringLiteral("UTF-8, *;q=0.8");
    // ms, until the connection (TLS included) is up
    int ConnectTimeout = config::intDefault(config::deployment::FidelimaxConnectTimeout);
    // ms without any data going either way, checked about once a second
    int ReadTimeout = config::intDefault(config::deployment::FidelimaxReadTimeout);
    // A certificate file trusted besides the system's trust store; empty for none.
    QString CaFile;
    // The HTTP proxy the requests go through (CONNECT); empty url: none, whatever the
    // environment's proxy variables say.
    config::ProxySettings Proxy;

private:
    friend class TRESTRequest;
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

enum class TRESTRequestMethod { rmGET, rmPOST };

// A header parameter of the request. Unless DoNotEncode, the value is percent-encoded.
struct TRESTRequestParameter {
    QString Name;
    QString Value;
    bool DoNotEncode = false;
};

class TRESTRequest final {
public:
    explicit TRESTRequest(TRESTClient& client) : Client(&client) {}

    TRESTClient* Client;
    TRESTResponse* Response = nullptr;
    QString Resource;
    TRESTRequestMethod Method = TRESTRequestMethod::rmGET;
    std::vector<TRESTRequestParameter> Params;
    QByteArray Body;
    QString BodyContentType = QStringLiteral("application/json");

    // Sets a header parameter, replacing an earlier one of the same name (case-insensitive).
    void AddHeader(const QString& name, const QString& value, bool doNotEncode);
    void ClearBody() { Body.clear(); }

    // Sends the request to BaseURL + Resource over HTTPS and waits for the reply, which is
    // stored in Response. Only https URLs are used; the peer's certificate and host name are
    // verified; redirects are not followed. Throws atualizar::Error with a Portuguese cause
    // (and the transport's own reason) when there is no base URL or no response target, when
    // a header value holds a line break, when the connection, TLS verification, sending or
    // reading fails or a time-out expires, and when the reply's status is 500 or above.
    // Header values never appear in the error text.
    void Execute();

    QString FullURL() const;
};

} // namespace atualizar::loyalty
