#include "Commands.h"

#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/StandardOutput.h"
#include "update/UpdateRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <cstring>

namespace atualizar::cli {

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
    if (!profile)
        return kExitBadArguments;

    // The check leaves its trace in the program's log, like a run does.
    diagnostics::LogFile log(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
    diagnostics::install(&log);
    diagnostics::write(QStringLiteral("verificar"),
                       QStringLiteral("atualizar-cli verificar %1").arg(QLatin1String(profile->name)));
    int status = kExitFailed;
    try {
        const std::vector<update::SourceVersion> sources = update::checkPublished(*profile);
        const update::SourceVersion* best = update::highestPublished(sources);
        if (!best) {
            QString text = QStringLiteral("nenhuma fonte respondeu:");
            for (const update::SourceVersion& source : sources)
                text += QStringLiteral("\n- %1: %2").arg(source.source, source.failure);
            throw Error(text);
        }
        const update::VersionComparison& versions = *best->versions;
        // With mirrors, what each source published, or why it failed.
        const bool several = sources.size() > 1;
        if (json) {
            QJsonObject object{{QStringLiteral("instalada"), versions.installedText},
                               {QStringLiteral("publicada"), versions.publishedText}};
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
            platform::printText(stdout, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        } else {
            platform::printText(stdout, "instalada %s\npublicada %s\n", versions.installedText.toUtf8().constData(),
                                versions.publishedText.toUtf8().constData());
            for (const update::SourceVersion& source : several ? sources : std::vector<update::SourceVersion>{}) {
                const QString line =
                    source.versions
                        ? QStringLiteral("fonte %1: publicada %2").arg(source.source, source.versions->publishedText)
                        : QStringLiteral("fonte %1: falhou: %2").arg(source.source, source.failure);
                platform::printText(stdout, "%s\n", line.toUtf8().constData());
            }
        }
        if (std::fflush(stdout) == 0)
            status = versions.newerPublished() ? kExitNewerPublished : kExitOk;
    } catch (const Error& e) {
        platform::printText(stderr, "atualizar-cli verificar: %s\n", e.text().toUtf8().constData());
    } catch (const std::exception& e) {
        platform::printText(stderr, "atualizar-cli verificar: %s\n", e.what());
    }
    diagnostics::install(nullptr);
    return status;
}

} // namespace atualizar::cli
