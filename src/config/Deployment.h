#pragma once

#include <QString>

#include <array>

namespace atualizar::config {

// What is fixed about each FTP client of the main window; host, account and time-out come
// from the client's own section of the deployment file.
struct FtpClientProfile {
    const char* component;     // also the section name in the deployment file
    int defaultReplyTimeoutMs; // longest wait for a greeting or reply
    bool tlsHandler;           // a TLS-capable handler is attached (no TLS is requested)
    bool hasHandlers;          // status and work events drive the gauge
};

inline constexpr std::array<FtpClientProfile, 6> kFtpClients{{
    {"IdFTP_MasterWEB", 9000, true, true},
    {"IdFTP_Contabo1", 60000, true, false},
    {"IdFTP_LocaWeb", 60000, true, true},
    {"IdFTP_contabo", 9000, true, true},
    {"IdFTP_KingHost", 60000, false, true},
    {"IdFTP1_hostnet", 60000, false, true},
}};

// The profile of a client by its component name; throws atualizar::Error for an unknown name.
const FtpClientProfile& ftpClientProfile(const QString& component);

struct FtpSettings {
    QString host;
    int port = 21;
    QString user;
    QString password; // never shown or logged
    int replyTimeoutMs = 60000;
};

// Settings of the deployment file "c:\qvtSistemas\Atualizar_TESSAVIN.ini". The file is
// read once per call of load() and never written; missing keys take their defaults.
struct DeploymentSettings {
    static DeploymentSettings load();

    FtpSettings ftp(const QString& component) const;

    QString fidelimaxUrl;
    QString fidelimaxCa;
    int fidelimaxConnectTimeoutMs = 30000;
    int fidelimaxReadTimeoutMs = 30000;
    QString supportEmail;
    QString firebirdUser;
    QString firebirdPassword; // never shown or logged
    QString wine;
};

} // namespace atualizar::config
