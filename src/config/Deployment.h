#pragma once

// The deployment file: FTP servers and accounts, service addresses, database account, Wine.

#include "config/Settings.h"
#include "core/Error.h"

#include <QString>
#include <QStringList>

#include <array>

namespace atualizar::config {

// What is fixed about each FTP client of the main window; host, account and time-out come
// from the client's own section of the deployment file.
struct FtpClientProfile {
    const char* component;         // also the section name in the deployment file
    int defaultReplyTimeoutMs = 0; // longest wait for a greeting or reply
    bool hasHandlers = false;      // status and work events drive the gauge
    // A client configured with the same server and account as this other client: when its
    // own section is missing from the deployment file, host, port, user and password come
    // from that client's section.
    const char* sameAccountAs = nullptr;
};

inline constexpr std::array<FtpClientProfile, 6> kFtpClients{{
    {.component = "IdFTP_MasterWEB", .defaultReplyTimeoutMs = 9000, .hasHandlers = true},
    {.component = "IdFTP_Contabo1",
     .defaultReplyTimeoutMs = 60000,
     .hasHandlers = false,
     .sameAccountAs = "IdFTP_MasterWEB"},
    {.component = "IdFTP_LocaWeb", .defaultReplyTimeoutMs = 60000, .hasHandlers = true},
    {.component = "IdFTP_contabo", .defaultReplyTimeoutMs = 9000, .hasHandlers = true},
    {.component = "IdFTP_KingHost", .defaultReplyTimeoutMs = 60000, .hasHandlers = true},
    {.component = "IdFTP1_hostnet", .defaultReplyTimeoutMs = 60000, .hasHandlers = true},
}};

// The profile of a client by its component name; throws atualizar::Error for an unknown name.
const FtpClientProfile& ftpClientProfile(const QString& component);

// The HTTP proxy of the deployment, reached with CONNECT; an empty url means a direct
// connection. Proxy variables of the environment are never used.
struct ProxySettings {
    QString url; // http://host:port
    QString user;
    QString password; // never shown or logged
};

// The tls key of an FTP section.
enum class FtpTls {
    Nao,     // plain FTP
    Tentar,  // TLS when the server offers it; once agreed, never dropped
    Exigir,  // TLS for control and data, or no connection
    Invalid, // a value that is none of these: the client refuses to connect
};

// "nao" (also "não"), "tentar", "exigir", without regard to case or blanks; empty gives
// the default (nao), anything else Invalid.
FtpTls parseFtpTls(const QString& text);

struct FtpSettings {
    QString host;
    int port = intDefault(deployment::FtpPorta);
    QString user;
    QString password; // never shown or logged
    int replyTimeoutMs = 0;
    // Longest quiet time of a data connection (a listing or a retrieval) in seconds.
    int dataTimeoutS = intDefault(deployment::FtpDataTimeout);
    ProxySettings proxy;
    FtpTls tls = FtpTls::Nao;
    QString ca; // extra certificate file to trust (a Windows or local path); empty for none
};

// A run's HTTPS mirrors ([espelhos]), tried in their order before its FTP server.
struct MirrorSettings {
    QStringList baseUrls; // as written, blanks trimmed; empty: the run has none
    QString ca;           // extra certificate file to trust (a Windows or local path); empty for none
    int connectTimeoutS = intDefault(deployment::EspelhosTimeoutConexao);
    int replyTimeoutS = intDefault(deployment::EspelhosTimeoutResposta);
    int dataTimeoutS = intDefault(deployment::EspelhosTimeoutDados);
    ProxySettings proxy;
    // http:// mirrors are taken only when updates must be signed ([assinatura] keys): the
    // signature then protects what arrives; otherwise only https://.
    bool allowPlainHttp = false;
};

// Settings of the deployment file "c:\qvtSistemas\Atualizar_TESSAVIN.ini". The file is
// read once per call of load() and never written; missing keys take their defaults.
struct DeploymentSettings {
    static DeploymentSettings load();

    FtpSettings ftp(const QString& component) const;
    // The mirrors of the run a technician names "producao", "testes", ...
    MirrorSettings mirrors(const QString& runName) const;

    QString fidelimaxUrl;
    QString fidelimaxCa;
    int fidelimaxConnectTimeoutMs = intDefault(deployment::FidelimaxConnectTimeout);
    int fidelimaxReadTimeoutMs = intDefault(deployment::FidelimaxReadTimeout);
    QString supportEmail;
    QString firebirdUser;
    QString firebirdPassword; // never shown or logged
    int firebirdConnectTimeoutS = intDefault(deployment::FirebirdConnectTimeout);
    int firebirdLockTimeoutS = intDefault(deployment::FirebirdLockTimeout);
    QString wine;
    ProxySettings proxy;
    QString signatureKeys; // [assinatura] chave_publica, as written
    // [atualizacao] tamanho_maximo in bytes: what a source may send of a file whose size neither
    // it nor the version file tells.
    qint64 largestDownload = qint64{intDefault(deployment::AtualizacaoTamanhoMaximo)} * 1024 * 1024;
};

// What in the deployment file keeps a run from working, found before anything connects: the
// file itself missing (with the local path looked at), a client's section missing or with an
// empty host, a number that is not a whole number, a port out of range, a server section's
// ca= file that does not exist; the time-outs of the run's mirrors and of the update database
// as well. `runName` is the run as a technician names it ("producao", ...), `ftpClients` the
// components the run logs in with. One line per problem, each naming the key, the section and
// the file; empty when the file serves the run. Reads the file once; never fails.
QStringList deploymentProblems(const QString& runName, const QStringList& ftpClients);

// The problems of deploymentProblems() as one error, raised before a run connects.
class DeploymentError final : public Error {
public:
    explicit DeploymentError(const QStringList& problems);
};

// Throws DeploymentError when deploymentProblems() finds any.
void requireUsableDeployment(const QString& runName, const QStringList& ftpClients);

} // namespace atualizar::config
