#include "update/UpdateRun.h"

#include "config/IniFile.h"
#include "config/Settings.h"
#include "core/Error.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"
#include "update/DownloadChecks.h"
#include "update/ProgramFacts.h"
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
    {.id = RunId::Production,
     .client = "IdFTP_MasterWEB",
     .secondClient = "IdFTP_Contabo1",
     .serverTag = "( MW )",
     .downloadLabel = " - Host: MW ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = true,
     .record = RecordForm::WithCode,
     .paths = kProductionPaths},
    {.id = RunId::TestServer,
     .client = "IdFTP_KingHost",
     .downloadLabel = " - Host: KingH ",
     .openingConfirm = kTestServerWarning,
     .rollbackFolder = kRollbackFolder3,
     .rollbackByMajor = true,
     .record = RecordForm::None,
     .launch = LaunchForm::FileNameInUtils,
     .ending = Ending::TerminateApplication,
     .paths = kTestServerPaths},
    {.id = RunId::LW,
     .client = "IdFTP_LocaWeb",
     .serverTag = "( LW )",
     .downloadLabel = " - Host: LW ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = true,
     .record = RecordForm::WithoutCode,
     .paths = kLwPaths},
    {.id = RunId::CB,
     .client = "IdFTP_contabo",
     .downloadLabel = " - Host: CB ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = false,
     .record = RecordForm::WithoutCode,
     .paths = kCbPaths},
    {.id = RunId::Servidor2,
     .client = "IdFTP1_hostnet",
     .downloadLabel = " - Host: HostN ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = false,
     .record = RecordForm::WithoutCode,
     .ending = Ending::OrdinaryExit,
     .paths = kServidorPaths},
    {.id = RunId::Servidor1,
     .client = "IdFTP_LocaWeb",
     .downloadLabel = " - Host: HostN ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = false,
     .record = RecordForm::WithoutCode,
     .paths = kServidorPaths},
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

// The download goes to a new file beside the local updater, created for it alone (a link
// or file planted at some name is never followed or reused); it replaces the updater only
// once it has arrived whole and checked, with the old updater's permissions.
class PendingDownload final {
public:
    explicit PendingDownload(const QString& localUpdater) : m_target(platform::localPath(localUpdater)) {
        QString reason;
        m_path = platform::createNewFile(m_target + QStringLiteral(".baixando-"), m_file, &reason);
        if (m_path.isEmpty())
            throw IoError(QStringLiteral("Não foi possível criar o arquivo do download ao lado de \"%1\": %2")
                              .arg(m_target, reason));
    }
    ~PendingDownload() {
        m_file.close();
        if (!m_committed)
            QFile::remove(m_path);
    }
    PendingDownload(const PendingDownload&) = delete;
    PendingDownload& operator=(const PendingDownload&) = delete;

    QFile& file() { return m_file; }
    const QString& path() const { return m_path; }

    void commit() {
        QString reason;
        if (!platform::takePermissions(m_file.handle(), m_target, &reason))
            throw IoError(QStringLiteral("Não foi possível dar ao novo atualizador as permissões de \"%1\": %2")
                              .arg(m_target, reason));
        m_file.close();
        // The old updater is replaced in one step: there is never a moment without one.
        if (!platform::replaceFile(m_path, m_target, &reason))
            throw IoError(QStringLiteral("Não foi possível substituir o atualizador \"%1\": %2").arg(m_target, reason));
        m_committed = true;
    }

private:
    QString m_target;
    QString m_path;
    QFile m_file;
    bool m_committed = false;
};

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

// The steps of a run, in the order runUpdate takes them.
namespace {

// Before anything is connected: the opening question or a repaint, the rollback copy. An
// error here ends the run at once. False when the opening question was answered No, or
// when the current updater could not be kept and the user would rather not go on.
bool openRun(const RunProfile& profile, RunEnvironment& env) {
    if (profile.openingConfirm) {
        if (!env.dialogs.confirm(QString::fromUtf8(profile.openingConfirm)))
            return false;
    } else {
        env.pump.processMessages();
    }
    const QString folder = QString::fromUtf8(profile.rollbackFolder);
    const std::optional<QString> notKept =
        GuardaAtualizadorAnterior(folder, profile.rollbackByMajor, env.installedMajor, env.pump);
    if (!notKept)
        return true;
    return env.dialogs.confirm(QStringLiteral("Não foi possível guardar uma cópia do atualizador atual em \"%1\" (%2). "
                                              "Sem essa cópia não será possível restaurar a versão anterior. Prossegue "
                                              "com a atualização ?")
                                   .arg(folder, *notKept));
}

// The system names, re-read by every run, and the files they select.
RunPaths choosePaths(const RunProfile& profile, RunEnvironment& env) {
    env.systemNames = config::readSystemNames();
    const QString& name = env.systemNames.folderName;
    std::optional<RunPaths> paths = resolvePaths(profile, env.installedMajor, name);
    if (!paths)
        throw Error(QStringLiteral("Este servidor não tem atualização para o sistema \"%1\": ele atende somente "
                                   "\"commerce_erp\" e \"tessavin_erp\".")
                        .arg(name));
    return *paths;
}

// Runs `body`, then the closing steps on every way out: disconnect, "...", gauge 0. The
// first error (of the body, else of the disconnect) is raised after them.
template <typename Body> void withClosingSteps(RunEnvironment& env, Body body) {
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        env.client.Disconnect();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    env.status.setText(QStringLiteral("..."));
    env.gauge.setMaximum(0);
    if (failure)
        std::rethrow_exception(failure);
}

void reconnect(IFtpClient& client) {
    if (client.Connected())
        client.Disconnect();
    client.Connect();
}

void connect(const RunProfile& profile, RunEnvironment& env) {
    const QString tag = QString::fromUtf8(profile.serverTag);
    env.status.setText(QStringLiteral("Conectando ao Servidor") + tag + QStringLiteral("..."));
    reconnect(env.client);
    if (env.secondClient)
        reconnect(*env.secondClient);
    env.status.setText(QStringLiteral("Conectado ao Servidor") + tag);
    env.listBox.clear();
}

struct Comparison {
    QString publishedKey;
    QString publishedSha256; // empty when the version file publishes none
    bool download = false;   // a newer version, or the question answered Yes
};

// The installed version against the one the server publishes; asks when nothing is newer.
Comparison compare(const RunPaths& paths, RunEnvironment& env) {
    const QString installedKey = VersionKey(util::FileVersionText(paths.installedExe));
    env.client.Get(paths.remoteVersion, platform::localPath(paths.localVersion));
    const config::IniFile versionFile = config::IniFile::load(paths.localVersion);
    const QString published = config::read(versionFile, config::versionFile::Versao);
    if (!IsPublishableVersion(published)) {
        const QString shown = published.size() > 40 ? published.left(40) + QStringLiteral("...") : published;
        throw Error(QStringLiteral("A versão publicada pelo servidor não é válida: \"%1\" (%2 caracteres). Esperam-se "
                                   "até quatro números separados por pontos, de até 20 algarismos cada. Nada foi "
                                   "baixado.")
                        .arg(shown)
                        .arg(published.size()));
    }
    Comparison c{.publishedKey = VersionKey(published),
                 .publishedSha256 = config::read(versionFile, config::versionFile::Sha256)};
    c.download = KeyIsOlder(installedKey, c.publishedKey) || env.dialogs.confirm(AlreadyCurrentQuestion(installedKey));
    return c;
}

// Fetches the updater into the new file and gathers what the checks look at.
DownloadFacts download(const RunProfile& profile, const RunPaths& paths, const Comparison& comparison,
                       PendingDownload& pending, RunEnvironment& env) {
    env.status.setText(QStringLiteral("Baixando...") + upperAscii(env.systemNames.folderName) +
                       QString::fromUtf8(profile.downloadLabel));
    env.client.List(env.listBox, paths.remoteUpdater);
    if (env.listBox.isEmpty())
        throw Error(QStringLiteral("O servidor não encontrou o atualizador \"%1\".").arg(paths.remoteUpdater));
    // The gauge takes the size of the first line as the server spelled it; whether the file
    // is whole is judged by the size of the path retrieved (the same question when the
    // server lists full paths).
    const QString& listed = env.listBox.first();
    const qint64 listedSize = env.client.Size(listed);
    env.tamanhoTotal.set(listedSize);
    DownloadFacts facts{.retrievedSize =
                            listed == paths.remoteUpdater ? listedSize : env.client.Size(paths.remoteUpdater),
                        .publishedSha256 = comparison.publishedSha256};
    facts.received = env.client.Get(paths.remoteUpdater, pending.file());
    pending.file().flush();
    if (!facts.publishedSha256.isEmpty())
        facts.actualSha256 = sha256OfFile(pending.path());
    facts.program = inspectProgram(pending.path());
    facts.wineFound = facts.program.form == ProgramForm::WindowsImage && env.launcher.startsWindowsPrograms();
    return facts;
}

void verify(const DownloadFacts& facts) {
    if (std::optional<QString> failure = firstFailedCheck(facts))
        throw Error(*failure);
}

// Writes the published key in the run's form. Returns what the record held before, to be
// put back when the updater does not start; std::nullopt for a run that records nothing.
std::optional<std::vector<VersionRow>> record(const RunProfile& profile, const QString& publishedKey,
                                              RunEnvironment& env) {
    if (profile.record == RecordForm::None)
        return std::nullopt;
    if (!env.recorder)
        throw Error(QStringLiteral("O banco de dados de atualização não está conectado."));
    std::vector<VersionRow> previous = env.recorder->ReadRecord();
    env.recorder->RecordVersion(publishedKey, profile.record == RecordForm::WithCode);
    return previous;
}

// Starts the updater. When it does not start, the record written for it is put back and
// the error says so; the window stays open.
void launch(const RunProfile& profile, const RunPaths& paths, const std::optional<std::vector<VersionRow>>& previous,
            RunEnvironment& env) {
    try {
        if (profile.launch == LaunchForm::FullPath) {
            env.launcher.shellOpen(paths.localUpdater, QString());
        } else {
            const QString fileName =
                QFileInfo(QString(paths.localUpdater).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
            env.launcher.shellOpen(fileName, QString::fromUtf8(kUtils));
        }
    } catch (const Error& e) {
        if (!previous)
            throw;
        QString undo = QStringLiteral("A versão registrada antes foi restabelecida.");
        try {
            env.recorder->RestoreRecord(*previous);
        } catch (const Error& restore) {
            undo = QStringLiteral("Não foi possível restabelecer a versão registrada antes: ") + restore.text();
        }
        throw Error(QStringLiteral("O atualizador não foi iniciado. ") + undo + QStringLiteral("\r\n") + e.text());
    }
}

void end(const RunProfile& profile, RunEnvironment& env) {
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
}

} // namespace

RunOutcome runUpdate(const RunProfile& profile, RunEnvironment& env) {
    if (!openRun(profile, env))
        return RunOutcome::Declined;
    const RunPaths paths = choosePaths(profile, env);
    std::optional<QString> installedKey; // the published key, once its updater is in place
    withClosingSteps(env, [&] {
        connect(profile, env);
        const Comparison comparison = compare(paths, env);
        if (!comparison.download)
            return;
        PendingDownload pending(paths.localUpdater);
        verify(download(profile, paths, comparison, pending, env));
        pending.commit();
        installedKey = comparison.publishedKey;
    });
    if (!installedKey)
        return RunOutcome::NotDownloaded;
    const std::optional<std::vector<VersionRow>> previous = record(profile, *installedKey, env);
    launch(profile, paths, previous, env);
    end(profile, env);
    return RunOutcome::Launched;
}

} // namespace atualizar::update
