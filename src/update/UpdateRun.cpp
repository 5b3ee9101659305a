#include "update/UpdateRun.h"

#include "config/IniFile.h"
#include "config/Settings.h"
#include "platform/DriveC.h"
#include "platform/Error.h"
#include "platform/FileCopy.h"
#include "update/Rollback.h"
#include "update/VersionText.h"
#include "util/qvt_Funcs.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <exception>

namespace atualizar::update {

namespace {

constexpr const char* kErpExe = "c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe";
constexpr const char* kPafExe = "c:\\qvtSistemas\\qvtTessavin_COMMERCE_PAF\\Tessavin_PAF.exe";
constexpr const char* kErpLocal = "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini";
constexpr const char* kErpLocalErp = "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini";
constexpr const char* kPafLocal = "c:\\qvtSistemas\\qvtTessavin_Commerce_paf\\versaoonline.ini";
constexpr const char* kPlainUpdater = "c:\\qvtutils\\Tessavin_Atualizador.exe";
constexpr const char* kErpUpdater = "c:\\qvtutils\\Tessavin_Atualizador_ERP.exe";
constexpr const char* kUtils = "c:\\qvtutils";

constexpr std::array kProductionPaths{
    PathSet{PathRule::MajorAbove14, kErpExe, "/contratos/tessavin_erp/versaoonlineerp.ini", kErpLocalErp,
            "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErpUpdater},
    PathSet{PathRule::MajorUpTo14, kErpExe, "/contratos/{name}/versaoonline.ini", kErpLocal,
            "/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
};
constexpr std::array kTestServerPaths{
    PathSet{PathRule::MajorAbove14, kErpExe, "/www/contratos/tessavin_erp/versaoonline.ini", kErpLocal,
            "/www/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErpUpdater},
    PathSet{PathRule::MajorUpTo14, kErpExe, "/www/contratos/{name}/versaoonline.ini", kErpLocal,
            "/www/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
};
constexpr std::array kLwPaths{
    PathSet{PathRule::MajorAbove14, kErpExe, "/contratos/tessavin_erp/versaoonline.ini", kErpLocal,
            "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErpUpdater},
    PathSet{PathRule::MajorUpTo14, kErpExe, "/contratos/{name}/versaoonline.ini", kErpLocal,
            "/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
};
constexpr std::array kCbPaths{
    PathSet{PathRule::NameIsCommerce, kErpExe, "versaoonline.ini", kErpLocal, "Tessavin_Atualizador.exe",
            kPlainUpdater},
    PathSet{PathRule::NameIsTessavin, kErpExe, "{name}\\versaoonline.ini", kErpLocal,
            "{name}\\Tessavin_Atualizador.exe", kPlainUpdater},
};
constexpr std::array kServidorPaths{
    PathSet{PathRule::NameContainsErp, kErpExe, "/www/contratos/{name}/versaoonline.ini", kErpLocal,
            "/www/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
    PathSet{PathRule::NameWithoutErp, kPafExe, "/www/contratos/{name}/versaoonline.ini", kPafLocal,
            "/www/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
};

constexpr const char* kTestServerWarning =
    "O SERVIDOR 3 é para versões que estão em TESTES, ou seja, só deve ser usado quando LIBERADO pela "
    "BRASTOVANE( em caso de pane nos outros servidores ). Prossegue com a atualização ?";

const std::array<RunProfile, 6> kProfiles{{
    {RunId::Production, "btnServ1Click", "IdFTP_MasterWEB", "IdFTP_Contabo1", "( MW )", " - Host: MW ", nullptr, true,
     kRollbackFolder2, true, RecordForm::WithCode, LaunchForm::FullPath, Ending::Immediate, kProductionPaths},
    {RunId::TestServer, "RzButton2Click", "IdFTP_KingHost", nullptr, "", " - Host: KingH ", kTestServerWarning, false,
     kRollbackFolder3, true, RecordForm::None, LaunchForm::FileNameInUtils, Ending::TerminateApplication,
     kTestServerPaths},
    {RunId::LW, "btnServLWClick", "IdFTP_LocaWeb", nullptr, "( LW )", " - Host: LW ", nullptr, true, kRollbackFolder2,
     true, RecordForm::WithoutCode, LaunchForm::FullPath, Ending::Immediate, kLwPaths},
    {RunId::CB, "btnContaboClick", "IdFTP_contabo", nullptr, "", " - Host: CB ", nullptr, true, kRollbackFolder2, false,
     RecordForm::WithoutCode, LaunchForm::FullPath, Ending::Immediate, kCbPaths},
    {RunId::Servidor2, "RzButton1Click", "IdFTP1_hostnet", nullptr, "", " - Host: HostN ", nullptr, true,
     kRollbackFolder2, false, RecordForm::WithoutCode, LaunchForm::FullPath, Ending::OrdinaryExit, kServidorPaths},
    {RunId::Servidor1, "btnBkpClick", "IdFTP_LocaWeb", nullptr, "", " - Host: HostN ", nullptr, true, kRollbackFolder2,
     false, RecordForm::WithoutCode, LaunchForm::FullPath, Ending::Immediate, kServidorPaths},
}};

bool ruleHolds(PathRule rule, int major, const QString& name) {
    switch (rule) {
    case PathRule::MajorAbove14:
        return major > 14;
    case PathRule::MajorUpTo14:
        return major <= 14;
    case PathRule::NameContainsErp:
        return name.contains(QLatin1String("erp"));
    case PathRule::NameWithoutErp:
        return !name.contains(QLatin1String("erp"));
    case PathRule::NameIsCommerce:
        return name == QLatin1String("commerce_erp");
    case PathRule::NameIsTessavin:
        return name == QLatin1String("tessavin_erp");
    }
    return false;
}

QString fill(const char* templ, const QString& name) {
    QString s = QString::fromUtf8(templ);
    s.replace(QLatin1String("{name}"), name);
    return s;
}

// Letters a-z turned into capitals, every other character unchanged.
QString upperAscii(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return out;
}

// The download goes to a temporary file beside the local updater; it replaces the updater
// only once it has arrived whole and checked.
class PendingDownload final {
public:
    explicit PendingDownload(const QString& localUpdater)
        : m_target(platform::localPath(localUpdater)), m_temp(m_target + QStringLiteral(".baixando")) {}
    ~PendingDownload() {
        if (!m_committed)
            QFile::remove(m_temp);
    }
    PendingDownload(const PendingDownload&) = delete;
    PendingDownload& operator=(const PendingDownload&) = delete;

    const QString& tempFile() const { return m_temp; }

    void commit() {
        // The old updater is replaced in one step: there is never a moment without one.
        QString reason;
        if (!platform::replaceFile(m_temp, m_target, &reason))
            throw IoError(QStringLiteral("Não foi possível substituir o atualizador \"%1\": %2").arg(m_target, reason));
        m_committed = true;
    }

private:
    QString m_target;
    QString m_temp;
    bool m_committed = false;
};

void checkComplete(const QString& file, qint64 received, qint64 reported, const QString& expectedSha) {
    if (reported >= 0 && received != reported)
        throw Error(QStringLiteral("O download do atualizador ficou incompleto: recebidos %1 de %2 bytes. "
                                   "O atualizador anterior foi mantido.")
                        .arg(received)
                        .arg(reported));
    if (!expectedSha.isEmpty()) {
        const QString actual = sha256OfFile(file);
        if (actual.compare(expectedSha.trimmed(), Qt::CaseInsensitive) != 0)
            throw Error(QStringLiteral("O atualizador baixado não confere com a assinatura SHA-256 publicada "
                                       "pelo servidor. O atualizador anterior foi mantido."));
    }
}

} // namespace

const RunProfile& runProfile(RunId id) {
    for (const RunProfile& p : kProfiles) {
        if (p.id == id)
            return p;
    }
    throw Error(QStringLiteral("Atualização desconhecida"));
}

std::optional<RunPaths> resolvePaths(const RunProfile& profile, int installedMajor, const QString& folderName) {
    for (const PathSet& set : profile.paths) {
        if (!ruleHolds(set.rule, installedMajor, folderName))
            continue;
        return RunPaths{fill(set.installedExe, folderName), fill(set.remoteVersion, folderName),
                        fill(set.localVersion, folderName), fill(set.remoteUpdater, folderName),
                        fill(set.localUpdater, folderName)};
    }
    return std::nullopt;
}

QString sha256OfFile(const QString& localPath) {
    QFile f(localPath);
    if (!f.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(localPath, f.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(localPath, f.errorString()));
    return QString::fromLatin1(hash.result().toHex());
}

RunOutcome runUpdate(const RunProfile& profile, RunEnvironment& env) {
    // Opening steps: an error here ends the run before anything is connected.
    if (profile.openingConfirm) {
        if (!env.dialogs.confirm(QString::fromUtf8(profile.openingConfirm)))
            return RunOutcome::Declined;
    } else if (profile.pumpFirst) {
        env.pump.processMessages();
    }
    GuardaAtualizadorAnterior(QString::fromUtf8(profile.rollbackFolder), profile.rollbackByMajor, env.installedMajor,
                              env.pump);
    env.systemNames = config::readSystemNames();
    const QString& name = env.systemNames.folderName;
    const std::optional<RunPaths> paths = resolvePaths(profile, env.installedMajor, name);
    if (!paths)
        throw Error(QStringLiteral("Este servidor não tem atualização para o sistema \"%1\": ele atende somente "
                                   "\"commerce_erp\" e \"tessavin_erp\".")
                        .arg(name));

    const QString tag = QString::fromUtf8(profile.serverTag);
    bool arrived = false;
    QString publishedKey;
    std::exception_ptr failure;
    {
        std::optional<PendingDownload> download;
        try {
            env.status.setText(QStringLiteral("Conectando ao Servidor") + tag + QStringLiteral("..."));
            if (env.client.Connected())
                env.client.Disconnect();
            env.client.Connect();
            if (env.secondClient) {
                if (env.secondClient->Connected())
                    env.secondClient->Disconnect();
                env.secondClient->Connect();
            }
            env.status.setText(QStringLiteral("Conectado ao Servidor") + tag);
            env.listBox.clear();

            const QString installedKey = VersionKey(util::FileVersionText(paths->installedExe));
            env.client.Get(paths->remoteVersion, platform::localPath(paths->localVersion));
            const config::IniFile versionFile = config::IniFile::load(paths->localVersion);
            publishedKey = VersionKey(config::read(versionFile, config::versionFile::Versao));
            const QString expectedSha = config::read(versionFile, config::versionFile::Sha256);

            bool answer = false;
            const bool older = KeyIsOlder(installedKey, publishedKey);
            if (!older)
                answer = env.dialogs.confirm(AlreadyCurrentQuestion(installedKey));
            if (older || answer) {
                download.emplace(paths->localUpdater);
                env.status.setText(QStringLiteral("Baixando...") + upperAscii(name) +
                                   QString::fromUtf8(profile.downloadLabel));
                env.client.List(env.listBox, paths->remoteUpdater);
                if (env.listBox.isEmpty())
                    throw Error(
                        QStringLiteral("O servidor não encontrou o atualizador \"%1\".").arg(paths->remoteUpdater));
                const qint64 size = env.client.Size(env.listBox.first());
                env.tamanhoTotal.set(size);
                const qint64 received = env.client.Get(paths->remoteUpdater, download->tempFile());
                checkComplete(download->tempFile(), received, size, expectedSha);
                download->commit();
                arrived = true;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Closing steps, on every way out.
        try {
            env.client.Disconnect();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        env.status.setText(QStringLiteral("..."));
        env.gauge.setMaximum(0);
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!arrived)
        return RunOutcome::NotDownloaded;

    if (profile.record != RecordForm::None) {
        if (!env.recorder)
            throw Error(QStringLiteral("O banco de dados de atualização não está conectado."));
        env.recorder->RecordVersion(publishedKey, profile.record == RecordForm::WithCode);
    }
    if (profile.launch == LaunchForm::FullPath)
        env.launcher.shellOpen(paths->localUpdater, QString());
    else
        env.launcher.shellOpen(
            QFileInfo(QString(paths->localUpdater).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName(),
            QString::fromUtf8(kUtils));
    switch (profile.ending) {
    case Ending::Immediate:
        env.programEnd.immediate();
        break;
    case Ending::OrdinaryExit:
        env.programEnd.ordinaryExit();
        break;
    case Ending::TerminateApplication:
        env.programEnd.terminateApplication();
        break;
    }
    return RunOutcome::Launched;
}

} // namespace atualizar::update
