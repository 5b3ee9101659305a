/*
 * Talks to the loyalty service in single HTTPS posts: one operation trades a login for a token,
 * the other sends a token with a consumer's number to query or change a balance. Each calls
 * prepare, fills the shared RESTRequest with a JSON body, then runs Execute and reads RESTResponse
 * inside guarded, which turns failures into FidelimaxError. Both operations reuse the same request
 * and response members, so calls on one object must not overlap.
 */
#include "loyalty/untDM_REST.h"

#include "config/Deployment.h"
#include "loyalty/JsonReply.h"

#include <QLocale>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <exception>

namespace atualizar::loyalty {

namespace {

// Compact JSON in plain ASCII: every other character as \u escapes of its UTF-16 code units.
QByteArray asciiJson(const nlohmann::ordered_json& body) {
    return QByteArray::fromStdString(body.dump(-1, ' ', /*ensure_ascii=*/true));
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Runs the exchange of one operation; any failure becomes the operation's own error, with
// the cause after CR LF and the result "erro".
template <typename Exchange> QString guarded(const char* operation, Exchange&& exchange) {
    QString cause;
    try {
        return exchange();
    } catch (const Error& e) {
        cause = e.text();
    } catch (const std::exception& e) {
        cause = QString::fromUtf8(e.what());
    }
    // Reached only after a caught failure, because success returns from inside the try.
    throw FidelimaxError(QStringLiteral("Falha comunicação FIDELIMAX: ") + QLatin1String(operation) +
                             QStringLiteral("\r\n") + cause,
                         QStringLiteral("erro"));
}

} // namespace

FidelimaxSettings FidelimaxSettings::fromDeployment() {
    const config::DeploymentSettings d = config::DeploymentSettings::load();
    return {.url = d.fidelimaxUrl,
            .caFile = d.fidelimaxCa,
            .connectTimeoutMs = d.fidelimaxConnectTimeoutMs,
            .readTimeoutMs = d.fidelimaxReadTimeoutMs,
            .proxy = d.proxy};
}

TDM_Rest::TDM_Rest() = default;
TDM_Rest::TDM_Rest(FidelimaxSettings settings) : m_settings(std::move(settings)) {}
TDM_Rest::~TDM_Rest() = default;

void TDM_Rest::prepare(const QString& resource) {
    // Loaded once and then kept, so later edits to the deployment file are not seen by this
    // object. This runs before guarded, so an exception thrown while loading reaches the caller
    // unwrapped.
    if (!m_settings)
        m_settings = FidelimaxSettings::fromDeployment();
    RESTClient.BaseURL = m_settings->url;
    RESTClient.CaFile = m_settings->caFile;
    RESTClient.ConnectTimeout = m_settings->connectTimeoutMs;
    RESTClient.ReadTimeout = m_settings->readTimeoutMs;
    RESTClient.Proxy = m_settings->proxy;
    RESTRequest.Resource = resource;
    RESTRequest.Method = TRESTRequestMethod::rmPOST;
}

QString TDM_Rest::Fidelimax_GetTOKEN(const QString& pUser, const QString& pSenha) {
    prepare(QStringLiteral("GetToken"));
    RESTRequest.Response = &RESTResponse;
    RESTRequest.ClearBody();
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["login"] = utf8(pUser);
    body["senha"] = utf8(pSenha);
    RESTRequest.Body = asciiJson(body);

    return guarded("GetTOKEN", [this] {
        RESTRequest.Execute();
        const JsonMember token = readMember(RESTResponse.RawBytes, "token");
        // A token of another kind, such as a number, is refused rather than converted. Thrown
        // inside guarded, this text becomes the cause in the FidelimaxError.
        if (token.kind != JsonMember::Kind::String)
            throw Error(QStringLiteral("O membro \"token\" da resposta não é um texto"));
        return QString::fromStdString(token.text);
    });
}

QString TDM_Rest::Fidelimax_GetSALDO(const QString& pToken, const QString& pCpf, qint32 pPontos) {
    prepare(pPontos != 0 ? QStringLiteral("PontuaConsumidor") : QStringLiteral("ConsultaConsumidor"));
    // Replaces the header left by an earlier call, so a reused object sends one AuthToken. The
    // token goes out as given, without percent-encoding.
    RESTRequest.AddHeader(QStringLiteral("AuthToken"), pToken, /*doNotEncode=*/true);
    RESTRequest.Response = &RESTResponse;
    RESTRequest.ClearBody();
    // 64 bits: the absolute value of the smallest 32-bit number does not fit in 32.
    const qint64 pontos = std::llabs(static_cast<qint64>(pPontos));
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["cpf"] = utf8(pCpf);
    // The amount travels without its sign: 50 sends pontuacao_reais 50, -50 sends 50 plus estorno
    // true, and 0 sends the cpf alone.
    if (pontos > 0)
        body["pontuacao_reais"] = pontos;
    if (pPontos < 0)
        body["estorno"] = true;
    RESTRequest.Body = asciiJson(body);

    return guarded("GetSALDO", [this] {
        RESTRequest.Execute();
        return memberText(readMember(RESTResponse.RawBytes, "saldo"), QLocale().decimalPoint());
    });
}

} // namespace atualizar::loyalty
