#include "Commands.h"

#include "config/Deployment.h"
#include "config/SystemNames.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/LogFile.h"
#include "platform/StandardOutput.h"
#include "selfupdate/RunAdapter.h"
#include "selfupdate/SelfUpdate.h"
#include "update/UpdateRun.h"
#include "update/sources/FtpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <cstring>

namespace atualizar::cli {

namespace {

void printError(const QString& text) {
    platform::printText(stderr, "atualizar-cli verificar: %s\n", text.toUtf8().constData());
}

// A run name that is none of the runs: said with the names there are (main then prints the usage).
void sayUnknownRun(const char* run) {
    QStringList names;
    for (const update::RunId id : {update::RunId::Production, update::RunId::TestServer, update::RunId::LW,
                                   update::RunId::CB, update::RunId::Servidor1, update::RunId::Servidor2})
        names.append(QLatin1String(update::runProfile(id).name));
    printError(QStringLiteral("atualização desconhecida \"%1\"; as atualizações são: %2")
                   .arg(QString::fromLocal8Bit(run), names.join(QStringLiteral(", "))));
}

// The FTP clients the run logs in with, in its order.
QStringList loginsOf(const update::RunProfile& profile) {
    QStringList clients{QString::fromLatin1(profile.client)};
    if (profile.secondClient)
        clients.append(QString::fromLatin1(profile.secondClient));
    return clients;
}

// A folder the run writes into: it must be there, and take a file. The probe file goes at once.
std::optional<QString> folderProblem(const QString& windowsFolder, const QString& what) {
    const QString local = platform::localPath(windowsFolder);
    if (!QFileInfo(local).isDir())
        return QStringLiteral("a pasta \"%1\" não existe: %2").arg(windowsFolder, what);
    QTemporaryFile probe(QDir(local).filePath(QStringLiteral("verificar-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("a pasta \"%1\" não permite gravar: %2").arg(windowsFolder, what);
    return std::nullopt;
}

QString parentOf(const QString& windowsPath) {
    return windowsPath.left(std::max<qsizetype>(windowsPath.lastIndexOf(QLatin1Char('\\')), 0));
}

// What the run needs of this machine and of the deployment file before it connects: the
// file's settings for its logins and mirrors, the ERP executable it reads the installed
// version from, the folder of the version file's local copy, the utilities folder it
// downloads into and the parent of its rollback folder (made there, one level only).
QStringList siteProblems(const update::RunProfile& profile) {
    QStringList problems = config::deploymentProblems(QLatin1String(profile.name), loginsOf(profile));
    const auto add = [&](const std::optional<QString>& problem) {
        if (problem && !problems.contains(*problem))
            problems.append(*problem);
    };
    const std::optional<update::RunPaths> paths =
        update::resolvePaths(profile, update::readInstalledMajor(), config::readSystemNames().folderName);
    if (paths) {
        if (!QFileInfo(platform::localPath(paths->installedExe)).isFile())
            add(QStringLiteral("o executável do ERP \"%1\" não existe: a versão instalada é lida dele")
                    .arg(paths->installedExe));
        const QString versionFolder = parentOf(paths->localVersion);
        if (!QFileInfo(platform::localPath(versionFolder)).isDir())
            add(QStringLiteral("a pasta \"%1\" não existe: a atualização grava nela a cópia do arquivo de versão")
                    .arg(versionFolder));
    }
    // The rollback folder lies in the utilities folder: one folder, said once.
    const QString rollbackParent = parentOf(QString::fromUtf8(profile.rollbackFolder));
    const QString utils = paths ? parentOf(paths->localUpdater) : rollbackParent;
    if (utils.compare(rollbackParent, Qt::CaseInsensitive) == 0) {
        add(folderProblem(utils, QStringLiteral("a atualização baixa nela o atualizador e guarda nela a cópia do "
                                                "anterior (o instalador do programa a cria)")));
    } else {
        add(folderProblem(utils, QStringLiteral("a atualização baixa nela o atualizador")));
        add(folderProblem(rollbackParent, QStringLiteral("a atualização guarda nela a cópia do atualizador anterior")));
    }
    return problems;
}

// The logins the run makes besides the one the version file came through (the production
// run's second connection): the button fails when any of them does.
void checkOtherLogins(const update::RunProfile& profile) {
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();
    for (const QString& component : loginsOf(profile).mid(1)) {
        const std::unique_ptr<update::FtpClient> client = update::makeFtpClient(component, deployment, nullptr);
        client->Connect();
        client->Disconnect();
    }
}

} // namespace

int verificar(int count, char** args) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(args[i], "--completo") == 0)
            return verificarCompleto(count, args);
    }
    bool json = false;
    const char* run = nullptr;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(args[i], "--json") == 0)
            json = true;
        else if (!run)
            run = args[i];
        else
            return kExitBadArguments;
    }
    const update::RunProfile* profile = update::runProfileNamed(QString::fromLocal8Bit(run ? run : "producao"));
    if (!profile) {
        sayUnknownRun(run);
        return kExitBadArguments;
    }

    // The check leaves its trace in the program's log, like a run does.
    diagnostics::LogFile log(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
    diagnostics::install(&log);
    diagnostics::write(QStringLiteral("verificar"),
                       QStringLiteral("atualizar-cli verificar %1").arg(QLatin1String(profile->name)));
    int status = kExitFailed;
    try {
        if (const QStringList problems = siteProblems(*profile); !problems.isEmpty()) {
            for (const QString& problem : problems) {
                diagnostics::write(QStringLiteral("verificar"), problem);
                printError(problem);
            }
            diagnostics::install(nullptr);
            return kExitFailed;
        }
        const std::vector<update::SourceVersion> sources = update::checkPublished(*profile);
        const update::SourceVersion* best = update::highestPublished(sources);
        if (!best) {
            QString text = QStringLiteral("nenhuma fonte respondeu:");
            for (const update::SourceVersion& source : sources)
                text += QStringLiteral("\n- %1: %2").arg(source.source, source.failure);
            throw Error(text);
        }
        checkOtherLogins(*profile);
        const update::VersionComparison& versions = *best->versions;
        // The program's own release, from the production run's sources.
        std::optional<selfupdate::ProgramRelease> program;
        const bool production = profile->id == update::RunId::Production;
        if (production)
            program = selfupdate::publishedRelease();
        const bool keys = !config::DeploymentSettings::load().signatureKeys.trimmed().isEmpty();
        // With mirrors, what each source published, or why it failed.
        const bool several = sources.size() > 1;
        // A release for part of the sites: its share, and whether this site's scheduled download takes it.
        const bool staged = versions.rollout < 100;
        const int bucket = staged ? update::rolloutBucket(update::siteIdentifier(), versions.publishedKey()) : 0;
        const bool inside = update::insideRollout(bucket, versions.rollout);
        if (json) {
            QJsonObject object{{QStringLiteral("instalada"), versions.installedText},
                               {QStringLiteral("publicada"), versions.publishedText}};
            if (staged) {
                object.insert(QStringLiteral("liberacao"), versions.rollout);
                object.insert(QStringLiteral("faixa"), bucket);
                object.insert(QStringLiteral("dentro"), inside);
            }
            if (several) {
                QJsonArray each;
                for (const update::SourceVersion& source : sources) {
                    QJsonObject entry{{QStringLiteral("fonte"), source.source}};
                    if (source.versions)
                        entry.insert(QStringLiteral("publicada"), source.versions->publishedText);
                    else
                        entry.insert(QStringLiteral("erro"), source.failure);
                    each.append(entry);
                }
                object.insert(QStringLiteral("fontes"), each);
            }
            if (production)
                object.insert(QStringLiteral("programa"),
                              QJsonObject{{QStringLiteral("instalado"), selfupdate::installedVersion()},
                                          {QStringLiteral("publicado"), program ? program->version : QString()},
                                          {QStringLiteral("texto"), selfupdate::reportLine(program, keys)}});
            platform::printText(stdout, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        } else {
            platform::printText(stdout, "instalada %s\npublicada %s\n", versions.installedText.toUtf8().constData(),
                                versions.publishedText.toUtf8().constData());
            if (staged)
                platform::printText(stdout, "liberacao %d: esta instalação (faixa %d) está %s\n", versions.rollout,
                                    bucket, inside ? "dentro" : "fora");
            for (const update::SourceVersion& source : several ? sources : std::vector<update::SourceVersion>{}) {
                const QString line =
                    source.versions
                        ? QStringLiteral("fonte %1: publicada %2").arg(source.source, source.versions->publishedText)
                        : QStringLiteral("fonte %1: falhou: %2").arg(source.source, source.failure);
                platform::printText(stdout, "%s\n", line.toUtf8().constData());
            }
            if (production)
                platform::printText(stdout, "%s\n", selfupdate::reportLine(program, keys).toUtf8().constData());
        }
        if (std::fflush(stdout) == 0)
            status = versions.newerPublished() ? kExitNewerPublished : kExitOk;
    } catch (const Error& e) {
        printError(e.text());
    } catch (const std::exception& e) {
        platform::printText(stderr, "atualizar-cli verificar: %s\n", e.what());
    }
    diagnostics::install(nullptr);
    return status;
}

} // namespace atualizar::cli
