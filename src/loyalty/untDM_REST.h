#pragma once

// untDM_REST: the loyalty-points data module TDM_Rest.

#include "config/Settings.h"
#include "core/Error.h"
#include "loyalty/RestClient.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace atualizar::loyalty {

// Where and how the loyalty service is reached: [fidelimax] of the deployment file.
struct FidelimaxSettings {
    QString url; // base URL, ending in /api/Integracao/
    QString caFile;
    int connectTimeoutMs = config::intDefault(config::deployment::FidelimaxConnectTimeout);
    int readTimeoutMs = config::intDefault(config::deployment::FidelimaxReadTimeout);
    config::ProxySettings proxy;

    static FidelimaxSettings fromDeployment();
};

// A failed exchange with the loyalty service. text() is "Falha comunicação FIDELIMAX: "
// + the operation + CR LF + the cause; result() is the text the operation had set, "erro".
class FidelimaxError final : public Error {
public:
    FidelimaxError(QString text, QString result) : Error(std::move(text)), m_result(std::move(result)) {}
    const QString& result() const noexcept { return m_result; }

private:
    QString m_result;
};

// The REST data module of the loyalty-points service (Fidelimax). Does nothing at creation.
// Its client, request and response are shared by both operations and keep what the last
// one set on them. Not for use by two calls at once.
class TDM_Rest final {
public:
    // Settings are read from the deployment file at the first operation.
    TDM_Rest();
    explicit TDM_Rest(FidelimaxSettings settings);
    ~TDM_Rest();
    TDM_Rest(const TDM_Rest&) = delete;
    TDM_Rest& operator=(const TDM_Rest&) = delete;

    // Posts {"login": pUser, "senha": pSenha} to "GetToken" and returns the access token: the
    // string member "token" of the answer object. Throws FidelimaxError
    // ("Falha comunicação FIDELIMAX: GetTOKEN" CR LF cause) when the exchange fails, the
    // status is 500 or above, or the answer is not an object with a string "token".
    // Neither the password nor the token appears in an error text.
    QString Fidelimax_GetTOKEN(const QString& pUser, const QString& pSenha);

    // Looks up a consumer (pPontos = 0, "ConsultaConsumidor"), credits pPontos points
    // (> 0) or reverses a credit of −pPontos points (< 0) ("PontuaConsumidor"), sending
    // pToken as the AuthToken header, and returns the answer's "saldo" as text: a string's
    // content; a number in the general format with up to 15 significant digits and the
    // decimal separator of QLocale() (the user's regional settings unless the program set a
    // default locale), a long integer in full; "true", "false" or "null".
    // Throws FidelimaxError ("Falha comunicação FIDELIMAX: GetSALDO" CR LF cause, result
    // "erro") when the exchange fails or times out, the status is 500 or above, or the body
    // is not a JSON object with a simple "saldo". The token never appears in an error text.
    QString Fidelimax_GetSALDO(const QString& pToken, const QString& pCpf, qint32 pPontos);

    TRESTClient RESTClient;
    TRESTResponse RESTResponse;
    TRESTRequest RESTRequest{RESTClient};

private:
    void prepare(const QString& resource);

    std::optional<FidelimaxSettings> m_settings;
};

} // namespace atualizar::loyalty
