/*
 * Turns the deployment INI into typed settings, replacing unusable values with defaults. load()
 * comes first: ftp() and mirrors() reread the file for their own sections, but take the proxy, and
 * for mirrors the signature keys, from the object load() filled. A change to the file between the
 * calls can therefore show in one part and not the other. Passwords are registered with
 * diagnostics as they are read, before any caller receives them.
 */
#include "config/Deployment.h"

#include "config/IniFile.h"
#include "config/Settings.h"
#include "core/Error.h"
#include "core/Log.h"

namespace atualizar::config {

namespace {

// A time-out of zero or less would mean an unbounded wait: such a value takes the default.
int boundedSeconds(int value, const IniKey& key) {
    return value > 0 ? value : intDefault(key);
}

} // namespace

// The match is exact, including case. The reference points into the constant table, so callers may
// keep it.
const FtpClientProfile& ftpClientProfile(const QString& component) {
    for (const FtpClientProfile& p : kFtpClients) {
        if (component == QLatin1String(p.component))
            return p;
    }
    throw Error(QStringLiteral("Cliente FTP desconhecido: %1").arg(component));
}

FtpTls parseFtpTls(const QString& text) {
    const QString value = text.trimmed().toLower();
    // The accented spelling needs a Unicode literal, because the source bytes of a Latin-1 string
    // would not match it.
    if (value.isEmpty() || value == QLatin1String(deployment::FtpTls.defaultValue) || value == QStringLiteral("não"))
        return FtpTls::Nao;
    if (value == QLatin1String("tentar"))
        return FtpTls::Tentar;
    if (value == QLatin1String("exigir"))
        return FtpTls::Exigir;
    // A misspelling such as "exigr" ends here instead of passing for plain FTP.
    return FtpTls::Invalid;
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
    s.firebirdConnectTimeoutS =
        boundedSeconds(readInt(ini, deployment::FirebirdConnectTimeout), deployment::FirebirdConnectTimeout);
    s.firebirdLockTimeoutS =
        boundedSeconds(readInt(ini, deployment::FirebirdLockTimeout), deployment::FirebirdLockTimeout);
    s.wine = read(ini, deployment::PlataformaWine);
    // The url is trimmed because its emptiness decides between proxy and direct connection; quoted
    // blanks in the file would otherwise count as a proxy.
    s.proxy = {.url = read(ini, deployment::ProxyUrl).trimmed(),
               .user = read(ini, deployment::ProxyUsuario),
               .password = read(ini, deployment::ProxySenha)};
    s.signatureKeys = read(ini, deployment::AssinaturaChavePublica);
    diagnostics::addSecret(s.firebirdPassword);
    diagnostics::addSecret(s.proxy.password);
    return s;
}

FtpSettings DeploymentSettings::ftp(const QString& component) const {
    const FtpClientProfile& profile = ftpClientProfile(component);
    const IniFile ini = IniFile::load(QString::fromLatin1(kDeploymentIni));
    const QString section = QString::fromLatin1(profile.component);
    // Borrowing goes by whole section, not by key. Without its own section, IdFTP_Contabo1 takes
    // its account from IdFTP_MasterWEB; once the section exists, even empty, nothing is borrowed.
    const QString accountSection =
        profile.sameAccountAs && !ini.hasSection(section) ? QString::fromLatin1(profile.sameAccountAs) : section;
    FtpSettings s;
    s.host = read(ini, accountSection, deployment::FtpHost);
    s.port = readInt(ini, accountSection, deployment::FtpPorta, intDefault(deployment::FtpPorta));
    s.user = read(ini, accountSection, deployment::FtpUsuario);
    s.password = read(ini, accountSection, deployment::FtpSenha);
    // Time-outs stay with the client's own section even when the account is borrowed, so
    // IdFTP_Contabo1 still gets its own 60000 ms default.
    s.replyTimeoutMs = readInt(ini, section, deployment::FtpTimeout, profile.defaultReplyTimeoutMs);
    // The fallback 0 is not a real time-out: boundedSeconds turns it into the table's 30, so
    // missing, non-numeric and zero values all end the same way.
    s.dataTimeoutS = boundedSeconds(readInt(ini, section, deployment::FtpDataTimeout, 0), deployment::FtpDataTimeout);
    s.proxy = proxy;
    // TLS belongs with the server and account: a second connection that borrows them does
    // not send that password in the clear.
    s.tls = parseFtpTls(read(ini, accountSection, deployment::FtpTls));
    s.ca = read(ini, accountSection, deployment::FtpCa);
    diagnostics::addSecret(s.password);
    return s;
}

MirrorSettings DeploymentSettings::mirrors(const QString& runName) const {
    const IniFile ini = IniFile::load(QString::fromLatin1(kDeploymentIni));
    const QString section = QString::fromLatin1(deployment::EspelhosFontes.section);
    MirrorSettings s;
    // The key is the run's name: the table declares the section, the runs name the keys.
    for (const QString& url : ini.readString(section, runName, QString()).split(QLatin1Char(','))) {
        // Skips gaps between commas, so "a, ,b" gives two mirrors; a run without a key gives an
        // empty list.
        if (!url.trimmed().isEmpty())
            s.baseUrls.push_back(url.trimmed());
    }
    s.ca = read(ini, deployment::EspelhosCa);
    s.connectTimeoutS =
        boundedSeconds(readInt(ini, deployment::EspelhosTimeoutConexao), deployment::EspelhosTimeoutConexao);
    s.replyTimeoutS =
        boundedSeconds(readInt(ini, deployment::EspelhosTimeoutResposta), deployment::EspelhosTimeoutResposta);
    s.dataTimeoutS = boundedSeconds(readInt(ini, deployment::EspelhosTimeoutDados), deployment::EspelhosTimeoutDados);
    s.proxy = proxy;
    // Depends on the keys read by load(); keys made only of blanks count as none.
    s.allowPlainHttp = !signatureKeys.trimmed().isEmpty();
    return s;
}

} // namespace atualizar::config
