#include "config/Deployment.h"

#include "config/IniFile.h"
#include "config/Settings.h"
#include "core/Error.h"

namespace atualizar::config {

const FtpClientProfile& ftpClientProfile(const QString& component) {
    for (const FtpClientProfile& p : kFtpClients) {
        if (component == QLatin1String(p.component))
            return p;
    }
    throw Error(QStringLiteral("Cliente FTP desconhecido: %1").arg(component));
}

DeploymentSettings DeploymentSettings::load() {
    const IniFile ini = IniFile::load(QString::fromLatin1(kDeploymentIni));
    DeploymentSettings s;
    s.fidelimaxUrl = read(ini, deployment::FidelimaxUrl);
    s.fidelimaxCa = read(ini, deployment::FidelimaxCa);
    s.fidelimaxConnectTimeoutMs = readInt(ini, deployment::FidelimaxConnectTimeout);
    s.fidelimaxReadTimeoutMs = readInt(ini, deployment::FidelimaxReadTimeout);
    s.supportEmail = read(ini, deployment::SuporteEmail);
    s.firebirdUser = read(ini, deployment::FirebirdUsuario);
    s.firebirdPassword = read(ini, deployment::FirebirdSenha);
    s.wine = read(ini, deployment::PlataformaWine);
    return s;
}

FtpSettings DeploymentSettings::ftp(const QString& component) const {
    const FtpClientProfile& profile = ftpClientProfile(component);
    const IniFile ini = IniFile::load(QString::fromLatin1(kDeploymentIni));
    const QString section = QString::fromLatin1(profile.component);
    FtpSettings s;
    s.host = read(ini, section, deployment::FtpHost);
    s.port = readInt(ini, section, deployment::FtpPorta, intDefault(deployment::FtpPorta));
    s.user = read(ini, section, deployment::FtpUsuario);
    s.password = read(ini, section, deployment::FtpSenha);
    s.replyTimeoutMs = readInt(ini, section, deployment::FtpTimeout, profile.defaultReplyTimeoutMs);
    return s;
}

} // namespace atualizar::config
