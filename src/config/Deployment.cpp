#include "config/Deployment.h"

#include "config/IniFile.h"
#include "config/Settings.h"
#include "platform/Error.h"

namespace atualizar::config {

namespace {

int toInt(const QString& text, int fallback) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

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
    s.fidelimaxConnectTimeoutMs = toInt(read(ini, deployment::FidelimaxConnectTimeout), 30000);
    s.fidelimaxReadTimeoutMs = toInt(read(ini, deployment::FidelimaxReadTimeout), 30000);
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
    s.host = ini.readString(section, QString::fromLatin1(deployment::FtpHost), QString());
    s.port = toInt(ini.readString(section, QString::fromLatin1(deployment::FtpPorta), QStringLiteral("21")), 21);
    s.user = ini.readString(section, QString::fromLatin1(deployment::FtpUsuario), QString());
    s.password = ini.readString(section, QString::fromLatin1(deployment::FtpSenha), QString());
    s.replyTimeoutMs = toInt(ini.readString(section, QString::fromLatin1(deployment::FtpTimeout), QString()),
                             profile.defaultReplyTimeoutMs);
    return s;
}

} // namespace atualizar::config
