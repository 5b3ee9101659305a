#include "update/UpdateRun.h"

#include "config/Deployment.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"
#include "update/DownloadChecks.h"
#include "update/DownloadTransfer.h"
#include "update/FtpClient.h"
#include "update/HttpSource.h"
#include "update/Patch.h"
#include "update/PendingDownload.h"
#include "update/ProgramFacts.h"
#include "update/Rollback.h"
#include "update/RunLock.h"
#include "update/Sha256.h"
#include "update/VersionText.h"
#include "util/qvt_Funcs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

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
     .name = "producao",
     .client = "IdFTP_MasterWEB",
     .secondClient = "IdFTP_Contabo1",
     .serverTag = "( MW )",
     .downloadLabel = " - Host: MW ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = true,
     .record = RecordForm::WithCode,
     .paths = kProductionPaths},
    {.id = RunId::TestServer,
     .name = "testes",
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
     .name = "lw",
     .client = "IdFTP_LocaWeb",
     .serverTag = "( LW )",
     .downloadLabel = " - Host: LW ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = true,
     .record = RecordForm::WithoutCode,
     .paths = kLwPaths},
    {.id = RunId::CB,
     .name = "cb",
     .client = "IdFTP_contabo",
     .downloadLabel = " - Host: CB ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = false,
     .record = RecordForm::WithoutCode,
     .paths = kCbPaths},
    {.id = RunId::Servidor2,
     .name = "servidor2",
     .client = "IdFTP1_hostnet",
     .downloadLabel = " - Host: HostN ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = false,
     .record = RecordForm::WithoutCode,
     .ending = Ending::OrdinaryExit,
     .paths = kServidorPaths},
    {.id = RunId::Servidor1,
     .name = "servidor1",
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

// "c:\qvtutils\Tessavin_Atualizador.exe" gives "Tessavin_Atualizador.exe".
QString updaterFileName(const RunPaths& paths) {
    return QFileInfo(QString(paths.localUpdater).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
}

} // namespace

const RunProfile& runProfile(RunId id) {
    for (const RunProfile& p : kProfiles) {
        if (p.id == id)
            return p;
    }
    throw Error(QStringLiteral("Atualização desconhecida"));
}

const RunProfile* runProfileNamed(const QString& name) {
    for (const RunProfile& p : kProfiles) {
        if (name == QLatin1String(p.name))
            return &p;
    }
    return nullptr;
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

QString VersionComparison::installedKey() const {
    return VersionKey(installedText);
}
QString VersionComparison::publishedKey() const {
    return VersionKey(publishedText);
}
bool VersionComparison::newerPublished() const {
    return KeyIsOlder(installedKey(), publishedKey());
}

VersionComparison fetchVersions(const RunPaths& paths, IFtpClient& client, const QString& localCopy) {
    VersionComparison c{.installedText = util::FileVersionText(paths.installedExe)};
    client.Get(paths.remoteVersion, localCopy, kLargestSmallFile);
    const config::IniFile versionFile = config::IniFile::loadLocal(localCopy);
    c.publishedText = config::read(versionFile, config::versionFile::Versao);
    if (!IsPublishableVersion(c.publishedText)) {
        const QString& published = c.publishedText;
        const QString shown = published.size() > 40 ? published.left(40) + QStringLiteral("...") : published;
        throw Error(QStringLiteral("A versão publicada pelo servidor não é válida: \"%1\" (%2 caracteres). Esperam-se "
                                   "até quatro números separados por pontos, de até 20 algarismos cada. Nada foi "
                                   "baixado.")
                        .arg(shown)
                        .arg(published.size()));
    }
    c.publishedSha256 = config::read(versionFile, config::versionFile::Sha256);
    bool sized = false;
    const qint64 size = config::read(versionFile, config::versionFile::Tamanho).trimmed().toLongLong(&sized);
    c.publishedSize = sized && size >= 0 ? size : -1;
    c.patches = readPatchOffers(versionFile);
    c.compressed = readCompressedOffer(versionFile);
    bool rolled = false;
    const int rollout = config::read(versionFile, config::versionFile::Liberacao).trimmed().toInt(&rolled);
    c.rollout = rolled ? std::clamp(rollout, 0, 100) : 100;
    diagnostics::write(
        QStringLiteral("comparar"),
        QStringLiteral("instalada \"%1\" (chave %2, de \"%3\"), publicada \"%4\" (chave %5, de \"%6\")%7")
            .arg(c.installedText, c.installedKey(), paths.installedExe, c.publishedText, c.publishedKey(),
                 paths.remoteVersion,
                 c.newerPublished() ? QStringLiteral(": há versão nova")
                                    : QStringLiteral(": nenhuma versão mais nova")));
    return c;
}

RunPaths requirePaths(const RunProfile& profile, int installedMajor, const QString& folderName) {
    std::optional<RunPaths> paths = resolvePaths(profile, installedMajor, folderName);
    if (!paths)
        throw Error(QStringLiteral("Este servidor não tem atualização para o sistema \"%1\": ele atende somente "
                                   "\"commerce_erp\" e \"tessavin_erp\".")
                        .arg(folderName));
    return *paths;
}

int readInstalledMajor() {
    return MajorVersion(SplitVersion(util::FileVersionText(QString::fromLatin1(kErpExe))));
}

namespace {

// Waits for work on another thread while the window handles its messages (every 20 ms; none
// when `pump` is null), then gives its result or raises what it raised.
template <typename T> T waitPumping(std::future<T>& work, IMessagePump* pump) {
    while (work.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (pump)
            pump->processMessages();
    }
    return work.get();
}

// One place a release may come from: a mirror, or the run's FTP server (always last).
struct Source {
    IFtpClient* client = nullptr;
    QString downloadLabel; // after the folder name while downloading
    QString versionCopy;   // where its version file was fetched to
    SourceVersion published;
    int replyTimeoutS = 0; // a mirror's: how long it is waited for once the FTP server answered
};

std::vector<Source> sourcesOf(std::span<IFtpClient* const> mirrors, IFtpClient& ftp, const QString& ftpLabel) {
    std::vector<Source> sources;
    for (IFtpClient* mirror : mirrors) {
        const auto* http = dynamic_cast<const HttpSource*>(mirror);
        const QString host = http ? http->host() : mirror->componentName();
        sources.push_back(Source{.client = mirror,
                                 .downloadLabel = QStringLiteral(" - Host: %1 ").arg(host),
                                 .published = SourceVersion{.source = host},
                                 .replyTimeoutS = http ? http->replyTimeoutS() : 0});
    }
    sources.push_back(Source{.client = &ftp, .downloadLabel = ftpLabel, .published = {.source = ftp.componentName()}});
    return sources;
}

// Fetches every source's version file at once: each mirror on a thread of its own (its copy
// in `folder`), the FTP server here through `ftpStep`, which connects and fetches (the window
// handles its messages meanwhile, here and while the mirrors finish). Once the FTP server has
// answered, a mirror that has not within its reply time-out after that is stopped and fails:
// a mirror that trickles its version file never holds the run back. A source that fails is
// left with its reason; the FTP server's failure is raised as it stands when it is the only
// source, or when the program is closing.
void gatherVersions(std::vector<Source>& sources, const RunPaths& paths, const QString& folder,
                    const std::function<VersionComparison()>& ftpStep, IMessagePump* pump) {
    std::vector<std::future<void>> mirrors;
    for (size_t i = 0; i + 1 < sources.size(); ++i) {
        Source& source = sources[i];
        source.versionCopy = QStringLiteral("%1/versao-%2.ini").arg(folder).arg(i + 1);
        mirrors.push_back(std::async(std::launch::async, [&paths, &source] {
            try {
                source.client->Connect();
                source.published.versions = fetchVersions(paths, *source.client, source.versionCopy);
            } catch (const Error& e) {
                source.published.failure = e.text();
            } catch (const std::exception& e) {
                source.published.failure = QString::fromLocal8Bit(e.what());
            }
        }));
    }
    Source& ftp = sources.back();
    std::exception_ptr ftpFailure;
    try {
        ftp.published.versions = ftpStep();
    } catch (const Error& e) {
        ftp.published.failure = e.text();
        ftpFailure = std::current_exception();
    }
    const auto ftpAnswered = std::chrono::steady_clock::now();
    for (size_t i = 0; i < mirrors.size(); ++i) {
        Source& source = sources[i];
        const auto givenUp = ftpAnswered + std::chrono::seconds(source.replyTimeoutS);
        bool interrupted = false;
        while (!ftpFailure && source.replyTimeoutS > 0 &&
               mirrors[i].wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            if (pump)
                pump->processMessages();
            if (std::chrono::steady_clock::now() >= givenUp) {
                source.client->Interrupt(); // its request ends within a moment
                interrupted = true;
                break;
            }
        }
        waitPumping(mirrors[i], pump);
        if (interrupted) {
            source.client->ClearInterrupt();
            if (!source.published.versions)
                source.published.failure =
                    QStringLiteral("%1: o arquivo de versão não chegou em %2 s depois da resposta do servidor FTP")
                        .arg(source.client->componentName())
                        .arg(source.replyTimeoutS);
        }
    }
    if (ftpFailure && (sources.size() == 1 || ftp.client->Aborted()))
        std::rethrow_exception(ftpFailure);
    for (const Source& source : sources) {
        diagnostics::write(
            QStringLiteral("fontes"),
            source.published.versions
                ? QStringLiteral("%1 publica \"%2\"")
                      .arg(source.published.source, source.published.versions->publishedText)
                : QStringLiteral("%1 falhou: %2").arg(source.published.source, source.published.failure));
    }
}

std::vector<SourceVersion> publishedOf(const std::vector<Source>& sources) {
    std::vector<SourceVersion> published;
    for (const Source& source : sources)
        published.push_back(source.published);
    return published;
}

// One message for a run that no source could serve: each source and its reason.
QString noSourceText(const QString& opening, const std::vector<Source>& sources) {
    QString text = opening;
    for (const Source& source : sources) {
        QString why = source.published.failure;
        if (why.isEmpty() && source.published.versions)
            why = QStringLiteral("publica a versão \"%1\"").arg(source.published.versions->publishedText);
        text += QStringLiteral("\r\n- %1: %2").arg(source.published.source, why);
    }
    return text;
}

} // namespace

const SourceVersion* highestPublished(const std::vector<SourceVersion>& sources) {
    const SourceVersion* best = nullptr;
    for (const SourceVersion& source : sources) {
        if (source.versions && (!best || KeyIsOlder(best->versions->publishedKey(), source.versions->publishedKey())))
            best = &source;
    }
    return best;
}

std::vector<SourceVersion> checkPublished(const RunProfile& profile, const SourceCheck& alsoCheck) {
    const config::SystemNames names = config::readSystemNames();
    const RunPaths paths = requirePaths(profile, readInstalledMajor(), names.folderName);
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();
    const std::vector<std::unique_ptr<HttpSource>> httpMirrors =
        makeMirrorSources(QLatin1String(profile.name), deployment, nullptr);
    std::vector<IFtpClient*> mirrors;
    for (const auto& mirror : httpMirrors)
        mirrors.push_back(mirror.get());
    const std::unique_ptr<FtpClient> client = makeFtpClient(QString::fromLatin1(profile.client), deployment, nullptr);
    QTemporaryDir dir;
    if (!dir.isValid())
        throw IoError(QStringLiteral("Não foi possível criar uma pasta temporária: %1").arg(dir.errorString()));
    std::vector<Source> sources = sourcesOf(mirrors, *client, QString());
    gatherVersions(
        sources, paths, dir.path(),
        [&] {
            client->Connect();
            return fetchVersions(paths, *client, dir.filePath(QStringLiteral("versao-publicada.ini")));
        },
        nullptr);
    for (const Source& source : alsoCheck ? sources : std::vector<Source>{}) {
        if (source.published.versions)
            alsoCheck(source.published, *source.client, paths);
    }
    client->Disconnect();
    for (const auto& mirror : httpMirrors)
        mirror->Disconnect();
    return publishedOf(sources);
}

// The steps of a run, in the order runUpdate takes them.
namespace {

// Before anything is connected: the opening question or a repaint, the rollback copy. An
// error here ends the run at once. False when the opening question was answered No, or
// when the current updater could not be kept and the user would rather not go on.
bool openRun(const RunProfile& profile, RunEnvironment& env) {
    diagnostics::write(QStringLiteral("execução"),
                       QStringLiteral("início da atualização \"%1\" (cliente %2)")
                           .arg(QLatin1String(profile.name), QLatin1String(profile.client)));
    if (profile.openingConfirm) {
        if (!env.dialogs.confirm(QString::fromUtf8(profile.openingConfirm))) {
            diagnostics::write(QStringLiteral("execução"), QStringLiteral("aviso inicial respondido Não"));
            return false;
        }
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

// The files `names` select for the run.
RunPaths choosePaths(const RunProfile& profile, const config::SystemNames& names, int installedMajor) {
    const RunPaths paths = requirePaths(profile, installedMajor, names.folderName);
    diagnostics::write(QStringLiteral("caminhos"),
                       QStringLiteral("sistema \"%1\", pasta \"%2\", versão maior instalada %3; versão \"%4\" -> "
                                      "\"%5\"; atualizador \"%6\" -> \"%7\"")
                           .arg(names.name, names.folderName)
                           .arg(installedMajor)
                           .arg(paths.remoteVersion, paths.localVersion, paths.remoteUpdater, paths.localUpdater));
    return paths;
}

// Runs `body`, then the closing steps on every way out: disconnect, "...", gauge 0. The
// first error (of the body, else of the disconnect) is raised after them.
template <typename Body> void withClosingSteps(RunEnvironment& env, Body body) {
    std::exception_ptr failure;
    try {
        body();
    } catch (const Error& e) {
        diagnostics::write(QStringLiteral("erro"), e.text());
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        env.client.Disconnect();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    for (IFtpClient* mirror : env.mirrors) {
        try {
            mirror->Disconnect();
        } catch (...) {
        }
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
    QElapsedTimer clock;
    clock.start();
    // The second connection logs in on a thread of its own while the first does here (each
    // login costs the server tens of milliseconds). The window keeps handling its messages on
    // this thread until both are done, so that closing it still Aborts both. The first login
    // to fail interrupts the other at once, and its error is the one the run reports: a
    // server that never greets one of them is reported within that client's reply time-out,
    // not the other's. Nothing of the window may be touched from that thread: a second client
    // that raises events is refused.
    if (env.secondClient && env.secondClient->RaisesEvents())
        throw Error(QStringLiteral("A segunda conexão (%1) não pode ter eventos da janela: ela conecta em paralelo com "
                                   "%2.")
                        .arg(env.secondClient->componentName(), env.client.componentName()));
    std::atomic<bool> oneFailed{false};
    std::exception_ptr firstFailure; // written by the one that set oneFailed
    const auto failed = [&](IFtpClient* other) {
        if (oneFailed.exchange(true))
            return;
        firstFailure = std::current_exception();
        if (other)
            other->Interrupt();
    };
    std::future<void> second;
    if (env.secondClient)
        second = std::async(std::launch::async, [&, client = env.secondClient] {
            try {
                reconnect(*client);
            } catch (...) {
                failed(&env.client);
            }
        });
    try {
        reconnect(env.client);
    } catch (...) {
        failed(env.secondClient);
    }
    if (second.valid()) {
        waitPumping(second, &env.pump);
        env.secondClient->ClearInterrupt();
    }
    env.client.ClearInterrupt();
    if (firstFailure)
        std::rethrow_exception(firstFailure);
    diagnostics::write(QStringLiteral("conectar"), QStringLiteral("conectado em %1 ms").arg(clock.elapsed()));
    env.status.setText(QStringLiteral("Conectado ao Servidor") + tag);
    env.listBox.clear();
}

struct Comparison {
    QString publishedKey;
    QString publishedSha256; // empty when the version file publishes none
    bool newer = false;      // newer than the installed version
    bool download = false;   // a newer version, or the question answered Yes
};

// The version files of the run's sources, fetched at once. Without mirrors the FTP server's
// goes straight into `localCopy` (the run's local copy, as it always did; a copy of the
// schedule's own); with mirrors every one goes into `folder`, and the local copy is written
// later from the release the run takes (see keepVersionCopy). Returns the source with the
// highest published version (the first in order among equals). Raises, when no source
// answered, the FTP server's error if it is the only source, else one message listing every
// source.
Source& gatherRunVersions(const RunProfile& profile, const RunPaths& paths, std::vector<Source>& sources,
                          const QString& folder, const QString& localCopy, RunEnvironment& env) {
    Source& ftp = sources.back();
    ftp.versionCopy = folder.isEmpty() ? QString() : QStringLiteral("%1/versao-ftp.ini").arg(folder);
    gatherVersions(
        sources, paths, folder,
        [&] {
            connect(profile, env);
            return fetchVersions(paths, env.client, ftp.versionCopy.isEmpty() ? localCopy : ftp.versionCopy);
        },
        &env.pump);
    const std::vector<SourceVersion> published = publishedOf(sources);
    const SourceVersion* best = highestPublished(published);
    if (!best)
        throw Error(noSourceText(QStringLiteral("Nenhuma fonte de atualização respondeu:"), sources));
    Source& chosen = sources[static_cast<size_t>(best - published.data())];
    if (sources.size() > 1)
        diagnostics::write(QStringLiteral("fontes"),
                           QStringLiteral("versão mais alta em %1").arg(chosen.published.source));
    return chosen;
}

// The local copy of the version file from the release the run took (`from`): a release that
// no source delivered never reaches it. Nothing to do for a run without mirrors, whose FTP
// server wrote it.
void keepVersionCopy(const RunPaths& paths, const Source& from) {
    if (from.versionCopy.isEmpty())
        return;
    QFile source(from.versionCopy);
    QFile to(platform::localPath(paths.localVersion));
    if (!source.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        to.write(source.readAll()) < 0 || !to.flush())
        throw IoError(QStringLiteral("Não foi possível gravar a cópia local do arquivo de versão \"%1\": %2")
                          .arg(to.fileName(), to.errorString()));
    diagnostics::write(QStringLiteral("fontes"),
                       QStringLiteral("cópia local do arquivo de versão de %1").arg(from.published.source));
}

// The installed version against the one `versions` publishes; asks when nothing is newer.
Comparison compare(const VersionComparison& versions, RunEnvironment& env) {
    Comparison c{.publishedKey = versions.publishedKey(), .publishedSha256 = versions.publishedSha256};
    c.newer = versions.newerPublished();
    c.download = c.newer;
    if (!c.download) {
        c.download = env.dialogs.confirm(AlreadyCurrentQuestion(versions.installedKey()));
        diagnostics::write(QStringLiteral("comparar"), c.download ? QStringLiteral("baixar de novo: respondido Sim")
                                                                  : QStringLiteral("nada baixado: respondido Não"));
    }
    return c;
}

// Where the last path component of a server path begins ("/" and "\\" both separate).
qsizetype lastComponent(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
}

// The name list of the updater, in the server's order and spelling (empty when the server
// lists nothing). Some servers (Pure-FTPd since 1.0.48) refuse NLST of a file's path but list
// its folder: then the folder's entry whose last path component is the updater's name,
// without regard to case, stands for the updater. When that fails too, the first refusal is
// raised.
QStringList listUpdater(const QString& remoteUpdater, IFtpClient& client) {
    QStringList lines;
    try {
        client.List(lines, remoteUpdater);
        return lines;
    } catch (const Error&) {
        const std::exception_ptr refusal = std::current_exception();
        const qsizetype cut = lastComponent(remoteUpdater);
        const QString folder = cut <= 1 ? remoteUpdater.left(cut) : remoteUpdater.left(cut - 1);
        const QString name = remoteUpdater.mid(cut);
        try {
            client.List(lines, folder);
        } catch (const Error&) {
            std::rethrow_exception(refusal);
        }
        for (const QString& entry : std::as_const(lines)) {
            if (entry.mid(lastComponent(entry)).compare(name, Qt::CaseInsensitive) == 0) {
                diagnostics::write(
                    QStringLiteral("baixar"),
                    QStringLiteral("listagem do arquivo recusada; \"%1\" achado na pasta \"%2\"").arg(entry, folder));
                return QStringList{entry};
            }
        }
        std::rethrow_exception(refusal);
    }
}

// What names the updater in a part's note: its path on the FTP server, its whole URL on a
// mirror (a part goes on only from the source it came from).
QString resumeIdentity(const QString& remoteUpdater, const IFtpClient& from) {
    const auto* mirror = dynamic_cast<const HttpSource*>(&from);
    return mirror ? mirror->url(remoteUpdater) : remoteUpdater;
}

// Opens the download's file: the part an earlier run left of this very file of this very
// release, or a new one. Returns the bytes it already holds.
qint64 openPart(const QString& remoteUpdater, const RemoteFile& remote, const Comparison& comparison,
                PendingDownload& pending) {
    const qint64 held = pending.open(ResumeNote{.remotePath = remoteUpdater,
                                                .size = remote.size,
                                                .modified = remote.modified,
                                                .versionKey = comparison.publishedKey,
                                                .sha256 = comparison.publishedSha256.trimmed().toLower()});
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("\"%1\" tem %2 bytes, data %3; baixando para \"%4\"")
                                                     .arg(remoteUpdater)
                                                     .arg(remote.size)
                                                     .arg(remote.modified)
                                                     .arg(pending.path()));
    return held;
}

// What the bytes of the whole file say: their digest, whether they are a program this
// machine can start.
void inspect(PendingDownload& pending, DownloadFacts& facts, RunEnvironment& env) {
    facts.actualSha256 = pending.writer().sha256();
    facts.program = inspectProgram(pending.path());
    facts.wineFound = facts.program.form == ProgramForm::WindowsImage && env.launcher.startsWindowsPrograms();
}

// The publisher's signature of the updater just fetched ("<remote updater>.minisig"), checked
// against the configured keys, as a release of the run's channel. A signature the server does not hand over counts as
// missing.
SignatureFacts fetchSignature(const RunProfile& profile, const RunPaths& paths, const Comparison& comparison,
                              PendingDownload& pending, IFtpClient& from, RunEnvironment& env) {
    SignatureFacts facts{.publishedKey = comparison.publishedKey,
                         .fileName = updaterFileName(paths),
                         .channel = acceptedChannel(profile.id)};
    std::optional<QByteArray> text;
    try {
        QFile& file = pending.signatureFile();
        from.Get(paths.remoteUpdater + QLatin1String(minisign::kFileSuffix), file, 0, kLargestSmallFile);
        file.flush();
        text = minisign::readSignatureFile(pending.signaturePath());
    } catch (const Error& e) {
        facts.verdict.detail = e.text();
        return facts;
    }
    facts.verdict = minisign::verifyFile(text, env.signatureKeys, pending.path());
    return facts;
}

// The most bytes the updater of `source` may have when the source tells no size of it: the size
// its version file publishes, else the deployment's tamanho_maximo.
qint64 largestUpdater(const Source& source, const RunEnvironment& env) {
    const qint64 published = source.published.versions->publishedSize;
    return published >= 0 ? published : env.largestDownload;
}

// The updater in place as the base of a patch: its SHA-256, read once in a run and only when
// a source offers patches (on a thread, while the window handles its messages).
class PatchBase final {
public:
    explicit PatchBase(QString localUpdater) : m_path(platform::localPath(localUpdater)) {}
    const QString& path() const { return m_path; }
    // Throws Error when there is no updater in place or it cannot be read.
    const QString& sha256(IMessagePump& pump) {
        if (!m_sha256) {
            if (!QFileInfo(m_path).isFile())
                throw Error(QStringLiteral("não há atualizador no lugar"));
            std::future<QString> digest =
                std::async(std::launch::async, [path = m_path] { return sha256OfFile(path); });
            m_sha256 = waitPumping(digest, &pump);
        }
        return *m_sha256;
    }

private:
    QString m_path;
    std::optional<QString> m_sha256;
};

// Fetches the zstd frame `published` offers (`remoteFrame` on the source, into a new file for
// `localFrame`) like the updater: its size is the gauge's 100 %, resumed, tried again; checks
// it against its published size and SHA-256 and applies it to `basePath` (empty: a compressed
// whole, a patch from nothing) into `pending`'s file (new, empty), never past the published
// size of the updater or, without one, `largest`. Returns the bytes made.
// Throws Error at the first step that fails.
qint64 fetchAndApply(const QString& remoteFrame, const QString& localFrame, const PatchOffer& published,
                     const QString& statusText, const QString& basePath, const Comparison& comparison,
                     const RemoteFile& remote, qint64 largest, PendingDownload& pending, IFtpClient& from,
                     RunEnvironment& env) {
    env.status.setText(statusText);
    env.tamanhoTotal.set(published.size);
    env.gauge.setPosition(0);
    PendingDownload frame(localFrame, true);
    const RemoteFile onServer = from.Stat(remoteFrame);
    if (onServer.size >= 0 && onServer.size != published.size)
        throw Error(QStringLiteral("\"%1\" tem %2 bytes, e o arquivo de versão anuncia %3")
                        .arg(remoteFrame)
                        .arg(onServer.size)
                        .arg(published.size));
    const RemoteFile expected{.size = published.size, .modified = onServer.modified};
    const qint64 held = frame.open(ResumeNote{.remotePath = resumeIdentity(remoteFrame, from),
                                              .size = expected.size,
                                              .modified = expected.modified,
                                              .versionKey = comparison.publishedKey,
                                              .sha256 = published.sha256});
    const Transferred got =
        transferWithRetries(remoteFrame, expected, held, statusText, frame, from, env, published.size);
    if (got.bytes != published.size || frame.writer().sha256() != published.sha256)
        throw Error(QStringLiteral("\"%1\" não tem o tamanho e o SHA-256 publicados").arg(remoteFrame));
    const qint64 made = applyPatch(basePath, frame.path(), pending.writer(), remote.size, largest, [&] {
        env.pump.processMessages();
        return !from.Aborted() && !env.client.Aborted();
    });
    pending.writer().complete();
    return made;
}

// The new updater made from the one in place and the patch `source` offers for it, written
// into `pending`'s file (new, empty), through fetchAndApply. std::nullopt when the source
// offers no patch for this updater or any step fails, with one log line saying why: the
// caller then tries the next way. Only a close of the window is raised.
std::optional<Transferred> patched(const RunPaths& paths, const Comparison& comparison, const RemoteFile& remote,
                                   PendingDownload& pending, const Source& source, PatchBase& base,
                                   RunEnvironment& env) {
    const std::map<QString, PatchOffer>& offers = source.published.versions->patches;
    if (offers.empty())
        return std::nullopt;
    IFtpClient& from = *source.client;
    try {
        const QString key = patchBaseKey(base.sha256(env.pump));
        const auto offer = offers.find(key);
        if (offer == offers.end())
            throw Error(QStringLiteral("nenhuma é do atualizador atual (%1)").arg(key));
        const PatchOffer& published = offer->second;
        const QString remotePatch = patchPath(paths.remoteUpdater, key);
        const qint64 made = fetchAndApply(remotePatch, patchPath(paths.localUpdater, key), published,
                                          QStringLiteral("Baixando atualização parcial..."), base.path(), comparison,
                                          remote, largestUpdater(source, env), pending, from, env);
        diagnostics::write(QStringLiteral("baixar"),
                           QStringLiteral("atualização parcial \"%1\" (%2 bytes) aplicada: %3 "
                                          "bytes")
                               .arg(remotePatch)
                               .arg(published.size)
                               .arg(made));
        return Transferred{.bytes = made, .whole = remote.size};
    } catch (const Error& e) {
        if (from.Aborted() || env.client.Aborted())
            throw;
        diagnostics::write(QStringLiteral("baixar"), QStringLiteral("atualização parcial não usada: %1; baixando o "
                                                                    "atualizador completo")
                                                         .arg(e.text()));
        return std::nullopt;
    }
}

// The new updater from the compressed whole `source` offers ("<updater>.zst", comprimido= in
// its version file), written into `pending`'s file (new, empty), through fetchAndApply with no
// base. std::nullopt when the source offers none or any step fails, with one log line saying
// why: the caller then fetches the updater as it is. Only a close of the window is raised.
std::optional<Transferred> decompressed(const RunPaths& paths, const Comparison& comparison, const RemoteFile& remote,
                                        PendingDownload& pending, const Source& source, RunEnvironment& env) {
    const std::optional<PatchOffer>& offer = source.published.versions->compressed;
    if (!offer)
        return std::nullopt;
    IFtpClient& from = *source.client;
    const QString remoteFile = compressedPath(paths.remoteUpdater);
    try {
        const qint64 made = fetchAndApply(remoteFile, compressedPath(paths.localUpdater), *offer,
                                          QStringLiteral("Baixando o atualizador comprimido..."), QString(), comparison,
                                          remote, largestUpdater(source, env), pending, from, env);
        diagnostics::write(QStringLiteral("baixar"),
                           QStringLiteral("atualizador comprimido \"%1\" (%2 bytes) descomprimido: %3 bytes")
                               .arg(remoteFile)
                               .arg(offer->size)
                               .arg(made));
        return Transferred{.bytes = made, .whole = remote.size};
    } catch (const Error& e) {
        if (from.Aborted() || env.client.Aborted())
            throw;
        diagnostics::write(
            QStringLiteral("baixar"),
            QStringLiteral("atualizador comprimido não usado: %1; baixando o atualizador como está").arg(e.text()));
        return std::nullopt;
    }
}

// Fetches the updater into a new file (`pending`, made here) and gathers what the checks look
// at: the listing (into ListBox1, whose first line sizes the gauge as the server spelled it),
// the part, the transfer, the inspection and the signature. Whether the file is whole is
// judged by the size of the path retrieved, whose time also tells a part left by an earlier
// run apart. With `base`, a new file is first made from the updater in place and a patch the
// source offers for it, when there is one, then from the compressed whole the source offers;
// the whole updater is fetched as it is when both fail.
enum class MadeFrom { Transfer, Patch, Compressed };
struct Downloaded {
    DownloadFacts facts;
    bool continued = false; // some bytes are of an earlier attempt or an earlier run
    MadeFrom made = MadeFrom::Transfer;
};
Downloaded download(const RunProfile& profile, const RunPaths& paths, const Comparison& comparison,
                    std::optional<PendingDownload>& pending, const Source& source, PatchBase* base,
                    RunEnvironment& env) {
    IFtpClient& from = *source.client;
    const QString downloading =
        QStringLiteral("Baixando...") + upperAscii(env.systemNames.folderName) + source.downloadLabel;
    env.status.setText(downloading);
    env.listBox = listUpdater(paths.remoteUpdater, from);
    if (env.listBox.isEmpty())
        throw Error(QStringLiteral("O servidor não encontrou o atualizador \"%1\".").arg(paths.remoteUpdater));
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("listado \"%1\"").arg(env.listBox.first()));
    const qint64 listedSize = from.Size(env.listBox.first());
    env.tamanhoTotal.set(listedSize);
    const RemoteFile remote = from.Stat(paths.remoteUpdater);
    // The digest is taken even where the version file publishes none: the updater in place is
    // checked against it once more just before it starts.
    const bool wantDigest = true;
    pending.emplace(paths.localUpdater, wantDigest);
    qint64 held = openPart(resumeIdentity(paths.remoteUpdater, from), remote, comparison, *pending);
    // A part of the whole updater left by an earlier run goes on as it is.
    std::optional<Transferred> transferred;
    MadeFrom made = MadeFrom::Transfer;
    // What a failed way wrote goes; the next one writes into a new file.
    const auto anew = [&] {
        pending.reset();
        pending.emplace(paths.localUpdater, wantDigest);
        held = openPart(resumeIdentity(paths.remoteUpdater, from), remote, comparison, *pending);
        env.status.setText(downloading);
        env.tamanhoTotal.set(listedSize);
        env.gauge.setPosition(0);
    };
    if (base && held == 0 && !source.published.versions->patches.empty()) {
        transferred = patched(paths, comparison, remote, *pending, source, *base, env);
        if (transferred)
            made = MadeFrom::Patch;
        else
            anew();
    }
    if (base && !transferred && held == 0 && source.published.versions->compressed) {
        transferred = decompressed(paths, comparison, remote, *pending, source, env);
        if (transferred)
            made = MadeFrom::Compressed;
        else
            anew();
    }
    if (!transferred && remote.size >= 0 && held == remote.size)
        diagnostics::write(QStringLiteral("baixar"), QStringLiteral("\"%1\" já está baixado inteiro (%2 bytes): nada a "
                                                                    "transferir, verificado de novo")
                                                         .arg(pending->path())
                                                         .arg(held));
    if (!transferred)
        transferred = transferWithRetries(paths.remoteUpdater, remote, held, downloading, *pending, from, env,
                                          largestUpdater(source, env));
    DownloadFacts facts{.received = transferred->bytes,
                        .retrievedSize = transferred->whole,
                        .publishedSha256 = comparison.publishedSha256};
    inspect(*pending, facts, env);
    if (!env.signatureKeys.empty())
        facts.signature = fetchSignature(profile, paths, comparison, *pending, from, env);
    // A part held from the start (an earlier run's, or one a scheduled download left whole) is
    // continued too: when it fails a check, it is fetched once more from byte zero.
    return Downloaded{.facts = std::move(facts), .continued = transferred->continued || held > 0, .made = made};
}

void verify(const DownloadFacts& facts) {
    for (const DownloadCheck& check : downloadChecks()) {
        const std::optional<QString> failure = check.failure(facts);
        diagnostics::write(QStringLiteral("verificar"),
                           QString::fromUtf8(check.name) +
                               (failure ? QStringLiteral(": falhou") : QStringLiteral(": ok")));
    }
    if (std::optional<QString> failure = firstFailedCheck(facts))
        throw Error(*failure);
}

// Why a download that went on or was made is fetched again: "%1" is the first failed check.
QString madeFailure(MadeFrom made) {
    switch (made) {
    case MadeFrom::Patch:
        return QStringLiteral("o atualizador feito da atualização parcial não passou nas verificações (%1)");
    case MadeFrom::Compressed:
        return QStringLiteral("o atualizador feito do atualizador comprimido não passou nas verificações (%1)");
    case MadeFrom::Transfer:
        break;
    }
    return QStringLiteral("o arquivo continuado não passou nas verificações (%1)");
}

// Downloads the updater into `pending` (made here) and checks it. A download that went on from
// bytes of an earlier attempt or run, or that a patch made, and fails a check is fetched once
// more whole from byte zero before the run gives up: a part damaged on the disk, joined to
// bytes of another file, or a patch or compressed whole that does not give the published updater must not end a
// run that a whole transfer would complete. Returns the SHA-256 of what passed the checks.
QString downloadChecked(const RunProfile& profile, const RunPaths& paths, const Comparison& comparison,
                        std::optional<PendingDownload>& pending, const Source& source, PatchBase& base,
                        RunEnvironment& env) {
    const auto fromZero = [&](const QString& why) {
        diagnostics::write(QStringLiteral("verificar"), why + QStringLiteral("; baixando de novo desde o início"));
        pending.reset(); // its part and note go with it
        return download(profile, paths, comparison, pending, source, nullptr, env);
    };
    std::optional<Downloaded> got;
    try {
        got = download(profile, paths, comparison, pending, source, &base, env);
    } catch (const FtpError& e) {
        // A server that will not go on from the bytes held sends the file again from byte zero.
        if (e.kind() != FtpError::Kind::ResumeRefused)
            throw;
        got = fromZero(QStringLiteral("o servidor não continuou o arquivo (%1)").arg(e.text()));
    }
    if (got->continued || got->made != MadeFrom::Transfer) {
        if (const std::optional<QString> failure = firstFailedCheck(got->facts))
            got = fromZero(madeFailure(got->made).arg(*failure));
    }
    verify(got->facts);
    return got->facts.actualSha256;
}

// The sources worth trying, in the order they are tried: those of the compared version
// (`comparison`, the highest published) first, then, when that one is newer than the installed
// one, those of each lower version still newer than it, highest first; among equals in the
// run's order of sources.
std::vector<Source*> deliveryOrder(const Comparison& comparison, std::vector<Source>& sources) {
    std::vector<Source*> candidates;
    for (Source& source : sources) {
        if (!source.published.versions)
            continue;
        const VersionComparison& v = *source.published.versions;
        if (v.publishedKey() == comparison.publishedKey || (comparison.newer && v.newerPublished()))
            candidates.push_back(&source);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Source* a, const Source* b) {
        return KeyIsOlder(b->published.versions->publishedKey(), a->published.versions->publishedKey());
    });
    return candidates;
}

// Downloads and checks the updater from the first source that published `chosen`'s version,
// then from the next such source when one fails, until one serves it whole and checked; when
// every source of that version failed, from the sources of the next version still newer than
// the installed one, and so on: a source that announces a release it cannot deliver never
// holds the site back. Returns the source that delivered it and the SHA-256 of the updater that
// passed the checks. Raises the only source's own error, or, when several failed, one message
// listing every source.
struct Delivered {
    const Source* source = nullptr;
    QString sha256;
};
Delivered downloadFromSources(const RunProfile& profile, const RunPaths& paths, const Comparison& comparison,
                              std::vector<Source>& sources, std::optional<PendingDownload>& pending,
                              RunEnvironment& env) {
    PatchBase base(paths.localUpdater);
    const std::vector<Source*> candidates = deliveryOrder(comparison, sources);
    for (size_t i = 0; i < candidates.size(); ++i) {
        Source& source = *candidates[i];
        const QString key = source.published.versions->publishedKey();
        if (i > 0) {
            if (key != candidates[i - 1]->published.versions->publishedKey())
                diagnostics::write(QStringLiteral("fontes"),
                                   QStringLiteral("nenhuma fonte entregou a versão \"%1\"; tentando a versão \"%2\"")
                                       .arg(candidates[i - 1]->published.versions->publishedText,
                                            source.published.versions->publishedText));
            env.status.setText(QStringLiteral("Tentando outra fonte: %1").arg(source.published.source));
            env.gauge.setPosition(0);
            diagnostics::write(QStringLiteral("fontes"),
                               QStringLiteral("tentando outra fonte: %1").arg(source.published.source));
        }
        Comparison fromSource = comparison;
        fromSource.publishedKey = key;
        fromSource.publishedSha256 = source.published.versions->publishedSha256;
        try {
            return Delivered{.source = &source,
                             .sha256 = downloadChecked(profile, paths, fromSource, pending, source, base, env)};
        } catch (const Error& e) {
            pending.reset();
            if (sources.size() == 1 || env.client.Aborted() || source.client->Aborted())
                throw;
            source.published.failure = e.text();
            diagnostics::write(QStringLiteral("fontes"),
                               QStringLiteral("%1 não entregou o atualizador").arg(source.published.source));
        }
    }
    throw Error(noSourceText(QStringLiteral("Nenhuma fonte entregou o atualizador:"), sources));
}

// What the record held before the run wrote it, read while the disk takes the new updater;
// a failure to read it is raised by the record step, in its place.
struct PreviousRecord {
    std::vector<VersionRow> rows;
    std::exception_ptr failure;
};

PreviousRecord readPrevious(const RunProfile& profile, RunEnvironment& env) {
    PreviousRecord previous;
    if (profile.record == RecordForm::None || !env.recorder)
        return previous;
    try {
        previous.rows = env.recorder->ReadRecord();
    } catch (...) {
        previous.failure = std::current_exception();
    }
    return previous;
}

// Writes the published key in the run's form. Returns what the record held before, to be
// put back when the updater does not start; std::nullopt for a run that records nothing.
std::optional<std::vector<VersionRow>> record(const RunProfile& profile, const QString& publishedKey,
                                              PreviousRecord previous, RunEnvironment& env) {
    if (profile.record == RecordForm::None)
        return std::nullopt;
    if (!env.recorder)
        throw Error(QStringLiteral("O banco de dados de atualização não está conectado."));
    if (previous.failure)
        std::rethrow_exception(previous.failure);
    env.recorder->RecordVersion(publishedKey, profile.record == RecordForm::WithCode);
    diagnostics::write(QStringLiteral("registrar"), QStringLiteral("versão %1 registrada").arg(publishedKey));
    return std::move(previous.rows);
}

// Throws Error when the updater in place is no longer the file whose SHA-256 `checked` the
// checks accepted (another program changed it since, or put another in its place).
void requireUnchanged(const RunPaths& paths, const QString& checked) {
    const QString now = sha256OfFile(platform::localPath(paths.localUpdater));
    if (now.compare(checked, Qt::CaseInsensitive) == 0)
        return;
    diagnostics::write(QStringLiteral("iniciar"),
                       QStringLiteral("SHA-256 de \"%1\": %2, verificado %3").arg(paths.localUpdater, now, checked));
    throw Error(QStringLiteral("O atualizador \"%1\" foi alterado depois de verificado (o SHA-256 dele não é mais o "
                               "do arquivo baixado): por segurança ele não foi iniciado.")
                    .arg(paths.localUpdater));
}

// Starts the updater, once it is checked to be still the file the checks accepted (its
// SHA-256 `checked`). When it does not start, the record written for it is put back and the
// error says so; the window stays open.
void launch(const RunProfile& profile, const RunPaths& paths, const QString& checked,
            const std::optional<std::vector<VersionRow>>& previous, RunEnvironment& env) {
    try {
        requireUnchanged(paths, checked);
        if (profile.launch == LaunchForm::FullPath) {
            diagnostics::write(QStringLiteral("iniciar"), QStringLiteral("\"%1\"").arg(paths.localUpdater));
            env.launcher.shellOpen(paths.localUpdater, QString());
        } else {
            diagnostics::write(
                QStringLiteral("iniciar"),
                QStringLiteral("\"%1\" na pasta \"%2\"").arg(updaterFileName(paths), QString::fromUtf8(kUtils)));
            env.launcher.shellOpen(updaterFileName(paths), QString::fromUtf8(kUtils));
        }
    } catch (const Error& e) {
        diagnostics::write(QStringLiteral("iniciar"), QStringLiteral("não iniciado: ") + e.text());
        if (!previous)
            throw;
        QString undo = QStringLiteral("A versão registrada antes foi restabelecida.");
        try {
            env.recorder->RestoreRecord(*previous);
        } catch (const Error& restore) {
            undo = QStringLiteral("Não foi possível restabelecer a versão registrada antes: ") + restore.text();
        }
        diagnostics::write(QStringLiteral("registrar"), undo);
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

namespace {

// What the first steps of a run leave: the new updater's file, arrived whole and past every
// check (none when nothing was to be downloaded), and the release it is.
struct Fetched {
    std::optional<PendingDownload> pending;
    QString publishedKey;
    QString checkedSha256; // of the updater that passed the checks
    VersionComparison versions;
};

// The steps the button and the schedule share, within the closing steps: every source's version
// file (the FTP server's into `localCopy`), the choice of release, then the download and every
// check of it when `decide` gives the comparison to download by (std::nullopt: nothing is).
// `keepCopy`: the site's local copy of the version file is written from the release taken (the
// button's run); the schedule leaves it alone.
void fetchChecked(const RunProfile& profile, const RunPaths& paths, const QString& localCopy, bool keepCopy,
                  const std::function<std::optional<Comparison>(const VersionComparison&)>& decide, RunEnvironment& env,
                  Fetched& out) {
    withClosingSteps(env, [&] {
        std::vector<Source> sources = sourcesOf(env.mirrors, env.client, QString::fromUtf8(profile.downloadLabel));
        std::optional<QTemporaryDir> copies;
        if (!env.mirrors.empty()) {
            copies.emplace();
            if (!copies->isValid())
                throw IoError(
                    QStringLiteral("Não foi possível criar uma pasta temporária: %1").arg(copies->errorString()));
        }
        const Source& chosen =
            gatherRunVersions(profile, paths, sources, copies ? copies->path() : QString(), localCopy, env);
        out.versions = *chosen.published.versions;
        const std::optional<Comparison> comparison = decide(out.versions);
        if (!comparison || !comparison->download) {
            if (keepCopy)
                keepVersionCopy(paths, chosen); // nothing newer: the copy of what was compared
            return;
        }
        const Delivered delivered = downloadFromSources(profile, paths, *comparison, sources, out.pending, env);
        if (keepCopy)
            keepVersionCopy(paths, *delivered.source);
        out.versions = *delivered.source->published.versions;
        out.publishedKey = out.versions.publishedKey();
        out.checkedSha256 = delivered.sha256;
    });
}

} // namespace

RunOutcome runUpdate(const RunProfile& profile, RunEnvironment& env) {
    diagnostics::tryAgain(); // a log that failed in an earlier run
    const RunLock oneAtATime;
    if (!openRun(profile, env))
        return RunOutcome::Declined;
    // The kept copy may be a second name of the updater in place (see
    // GuardaAtualizadorAnterior); whatever way the run ends, it is not left tied to an
    // updater that stays.
    const auto separateKept = [&] {
        separateKeptCopy(QString::fromUtf8(profile.rollbackFolder), profile.rollbackByMajor, env.installedMajor);
    };
    const auto separateOnTheWayOut = qScopeGuard(separateKept);
    env.systemNames = config::readSystemNames(); // program-wide, re-read by every run
    const RunPaths paths = choosePaths(profile, env.systemNames, env.installedMajor);
    Fetched fetched; // past the closing steps: arrived whole, every check passed
    // The button is a person asking: the newest release, whatever its rollout.
    fetchChecked(
        profile, paths, platform::localPath(paths.localVersion), true,
        [&](const VersionComparison& versions) { return std::optional<Comparison>(compare(versions, env)); }, env,
        fetched);
    std::optional<PendingDownload>& pending = fetched.pending;
    if (!pending) {
        diagnostics::write(QStringLiteral("execução"), QStringLiteral("fim: nada baixado"));
        return RunOutcome::NotDownloaded;
    }
    // The disk takes the last megabytes of the new updater meanwhile (the closing steps, this
    // read): the replace waits only for what is left of that.
    PreviousRecord before = readPrevious(profile, env);
    pending->commit([&] {
        env.pump.processMessages();
        return !env.client.Aborted();
    });
    diagnostics::write(QStringLiteral("substituir"),
                       QStringLiteral("atualizador \"%1\" substituído").arg(paths.localUpdater));
    const std::optional<std::vector<VersionRow>> previous =
        record(profile, fetched.publishedKey, std::move(before), env);
    launch(profile, paths, fetched.checkedSha256, previous, env);
    separateKept(); // the program may end here and now
    diagnostics::write(QStringLiteral("execução"), QStringLiteral("fim: atualizador iniciado, o programa termina"));
    end(profile, env);
    return RunOutcome::Launched;
}

QString siteIdentifier() {
    const QString path = platform::localPath(QString::fromLatin1(kSiteIdFile));
    const auto valid = [](const QByteArray& text) {
        return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    };
    QFile held;
    QString reason;
    if (platform::openOwnFile(path, held, &reason) && held.seek(0)) {
        const QByteArray text = held.read(64).trimmed();
        if (valid(text))
            return QString::fromLatin1(text);
    }
    held.close();
    // Made whole under a new name and put in place in one step: never half an identifier, and a
    // link at its name is replaced, never written through.
    QByteArray random(16, '\0');
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QByteArray text = random.toHex();
    QFile file;
    const QString fresh = platform::createNewFile(path + QStringLiteral(".novo-"), file, &reason);
    const bool written = !fresh.isEmpty() && file.write(text + "\r\n") == text.size() + 2 && file.flush();
    file.close();
    if (!written || !platform::replaceFile(fresh, path, &reason)) {
        if (!fresh.isEmpty())
            QFile::remove(fresh);
        throw IoError(QStringLiteral("Não foi possível criar o identificador desta instalação \"%1\": %2")
                          .arg(QString::fromLatin1(kSiteIdFile), reason));
    }
    diagnostics::write(QStringLiteral("liberação"), QStringLiteral("identificador desta instalação criado"));
    return QString::fromLatin1(text);
}

int rolloutBucket(const QString& siteId, const QString& versionKey) {
    Sha256 digest;
    const QByteArray text = (siteId + QLatin1Char('\n') + versionKey).toUtf8();
    digest.add(text.constData(), text.size());
    const QByteArray bytes = QByteArray::fromHex(digest.hex().left(8).toLatin1());
    quint32 value = 0;
    for (const char byte : bytes)
        value = (value << 8) | static_cast<unsigned char>(byte);
    return static_cast<int>(value % 100);
}

AheadResult downloadAhead(const RunProfile& profile, RunEnvironment& env, const QString& siteId) {
    diagnostics::tryAgain();
    const RunLock oneAtATime;
    diagnostics::write(QStringLiteral("execução"),
                       QStringLiteral("início do download agendado \"%1\" (cliente %2)")
                           .arg(QLatin1String(profile.name), QLatin1String(profile.client)));
    env.systemNames = config::readSystemNames();
    const RunPaths paths = choosePaths(profile, env.systemNames, env.installedMajor);
    // The version file goes to a copy of its own: the site's local copy is the button's.
    QTemporaryDir copies;
    if (!copies.isValid())
        throw IoError(QStringLiteral("Não foi possível criar uma pasta temporária: %1").arg(copies.errorString()));
    AheadResult result;
    Fetched fetched;
    fetchChecked(
        profile, paths, copies.filePath(QStringLiteral("versao-publicada.ini")), false,
        [&](const VersionComparison& versions) -> std::optional<Comparison> {
            result.installedText = versions.installedText;
            result.publishedText = versions.publishedText;
            result.rollout = versions.rollout;
            result.bucket = rolloutBucket(siteId, versions.publishedKey());
            if (!versions.newerPublished())
                return std::nullopt;
            if (!insideRollout(result.bucket, result.rollout)) {
                result.kind = AheadResult::Kind::HeldBack;
                diagnostics::write(QStringLiteral("liberação"),
                                   QStringLiteral("versão \"%1\" liberada para %2% das instalações; esta está na "
                                                  "faixa %3: nada baixado")
                                       .arg(versions.publishedText)
                                       .arg(versions.rollout)
                                       .arg(result.bucket));
                return std::nullopt;
            }
            return Comparison{
                .publishedKey = versions.publishedKey(), .publishedSha256 = versions.publishedSha256, .download = true};
        },
        env, fetched);
    if (!fetched.pending) {
        diagnostics::write(QStringLiteral("execução"), QStringLiteral("fim do download agendado: nada baixado"));
        return result;
    }
    // Whole and checked, it stays where the next run looks for a part of this very release.
    fetched.pending->writer().makeDurable([] { return true; });
    fetched.pending->keepForResume();
    result.kind = AheadResult::Kind::Downloaded;
    result.publishedText = fetched.versions.publishedText; // the release a source delivered
    result.path = fetched.pending->path();
    result.size = QFileInfo(result.path).size();
    result.sha256 = fetched.checkedSha256;
    diagnostics::write(QStringLiteral("execução"),
                       QStringLiteral("fim do download agendado: versão \"%1\" baixada e verificada em \"%2\"; o "
                                      "atualizador não foi substituído")
                           .arg(result.publishedText, result.path));
    return result;
}

} // namespace atualizar::update
