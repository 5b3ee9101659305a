/*
 * Turns the deployment file into settings for the update runs and the program's other connections.
 * requireUsableDeployment checks what one run needs and reports all the problems found in one
 * error. DeploymentSettings::load reads the values that belong to no single FTP client or run; ftp
 * and mirrors then read the file again at each call, so they see later edits, but take the proxy
 * and signature key from the loaded object. The check and ftp choose the account section by the
 * same rule and must stay in step.
 */
#include "config/Deployment.h"

#include "config/IniFile.h"
#include "config/Settings.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"

#include <QDir>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace atualizar::config {

namespace {

// A time-out of zero or less would mean an unbounded wait: such a value takes the default.
int boundedSeconds(int value, const IniKey& key) {
    return value > 0 ? value : intDefault(key);
}

QString deploymentFile() {
    return QString::fromLatin1(kDeploymentIni);
}

// A problem of a value as the file holds it, or nothing. Empty and missing values take
// their defaults; anything else must be a whole number, the whole value: a ';' after it is
// part of the value, not a comment, as the file format reads it.
std::optional<QString> numberProblem(const IniFile& ini, const QString& section, const IniKey& key, int lowest,
                                     int highest) {
    if (!ini.hasKey(section, QString::fromLatin1(key.name)))
        return std::nullopt;
    const QString text = read(ini, section, key);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    bool ok = false;
    // toInt also fails for a number beyond int, so 3000000000 gets the message below and not the
    // range one. "30 ; segundos" fails too and brings the extra hint about the semicolon.
    const int value = text.trimmed().toInt(&ok);
    if (!ok) {
        QString problem = QStringLiteral("o valor de %1 na seção [%2] do arquivo %3 não é um número inteiro (\"%4\")")
                              .arg(QLatin1String(key.name), section, deploymentFile(), text);
        if (text.contains(QLatin1Char(';')))
            problem += QStringLiteral("; um \";\" no meio da linha não começa um comentário: escreva o comentário "
                                      "numa linha própria");
        return problem;
    }
    // A port of 0 or 70000 ends here, against 1 and 65535; with the kAny limits this test cannot
    // fire. The file's text is filled in last, because a later arg() would replace a marker such
    // as %5 inside it.
    if (value < lowest || value > highest)
        return QStringLiteral("o valor de %1 na seção [%2] do arquivo %3 não está entre %4 e %5 (\"%6\")")
            .arg(QLatin1String(key.name), section, deploymentFile())
            .arg(lowest)
            .arg(highest)
            .arg(text);
    return std::nullopt;
}

// A ca= of a server section that names a file that is not there. (A mirror's ca= is left to
// the mirror: a mirror that fails is passed over for the next source.)
std::optional<QString> caProblem(const IniFile& ini, const QString& section, const IniKey& key) {
    // Only existence is checked here. Reading the file and finding a certificate in it is the work
    // of applyTrust, at the transfer.
    const QString ca = read(ini, section, key).trimmed();
    if (ca.isEmpty() || QFileInfo::exists(platform::localPath(ca)))
        return std::nullopt;
    return QStringLiteral("o arquivo de certificados indicado em %1= na seção [%2] do arquivo %3 não existe: \"%4\"")
        .arg(QLatin1String(key.name), section, deploymentFile(), ca);
}

// Time-outs of zero or less take their defaults (see boundedSeconds): only text that is no
// number at all is a problem there.
constexpr int kAnyLowest = std::numeric_limits<int>::min();
constexpr int kAnyHighest = std::numeric_limits<int>::max();

} // namespace

// An empty list means no problem was found. A missing file ends the check at once, since each
// section would then be reported as missing too; otherwise the check goes on after a problem, to
// collect the rest. An unknown client name is not listed: ftpClientProfile throws for it.
QStringList deploymentProblems(const QString& runName, const QStringList& ftpClients) {
    const QString file = deploymentFile();
    const QString local = platform::localPath(file);
    if (!QFileInfo(local).isFile()) {
        // The place searched is added only when it differs from the configured path, ignoring case
        // and the direction of the slashes, so the message does not give the same path twice.
        const QString where =
            QDir::cleanPath(local).compare(QDir::cleanPath(QDir::fromNativeSeparators(file)), Qt::CaseInsensitive) == 0
                ? QString()
                : QStringLiteral(" (procurado em \"%1\")").arg(QDir::toNativeSeparators(local));
        return {QStringLiteral("o arquivo de configuração %1 não foi encontrado%2").arg(file, where)};
    }
    const IniFile ini = IniFile::loadLocal(local);
    QStringList problems;
    // A section two clients share is said once.
    const auto add = [&](const std::optional<QString>& problem) {
        if (problem && !problems.contains(*problem))
            problems.append(*problem);
    };
    for (const QString& component : ftpClients) {
        const FtpClientProfile& profile = ftpClientProfile(component);
        const QString section = QString::fromLatin1(profile.component);
        // A client with sameAccountAs borrows that account only while its own section is absent.
        // Once the section exists, even with nothing but a time-out in it, host and port are
        // expected there.
        const QString account =
            profile.sameAccountAs && !ini.hasSection(section) ? QString::fromLatin1(profile.sameAccountAs) : section;
        if (!ini.hasSection(account)) {
            add(QStringLiteral("a seção [%1] não está no arquivo %2: é nela que ficam host, porta, usuario e senha "
                               "do servidor")
                    .arg(account, file));
            continue;
        }
        if (read(ini, account, deployment::FtpHost).trimmed().isEmpty())
            add(QStringLiteral("host vazio em [%1] do arquivo %2").arg(account, file));
        // Port and certificate file are checked where the account is, the time-outs in the
        // client's own section. For a borrowing client that section is absent, so numberProblem
        // finds no key and reports nothing.
        add(numberProblem(ini, account, deployment::FtpPorta, 1, 65535));
        add(numberProblem(ini, section, deployment::FtpTimeout, kAnyLowest, kAnyHighest));
        add(numberProblem(ini, section, deployment::FtpDataTimeout, kAnyLowest, kAnyHighest));
        add(caProblem(ini, account, deployment::FtpCa));
    }
    const QString mirrors = QString::fromLatin1(deployment::EspelhosFontes.section);
    // A run without mirrors is not held up by bad mirror time-outs.
    if (!ini.readString(mirrors, runName, QString()).trimmed().isEmpty()) {
        for (const IniKey* key : {&deployment::EspelhosTimeoutConexao, &deployment::EspelhosTimeoutResposta,
                                  &deployment::EspelhosTimeoutDados})
            add(numberProblem(ini, mirrors, *key, kAnyLowest, kAnyHighest));
    }
    for (const IniKey* key :
         {&deployment::FirebirdConnectTimeout, &deployment::FirebirdLockTimeout, &deployment::AtualizacaoTamanhoMaximo})
        add(numberProblem(ini, QString::fromLatin1(key->section), *key, kAnyLowest, kAnyHighest));
    return problems;
}

// join puts its separator only between the items, so the first "- " comes from the heading: two
// problems give two dashed lines.
DeploymentError::DeploymentError(const QStringList& problems)
    : Error(QStringLiteral("O arquivo de configuração não permite a atualização:\n- ") +
            problems.join(QStringLiteral("\n- "))) {}

void requireUsableDeployment(const QString& runName, const QStringList& ftpClients) {
    const QStringList problems = deploymentProblems(runName, ftpClients);
    if (!problems.isEmpty())
        throw DeploymentError(problems);
}

// The name must match exactly, case included. The result refers to the table's own entry, not to a
// copy.
const FtpClientProfile& ftpClientProfile(const QString& component) {
    for (const FtpClientProfile& p : kFtpClients) {
        if (component == QLatin1String(p.component))
            return p;
    }
    throw Error(QStringLiteral("Cliente FTP desconhecido: %1").arg(component));
}

// Case and outer blanks do not matter: " Exigir " gives Exigir. Unknown text such as "sim" gives
// Invalid and not Nao, so a caller can tell a mistyped value from a choice of no TLS.
FtpTls parseFtpTls(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String(deployment::FtpTls.defaultValue) || value == QStringLiteral("não"))
        return FtpTls::Nao;
    if (value == QLatin1String("tentar"))
        return FtpTls::Tentar;
    if (value == QLatin1String("exigir"))
        return FtpTls::Exigir;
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
    // The url is trimmed because applyProxy takes an empty one as a direct connection, and blanks
    // alone must count as empty. User and password stay as written, since a blank may belong to
    // them.
    s.proxy = {.url = read(ini, deployment::ProxyUrl).trimmed(),
               .user = read(ini, deployment::ProxyUsuario),
               .password = read(ini, deployment::ProxySenha)};
    s.signatureKeys = read(ini, deployment::AssinaturaChavePublica);
    // Zero or less would bound nothing: such a value takes the default.
    const int largestMiB = readInt(ini, deployment::AtualizacaoTamanhoMaximo);
    // The qint64 comes first so the whole product is 64-bit: 2048 MiB is 2147483648 bytes, one
    // more than a 32-bit int holds.
    s.largestDownload =
        qint64{largestMiB > 0 ? largestMiB : intDefault(deployment::AtualizacaoTamanhoMaximo)} * 1024 * 1024;
    // The log is told the passwords before the settings leave this method, so before a caller can
    // use them.
    diagnostics::addSecret(s.firebirdPassword);
    diagnostics::addSecret(s.proxy.password);
    return s;
}

FtpSettings DeploymentSettings::ftp(const QString& component) const {
    const FtpClientProfile& profile = ftpClientProfile(component);
    const IniFile ini = IniFile::load(QString::fromLatin1(kDeploymentIni));
    const QString section = QString::fromLatin1(profile.component);
    const QString accountSection =
        profile.sameAccountAs && !ini.hasSection(section) ? QString::fromLatin1(profile.sameAccountAs) : section;
    FtpSettings s;
    s.host = read(ini, accountSection, deployment::FtpHost);
    s.port = readInt(ini, accountSection, deployment::FtpPorta, intDefault(deployment::FtpPorta));
    s.user = read(ini, accountSection, deployment::FtpUsuario);
    s.password = read(ini, accountSection, deployment::FtpSenha);
    // This default comes from the client's profile, so it can differ from client to client, unlike
    // the data time-out's.
    s.replyTimeoutMs = readInt(ini, section, deployment::FtpTimeout, profile.defaultReplyTimeoutMs);
    // A missing key reads as 0, which boundedSeconds turns into the default of FtpDataTimeout.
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
    // Depends on the key that load() stored: blank text there leaves plain http off. Any other
    // text turns it on, as the key's form is not examined here.
    s.allowPlainHttp = !signatureKeys.trimmed().isEmpty();
    return s;
}

} // namespace atualizar::config
