#include "update/UpdateRun.h"

#include "core/Error.h"
#include "core/Log.h"
#include "core/Waiting.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"
#include "update/PendingDownload.h"
#include "update/Rollback.h"
#include "update/RunLock.h"
#include "update/Sha256.h"
#include "update/UpdaterDownload.h"
#include "update/VersionText.h"
#include "update/sources/SourceSet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace atualizar::update {

// The steps of a run, in the order runUpdate takes them.
namespace {

constexpr const char* kUtils = "c:\\qvtutils";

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
        env.sources.serverClient().Disconnect();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    env.sources.closeMirrors();
    env.status.setText(QStringLiteral("..."));
    env.gauge.setMaximum(0);
    if (failure)
        std::rethrow_exception(failure);
}

void reconnect(FtpClient& client) {
    if (client.Connected())
        client.Disconnect();
    client.Connect();
}

void connect(const RunProfile& profile, RunEnvironment& env) {
    FtpClient& client = env.sources.serverClient();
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
                        .arg(env.secondClient->componentName(), client.componentName()));
    std::atomic<bool> oneFailed{false};
    std::exception_ptr firstFailure; // written by the one that set oneFailed
    const auto failed = [&](FtpClient* other) {
        if (oneFailed.exchange(true))
            return;
        firstFailure = std::current_exception();
        if (other)
            other->Interrupt();
    };
    std::future<void> second;
    if (env.secondClient)
        second = std::async(std::launch::async, [&, secondClient = env.secondClient] {
            try {
                reconnect(*secondClient);
            } catch (...) {
                failed(&client);
            }
        });
    try {
        reconnect(client);
    } catch (...) {
        failed(env.secondClient);
    }
    if (second.valid()) {
        waitPumping(second, &env.pump);
        env.secondClient->ClearInterrupt();
    }
    client.ClearInterrupt();
    if (firstFailure)
        std::rethrow_exception(firstFailure);
    diagnostics::write(QStringLiteral("conectar"), QStringLiteral("conectado em %1 ms").arg(clock.elapsed()));
    env.status.setText(QStringLiteral("Conectado ao Servidor") + tag);
    env.listBox.clear();
}

// The version files of the run's sources, fetched at once. Without mirrors the FTP server's
// goes straight into `localCopy` (the run's local copy, as it always did; a copy of the
// schedule's own); with mirrors every one goes into `folder`, and the local copy is written
// later from the release the run takes (see keepVersionCopy). Returns the source with the
// highest published version (the first in order among equals). Raises, when no source
// answered, the FTP server's error if it is the only source, else one message listing every
// source.
SourceSet::Entry& gatherRunVersions(const RunProfile& profile, const RunPaths& paths, const QString& folder,
                                    const QString& localCopy, RunEnvironment& env) {
    SourceSet& sources = env.sources;
    SourceSet::Entry& ftp = sources.server();
    ftp.versionCopy = folder.isEmpty() ? QString() : QStringLiteral("%1/versao-ftp.ini").arg(folder);
    sources.gather(
        paths, folder,
        [&] {
            connect(profile, env);
            return fetchVersions(paths, *ftp.source, ftp.versionCopy.isEmpty() ? localCopy : ftp.versionCopy);
        },
        &env.pump);
    SourceSet::Entry* chosen = sources.highest();
    if (!chosen)
        throw Error(sources.noSourceText(QStringLiteral("Nenhuma fonte de atualização respondeu:")));
    if (sources.hasMirrors())
        diagnostics::write(QStringLiteral("fontes"),
                           QStringLiteral("versão mais alta em %1").arg(chosen->published.source));
    return *chosen;
}

// The local copy of the version file from the release the run took (`from`): a release that
// no source delivered never reaches it. Nothing to do for a run without mirrors, whose FTP
// server wrote it.
void keepVersionCopy(const RunPaths& paths, const SourceSet::Entry& from) {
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

// Downloads and checks the updater from the first source that published `chosen`'s version,
// then from the next such source when one fails, until one serves it whole and checked; when
// every source of that version failed, from the sources of the next version still newer than
// the installed one, and so on: a source that announces a release it cannot deliver never
// holds the site back. Returns the source that delivered it and the SHA-256 of the updater that
// passed the checks. Raises the only source's own error, or, when several failed, one message
// listing every source.
struct Delivered {
    const SourceSet::Entry* source = nullptr;
    QString sha256;
};
Delivered downloadFromSources(const RunProfile& profile, const RunPaths& paths, const Comparison& comparison,
                              std::optional<PendingDownload>& pending, RunEnvironment& env) {
    PatchBase base(paths.localUpdater);
    const std::vector<SourceSet::Entry*> candidates =
        env.sources.deliveryOrder(comparison.publishedKey, comparison.newer);
    for (size_t i = 0; i < candidates.size(); ++i) {
        SourceSet::Entry& source = *candidates[i];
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
        const UpdaterJob job{
            .profile = profile, .paths = paths, .comparison = fromSource, .source = source, .env = env};
        try {
            return Delivered{.source = &source, .sha256 = downloadChecked(job, pending, base)};
        } catch (const Error& e) {
            pending.reset();
            if (!env.sources.hasMirrors() || env.sources.serverClient().Aborted() || source.source->aborted())
                throw;
            source.published.failure = e.text();
            diagnostics::write(QStringLiteral("fontes"),
                               QStringLiteral("%1 não entregou o atualizador").arg(source.published.source));
        }
    }
    throw Error(env.sources.noSourceText(QStringLiteral("Nenhuma fonte entregou o atualizador:")));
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
        std::optional<QTemporaryDir> copies;
        if (env.sources.hasMirrors()) {
            copies.emplace();
            if (!copies->isValid())
                throw IoError(
                    QStringLiteral("Não foi possível criar uma pasta temporária: %1").arg(copies->errorString()));
        }
        const SourceSet::Entry& chosen =
            gatherRunVersions(profile, paths, copies ? copies->path() : QString(), localCopy, env);
        out.versions = *chosen.published.versions;
        if (env.programRelease)
            env.programRelease(env);
        const std::optional<Comparison> comparison = decide(out.versions);
        if (!comparison || !comparison->download) {
            if (keepCopy)
                keepVersionCopy(paths, chosen); // nothing newer: the copy of what was compared
            return;
        }
        const Delivered delivered = downloadFromSources(profile, paths, *comparison, out.pending, env);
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
        return !env.sources.serverClient().Aborted();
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
