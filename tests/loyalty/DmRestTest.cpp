/*
 * Runs the loyalty REST client against a local HTTPS server and checks both directions: what
 * arrives at the server, and the text or error that reaches the caller. The fixture owns one
 * server and one client built from that server's address and certificate. A test sets the server's
 * answer first, then calls the client, then looks at the last received request or the returned
 * text. Failing balance calls go through one helper that checks the shared message frame and
 * returns only the cause, so the tables list causes alone. Tests about timeouts, transport, the
 * deployment file or the proxy build a client of their own.
 */
#include "loyalty/untDM_REST.h"

#include "HttpsServer.h"
#include "config/Settings.h"
#include "support/ConnectProxy.h"
#include "support/EnvVar.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <limits>
#include <optional>

namespace atualizar::loyalty {
namespace {

using test::Answer;
using test::HttpsServer;
using test::loopbackCertificate;

// The plus, slash, equals sign, blank and accented letter would each change under
// percent-encoding, so comparing the received header with this value shows that the token travels
// as given.
const QString kToken = QStringLiteral("Tk+/= é:x~");
const QString kPassword = QStringLiteral("s3nh@-secreta");
// saldoFailure cuts this frame off by its length, so the text must match the module's message
// exactly, including the CR LF at its end.
const QString kSaldoFailure = QStringLiteral("Falha comunicação FIDELIMAX: GetSALDO\r\n");

// Gives UTF-8 text, both for comparing with what the server received and for readable failure
// output.
std::string bytes(const QString& text) {
    return text.toStdString();
}

// One server per test, reached with its own certificate trusted, and a locale put back after.
class DmRest : public ::testing::Test {
protected:
    // The default locale belongs to the whole process, so without this the last locale set by
    // SaldoAsText would stay for later tests. Being in the destructor, it also runs when an
    // assertion ends a test early.
    ~DmRest() override { QLocale::setDefault(QLocale::system()); }

    // Reads the server's address, so it may be called only once server is constructed. The long
    // timeouts keep a slow machine from failing tests that are not about waiting.
    FidelimaxSettings settings() const { return {server.baseUrl(), loopbackCertificate().cert, 30000, 30000}; }

    // Runs GetSALDO expecting a failure; checks the message frame, the result and that the
    // token is not shown, and returns the cause.
    QString saldoFailure(TDM_Rest& dm, qint32 pontos = 0) {
        // The checks in here are EXPECT, not ASSERT: a fatal assertion returns without a value,
        // which does not compile in a function that returns a QString.
        try {
            const QString result = dm.Fidelimax_GetSALDO(kToken, QStringLiteral("12345678909"), pontos);
            ADD_FAILURE() << "expected a failure, got " << bytes(result);
        } catch (const FidelimaxError& e) {
            EXPECT_TRUE(e.text().startsWith(kSaldoFailure)) << bytes(e.text());
            EXPECT_EQ(e.result(), QStringLiteral("erro"));
            EXPECT_FALSE(e.text().contains(kToken));
            return e.text().mid(kSaldoFailure.size());
        }
        // Reached only when no error was thrown. ADD_FAILURE does not stop the function, and the
        // empty cause then also fails the caller's startsWith check.
        return {};
    }

    // Must stay declared before dm: members are initialised in declaration order and settings()
    // uses the server. Destruction runs in reverse, so the client goes before its server.
    HttpsServer server{loopbackCertificate()};
    TDM_Rest dm{settings()};
};

// The sign of pontos picks the operation: zero queries, a positive value credits, a negative one
// reverses. The body is compared as exact text, so member order and the absence of blanks count
// too.
struct RequestRow {
    const char* name;
    qint32 pontos;
    const char* path;
    const char* body;
};

// A reversal sends the magnitude plus a flag: -25 becomes 25 with estorno true. The smallest
// qint32, -2147483648, has no positive counterpart in 32 bits, so its expected 2147483648 holds
// only if the sign is removed in a wider type.
const RequestRow kRequests[] = {
    {"query", 0, "/api/Integracao/ConsultaConsumidor", R"({"cpf":"123.456.789-09"})"},
    {"credit", 25, "/api/Integracao/PontuaConsumidor", R"({"cpf":"123.456.789-09","pontuacao_reais":25})"},
    {"reversal", -25, "/api/Integracao/PontuaConsumidor",
     R"({"cpf":"123.456.789-09","pontuacao_reais":25,"estorno":true})"},
    {"smallest reversal", std::numeric_limits<qint32>::min(), "/api/Integracao/PontuaConsumidor",
     R"({"cpf":"123.456.789-09","pontuacao_reais":2147483648,"estorno":true})"},
};

TEST_F(DmRest, ConsumerRequestIsPostedAsGiven) {
    // Set once for the whole loop: the server repeats this answer for each of the four requests.
    server.answer({200, R"({"saldo":1})"});
    for (const RequestRow& row : kRequests) {
        SCOPED_TRACE(row.name);
        // An ASSERT, because the lines below inspect the last received request and would mean
        // nothing if this call had failed.
        ASSERT_EQ(dm.Fidelimax_GetSALDO(kToken, QStringLiteral("123.456.789-09"), row.pontos), QStringLiteral("1"));
        const test::ReceivedRequest got = server.received().back();
        EXPECT_EQ(got.method, "POST");
        EXPECT_EQ(got.path, row.path);
        EXPECT_EQ(got.body, row.body);
        EXPECT_EQ(got.headers.count("AuthToken"), 1u);
        EXPECT_EQ(got.headers.find("AuthToken")->second, bytes(kToken));
        EXPECT_EQ(got.headers.find("Content-Type")->second, "application/json");
        EXPECT_EQ(got.headers.find("Accept")->second, "application/json, text/plain; q=0.9, text/html;q=0.8,");
        EXPECT_EQ(got.headers.find("Accept-Charset")->second, "UTF-8, *;q=0.8");
    }
}

// The test server decodes %XX in header values: a token sent as given with "%2B" arrives as
// "+", where a percent-encoded one would arrive unchanged.
TEST_F(DmRest, TokenHeaderIsNotEncoded) {
    server.answer({200, R"({"saldo":1})"});
    dm.Fidelimax_GetSALDO(QStringLiteral("a%2Bb"), QStringLiteral("1"), 0);
    EXPECT_EQ(server.received().back().headers.find("AuthToken")->second, "a+b");
}

TEST_F(DmRest, TokenRequestEscapesAccentsAndReadsToken) {
    server.answer({200, R"({"sucesso":true,"token":"abc.DEF-123"})"});
    EXPECT_EQ(dm.Fidelimax_GetTOKEN(QStringLiteral("José Conceição"), QStringLiteral("ç😀")),
              QStringLiteral("abc.DEF-123"));
    const test::ReceivedRequest got = server.received().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/api/Integracao/GetToken");
    EXPECT_EQ(got.body, R"({"login":"Jos\u00e9 Concei\u00e7\u00e3o","senha":"\u00e7\ud83d\ude00"})");
    EXPECT_EQ(got.headers.find("Content-Type")->second, "application/json");

    // The balance request must escape its text in the same way as the token request.
    server.answer({200, R"({"saldo":"0"})"});
    dm.Fidelimax_GetSALDO(kToken, QStringLiteral("Émile 😀"), 0);
    EXPECT_EQ(server.received().back().body, R"({"cpf":"\u00c9mile \ud83d\ude00"})");
}

// The shared request keeps its settings between operations; the token header is replaced,
// never repeated.
TEST_F(DmRest, SharedRequestKeepsLastSettingsAndReplacesToken) {
    // One answer carries both members, so it satisfies the two balance calls as well as the token
    // call.
    server.answer({200, R"({"saldo":1,"token":"t"})"});
    dm.Fidelimax_GetSALDO(QStringLiteral("first"), QStringLiteral("1"), 5);
    dm.Fidelimax_GetSALDO(QStringLiteral("second"), QStringLiteral("1"), 0);
    const test::ReceivedRequest second = server.received().back();
    EXPECT_EQ(second.headers.count("AuthToken"), 1u);
    EXPECT_EQ(second.headers.find("AuthToken")->second, "second");

    dm.Fidelimax_GetTOKEN(QStringLiteral("u"), kPassword);
    EXPECT_EQ(dm.RESTRequest.Resource, QStringLiteral("GetToken"));
    // Compares addresses: the request must stay bound to the module's own response object, whose
    // status and content type are read below.
    EXPECT_EQ(dm.RESTRequest.Response, &dm.RESTResponse);
    EXPECT_EQ(dm.RESTClient.BaseURL, server.baseUrl());
    EXPECT_EQ(dm.RESTResponse.StatusCode, 200);
    EXPECT_EQ(dm.RESTResponse.ContentType, QStringLiteral("application/json"));
    EXPECT_EQ(server.received().back().path, "/api/Integracao/GetToken");
}

// The locale becomes the default before the call, and expected is UTF-8 text.
struct AnswerRow {
    const char* name;
    int status;
    const char* body;
    const char* locale;
    const char* expected;
};

// Only JSON numbers follow the locale: 130.5 reads "130,5" under pt_BR, while the string "130,5"
// stays as it is under en_US. The 14-digit integer exceeds 32 bits and must show neither an
// exponent nor group separators. A 404 that carries a saldo still counts as an answer.
const AnswerRow kAnswers[] = {
    {"integer", 200, R"({"saldo":130})", "pt_BR", "130"},
    {"fraction, comma locale", 200, R"({"saldo":130.5})", "pt_BR", "130,5"},
    {"fraction, point locale", 200, R"({"saldo":130.5})", "en_US", "130.5"},
    {"string unchanged", 200, R"({"saldo":"130,5"})", "en_US", "130,5"},
    {"string with escapes", 200, R"({"saldo":"R$ 1\u00e9"})", "en_US", "R$ 1é"},
    {"long integer in full", 200, R"({"nome":"x","saldo":12345678901234})", "pt_BR", "12345678901234"},
    {"true", 200, R"({"saldo":true})", "pt_BR", "true"},
    {"false", 200, R"({"saldo":false})", "pt_BR", "false"},
    {"null", 200, R"({"saldo":null})", "pt_BR", "null"},
    {"status below 500 with saldo", 404, R"({"erro":"x","saldo":7})", "pt_BR", "7"},
    {"first of duplicates", 200, R"({"saldo":1,"saldo":2})", "pt_BR", "1"},
    {"top level only", 200, R"({"dados":{"saldo":5},"saldo":6})", "pt_BR", "6"},
    {"case-sensitive name", 200, R"({"Saldo":5,"saldo":6})", "pt_BR", "6"},
};

TEST_F(DmRest, SaldoAsText) {
    for (const AnswerRow& row : kAnswers) {
        SCOPED_TRACE(row.name);
        // Has to precede the call, since the number is turned into text inside it.
        QLocale::setDefault(QLocale(QString::fromLatin1(row.locale)));
        server.answer({row.status, row.body});
        EXPECT_EQ(dm.Fidelimax_GetSALDO(kToken, QStringLiteral("1"), 0), QString::fromUtf8(row.expected));
    }
}

// Only the start of the cause is compared, because some messages go on with variable detail.
struct FailureRow {
    const char* name;
    int status;
    const char* body;
    const char* cause; // start of the cause
};

// 99999999999999999999 is above the largest unsigned 64-bit value, about 1.8e19, and must fail
// rather than be rounded. The 500 row has a usable saldo and the 503 row an empty body, yet both
// must report the status, so the status takes precedence over the content.
const FailureRow kFailures[] = {
    {"array", 200, R"([{"saldo":1}])", "A resposta do serviço não é um objeto JSON"},
    {"scalar", 200, "130", "A resposta do serviço não é um objeto JSON"},
    {"empty body", 200, "", "A resposta do serviço está vazia"},
    {"not JSON", 200, "{saldo:1}", "A resposta do serviço não é um JSON válido: "},
    {"truncated", 200, R"({"saldo":1)", "A resposta do serviço não é um JSON válido: "},
    {"no saldo", 200, R"({"Saldo":1,"dados":{"saldo":2}})", "A resposta do serviço não tem o membro \"saldo\""},
    {"saldo is an object", 200, R"({"saldo":{"valor":1}})", "O valor na resposta do serviço é um objeto ou uma lista"},
    {"integer beyond 64 bits", 200, R"({"saldo":99999999999999999999})", "O número 99999999999999999999"},
    {"status 500", 500, R"({"saldo":1})", "O serviço respondeu com o status HTTP 500"},
    {"status 503", 503, "", "O serviço respondeu com o status HTTP 503"},
};

TEST_F(DmRest, BadAnswersFailWithCause) {
    for (const FailureRow& row : kFailures) {
        SCOPED_TRACE(row.name);
        server.answer({row.status, row.body});
        EXPECT_TRUE(saldoFailure(dm).startsWith(QString::fromUtf8(row.cause)));
    }
}

TEST_F(DmRest, TokenFailuresShowNeitherPasswordNorToken) {
    // Three of the bodies contain the value of kPassword, so a message that quoted the answer, for
    // example in a parse error, would fail the check below.
    const struct {
        const char* name;
        int status;
        const char* body;
        const char* cause;
    } rows[] = {
        {"no token", 200, R"({"access_token":"s3nh@-secreta"})", "A resposta do serviço não tem o membro \"token\""},
        {"token not a string", 200, R"({"token":12})", "O membro \"token\" da resposta não é um texto"},
        {"broken answer quoting the secret", 200, R"({"token":"s3nh@-secreta" x})",
         "A resposta do serviço não é um JSON"},
        {"status 500", 500, R"({"token":"s3nh@-secreta"})", "O serviço respondeu com o status HTTP 500"},
    };
    const QString frame = QStringLiteral("Falha comunicação FIDELIMAX: GetTOKEN\r\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.answer({row.status, row.body});
        try {
            dm.Fidelimax_GetTOKEN(QStringLiteral("u"), kPassword);
            ADD_FAILURE() << "expected a failure";
        } catch (const FidelimaxError& e) {
            EXPECT_TRUE(e.text().startsWith(frame + QString::fromUtf8(row.cause))) << bytes(e.text());
            EXPECT_FALSE(e.text().contains(kPassword)) << bytes(e.text());
        }
    }
}

TEST_F(DmRest, LineBreakInTokenIsRefusedBeforeSending) {
    // A CR LF inside a header value would end that header and start a second one, here X-Injected.
    const QString token = QStringLiteral("abc\r\nX-Injected: 1");
    try {
        dm.Fidelimax_GetSALDO(token, QStringLiteral("1"), 0);
        ADD_FAILURE() << "expected a failure";
    } catch (const FidelimaxError& e) {
        EXPECT_EQ(e.text(), kSaldoFailure + QStringLiteral("O cabeçalho AuthToken contém uma quebra de linha"));
    }
    // Shows that the refusal came before anything was sent, not from the server's reply.
    EXPECT_TRUE(server.received().empty());
}

TEST_F(DmRest, StalledServerTimesOut) {
    server.answer({.status = 200, .body = {}, .contentType = "application/json", .stall = true});
    // Needs its own client: the last setting is lowered to 1000 ms, whereas the fixture's client
    // would wait 30000 ms.
    TDM_Rest impatient({server.baseUrl(), loopbackCertificate().cert, 30000, 1000});
    EXPECT_TRUE(saldoFailure(impatient).startsWith(QStringLiteral("Tempo de espera esgotado: ")));
}

// Where the service cannot be trusted or reached, the exchange fails with the reason.
TEST_F(DmRest, TransportFailures) {
    // The client is told to trust this very certificate, so in its row only the host name can make
    // verification fail.
    HttpsServer otherHost(test::otherHostCertificate());
    const test::RefusingPort refusing;
    // Each row spoils one condition. The plain http row points at the live server's port, so its
    // failure comes from the scheme and not from an unreachable address.
    const struct {
        const char* name;
        FidelimaxSettings settings;
        const char* cause;
    } rows[] = {
        {"self-signed, not trusted",
         {server.baseUrl(), {}, 30000, 30000},
         "O certificado do serviço não foi verificado: "},
        {"trusted, other host name",
         {otherHost.baseUrl(), test::otherHostCertificate().cert, 30000, 30000},
         "O certificado do serviço não foi verificado: "},
        {"missing trust file",
         {server.baseUrl(), QStringLiteral("/nonexistent/ca.pem"), 30000, 30000},
         "O arquivo de certificados confiáveis não pôde ser lido: "},
        {"plain http",
         {QStringLiteral("http://127.0.0.1:%1/api/Integracao/").arg(server.port()), {}, 30000, 30000},
         "O endereço do serviço deve usar https: "},
        {"nobody listening",
         {QStringLiteral("https://127.0.0.1:%1/api/Integracao/").arg(refusing.port()), {}, 30000, 30000},
         "Não foi possível conectar ao serviço: "},
        {"no URL configured", {{}, {}, 30000, 30000}, "O endereço do serviço não está configurado"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TDM_Rest client(row.settings);
        const QString cause = saldoFailure(client);
        EXPECT_TRUE(cause.startsWith(QString::fromUtf8(row.cause))) << bytes(cause);
    }
    // No row may get as far as delivering a request, and with it the token, to either server.
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(otherHost.received().empty());
}

// The default module reads [fidelimax] of the deployment file at its first operation, not
// at creation.
TEST_F(DmRest, SettingsComeFromDeploymentFileWhenFirstUsed) {
    test::Sandbox drive;
    // Created before the file is written on purpose: a module that read its settings at creation
    // would miss them and the call below would fail.
    TDM_Rest module;
    drive.write(QString::fromLatin1(config::kDeploymentIni),
                QStringLiteral("[fidelimax]\r\nurl=%1\r\nca=%2\r\ntimeout_conexao=1500\r\ntimeout_leitura=2500\r\n")
                    .arg(server.baseUrl(), loopbackCertificate().cert)
                    .toUtf8());
    server.answer({200, R"({"saldo":42})"});
    EXPECT_EQ(module.Fidelimax_GetSALDO(kToken, QStringLiteral("1"), 0), QStringLiteral("42"));
    EXPECT_EQ(module.RESTClient.BaseURL, server.baseUrl());
    // The two timeouts differ in the file, so swapping them would be noticed.
    EXPECT_EQ(module.RESTClient.ConnectTimeout, 1500);
    EXPECT_EQ(module.RESTClient.ReadTimeout, 2500);
}

// [proxy] of the deployment file: the request goes through that proxy's CONNECT tunnel,
// with its account, whatever hosts the environment's no_proxy names.
TEST_F(DmRest, RequestsGoThroughTheDeploymentsProxy) {
    test::ConnectProxy proxy(QStringLiteral("conta:proxy-s3nh4"));
    // Both spellings are set, and the list covers the server's own address, so a client that
    // honoured either variable would bypass the proxy and leave its request list empty.
    const test::EnvVar noProxy("no_proxy", QByteArray("127.0.0.1,localhost,*"));
    const test::EnvVar noProxyUpper("NO_PROXY", QByteArray("127.0.0.1,localhost,*"));
    test::Sandbox drive;
    TDM_Rest module;
    drive.write(QString::fromLatin1(config::kDeploymentIni),
                QStringLiteral("[fidelimax]\r\nurl=%1\r\nca=%2\r\n[proxy]\r\nurl=%3\r\nusuario=conta\r\n"
                               "senha=proxy-s3nh4\r\n")
                    .arg(server.baseUrl(), loopbackCertificate().cert, proxy.url())
                    .toUtf8());
    server.answer({200, R"({"saldo":7})"});
    EXPECT_EQ(module.Fidelimax_GetSALDO(kToken, QStringLiteral("1"), 0), QStringLiteral("7"));
    // The whole list is compared: one tunnel to the server's host and port, and one accepted
    // login. The proxy is asked only for that target, as the HTTPS request itself travels inside
    // the tunnel.
    EXPECT_EQ(proxy.requests(), (QStringList{QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1").arg(server.port()),
                                             QStringLiteral("AUTH ok")}));
}

} // namespace
} // namespace atualizar::loyalty
