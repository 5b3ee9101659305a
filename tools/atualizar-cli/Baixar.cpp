/*
 * Runs the unattended download: the arguments choose a run profile and a longest wait, and
 * update::downloadAhead does the transfer with an environment assembled here. That environment is
 * the usual one for a run, except that its screen, dialogs, launcher and program end are filled by
 * objects that show nothing and start nothing. Order matters: the log is installed before anything
 * is reported to it, a pending return to the previous program version ends the command early, and
 * settings are loaded only after the random wait. The outcome is then printed as text or JSON and
 * turned into the exit status.
 */
#include "Commands.h"

#include "config/Deployment.h"
#include "config/SystemNames.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/Ports.h"
#include "platform/DriveC.h"
#include "platform/LogFile.h"
#include "platform/StandardOutput.h"
#include "selfupdate/RunAdapter.h"
#include "selfupdate/SelfUpdate.h"
#include "update/Gauge.h"
#include "update/ProcessLauncher.h"
#include "update/TransferProgress.h"
#include "update/UpdateRun.h"
#include "update/sources/FtpClient.h"
#include "update/sources/SourceSet.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace atualizar::cli {

namespace {

void printError(const QString& text) {
    platform::printText(stderr, "atualizar-cli baixar: %s\n", text.toUtf8().constData());
}

// Nobody watches a scheduled download: the status goes nowhere, nothing is asked (a question
// is answered No), nothing is started or ended.
class Unwatched final : public IStatusLabel, public IMessagePump, public IDialogs, public IProgramEnd {
public:
    // Kept only so that text() gives back the last status set; nothing displays it.
    void setText(const QString& text) override { m_text = text; }
    QString text() const override { return m_text; }
    void processMessages() override {}
    void showMessage(const QString&) override {}
    bool confirm(const QString&) override { return false; }
    // No value at all, which a caller can tell apart from an empty text.
    std::optional<QString> input(const QString&, const QString&, const QString&) override { return std::nullopt; }
    void showError(const QString&) override {}
    void immediate() override {}
    void ordinaryExit() override {}
    void terminateApplication() override {}

private:
    QString m_text;
};

// The starts are refused: only whether a Windows program could start is asked of it.
class NoStarts final : public ILauncher {
public:
    explicit NoStarts(QString wine) : m_probe(std::move(wine)) {}
    // Throwing, rather than ignoring the request, makes an unexpected start visible: an Error that
    // reaches baixar is logged and ends in kExitFailed.
    void shellOpen(const QString& file, const QString&) override {
        throw Error(QStringLiteral("baixar não inicia \"%1\"").arg(file));
    }
    void winExec(const QString& commandLine) override {
        throw Error(QStringLiteral("baixar não inicia \"%1\"").arg(commandLine));
    }
    // The one question passed on to a real launcher, built with the deployment's wine setting, so
    // the answer is the one that launcher gives for this machine.
    bool startsWindowsPrograms() const override { return m_probe.startsWindowsPrograms(); }

private:
    update::ProcessLauncher m_probe;
};

// Waits a random moment of up to `minutes` minutes, so that sites started by one schedule do not
// reach the mirror at once.
void waitRandomly(int minutes) {
    if (minutes <= 0)
        return;
    // bounded() excludes its upper limit, so the + 1 lets the full wait occur: 2 minutes gives 0
    // to 120000 ms. The product is computed as int; the caller's limit of 1440 minutes keeps it at
    // 86400001, well inside the range.
    const qint64 ms = static_cast<qint64>(QRandomGenerator::system()->bounded(minutes * 60 * 1000 + 1));
    // Whole seconds, rounded down: a wait of 1500 ms is logged as 1 s.
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("espera aleatória de %1 s").arg(ms / 1000));
    QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

int baixar(int count, char** args) {
    bool json = false;
    int waitMinutes = 0;
    // Stays null until a run is named, which both selects the default "producao" and lets the loop
    // refuse a second name.
    const char* run = nullptr;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(args[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(args[i], "--espera-aleatoria") == 0) {
            bool number = false;
            // The ++i consumes the value so the loop does not take it for a run name. When the
            // option is last, nothing is converted, number stays false and the check below refuses
            // it.
            waitMinutes = i + 1 < count ? QString::fromLocal8Bit(args[++i]).toInt(&number) : -1;
            // Accepts 0 (no wait) up to one day; text that is not a number fails through number,
            // since toInt alone would give 0.
            if (!number || waitMinutes < 0 || waitMinutes > 24 * 60)
                return kExitBadArguments;
        } else if (!run && args[i][0] != '-') {
            run = args[i];
        } else {
            return kExitBadArguments;
        }
    }
    const update::RunProfile* profile = update::runProfileNamed(QString::fromLocal8Bit(run ? run : "producao"));
    if (!profile) {
        printError(QStringLiteral("atualização desconhecida \"%1\"").arg(QString::fromLocal8Bit(run)));
        return kExitBadArguments;
    }

    // Created after the arguments are checked, so a mistyped command leaves no entry. It is a
    // local object that the diagnostics functions point to, so each way out below uninstalls it
    // before returning.
    diagnostics::LogFile log(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
    diagnostics::install(&log);
    diagnostics::write(QStringLiteral("baixar"),
                       QStringLiteral("atualizar-cli baixar %1").arg(QLatin1String(profile->name)));
    // A version of the program that installed itself and never started puts the previous one
    // back first; that installer waits for this program to end, so nothing else is done now.
    if (selfupdate::putPreviousBackWhenDue()) {
        printError(QStringLiteral("a versão %1 do programa não iniciou: o instalador da versão anterior foi iniciado "
                                  "(veja o log)")
                       .arg(selfupdate::installedVersion()));
        diagnostics::install(nullptr);
        return kExitOk;
    }
    // Failure is assumed until the output has been flushed, so both handlers can leave status
    // alone.
    int status = kExitFailed;
    try {
        waitRandomly(waitMinutes);
        const config::DeploymentSettings deployment = config::DeploymentSettings::load();
        config::requireUsableDeployment(QLatin1String(profile->name), {QString::fromLatin1(profile->client)});
        // Declared before sources, which is built on a reference to it, so it is destroyed after
        // sources.
        const std::unique_ptr<update::FtpClient> client =
            update::makeFtpClient(QString::fromLatin1(profile->client), deployment, nullptr);
        update::SourceSet sources = update::makeSourceSet(*profile, deployment, *client);
        const std::vector<update::minisign::PublicKey> keys =
            update::minisign::parsePublicKeys(deployment.signatureKeys);
        // This one object fills four roles in env: status, pump, dialogs and programEnd.
        Unwatched nobody;
        NoStarts launcher(deployment.wine);
        update::Gauge gauge;
        QStringList listBox;
        update::TamanhoTotal tamanhoTotal;
        config::SystemNames systemNames;
        // The production run's second connection is the button's: a download needs only the first.
        update::RunEnvironment env{.status = nobody,
                                   .gauge = gauge,
                                   .pump = nobody,
                                   .dialogs = nobody,
                                   .listBox = listBox,
                                   .sources = sources,
                                   .launcher = launcher,
                                   .programEnd = nobody,
                                   .tamanhoTotal = tamanhoTotal,
                                   .systemNames = systemNames,
                                   .installedMajor = update::readInstalledMajor(),
                                   .signatureKeys = keys,
                                   .largestDownload = deployment.largestDownload};
        // Only the production run gets this hook; for other profiles programRelease keeps its
        // default.
        if (profile->id == update::RunId::Production)
            env.programRelease = selfupdate::fetchWithRun;
        const update::AheadResult got = update::downloadAhead(*profile, env, update::siteIdentifier());
        using Kind = update::AheadResult::Kind;
        const bool inside = update::insideRollout(got.bucket, got.rollout);
        // Being held back is not an error: the reason goes to standard error, leaving standard
        // output parseable, and the report below is still printed with kExitOk.
        if (got.kind == Kind::HeldBack) {
            // The sign after %2 is literal: a rollout of 25 reads "25%".
            const QString why = QStringLiteral("a versão %1 está liberada para %2% das instalações e esta não está "
                                               "entre elas (faixa %3): nada baixado")
                                    .arg(got.publishedText)
                                    .arg(got.rollout)
                                    .arg(got.bucket);
            printError(why);
        }
        if (json) {
            QJsonObject object{{QStringLiteral("instalada"), got.installedText},
                               {QStringLiteral("publicada"), got.publishedText},
                               {QStringLiteral("liberacao"), got.rollout},
                               {QStringLiteral("faixa"), got.bucket},
                               {QStringLiteral("dentro"), inside},
                               {QStringLiteral("baixada"), got.kind == Kind::Downloaded}};
            // These three keys exist only after a download, so a reader should test "baixada"
            // first.
            if (got.kind == Kind::Downloaded) {
                object.insert(QStringLiteral("arquivo"), got.path);
                object.insert(QStringLiteral("tamanho"), got.size);
                object.insert(QStringLiteral("sha256"), got.sha256);
            }
            platform::printText(stdout, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        } else {
            platform::printText(stdout, "instalada %s\npublicada %s\n", got.installedText.toUtf8().constData(),
                                got.publishedText.toUtf8().constData());
            if (got.kind == Kind::Downloaded)
                platform::printText(stdout, "baixada %s %lld %s\n", got.path.toUtf8().constData(),
                                    static_cast<long long>(got.size), got.sha256.toUtf8().constData());
        }
        // Output is buffered, so a full disk or closed pipe may show only here. The status then
        // stays kExitFailed even if the download succeeded, because the caller did not receive the
        // result.
        if (std::fflush(stdout) == 0)
            status = got.kind == Kind::Downloaded ? kExitNewerPublished : kExitOk;
    } catch (const Error& e) {
        // The log is still installed here, since it is detached only after the handlers.
        diagnostics::write(QStringLiteral("baixar"), QStringLiteral("falhou: ") + e.text());
        printError(e.text());
    } catch (const std::exception& e) {
        // what() gives bytes in the local encoding, so they are converted for the log.
        diagnostics::write(QStringLiteral("baixar"), QStringLiteral("falhou: ") + QString::fromLocal8Bit(e.what()));
        platform::printText(stderr, "atualizar-cli baixar: %s\n", e.what());
    }
    // Must precede the return: log is destroyed there, and later messages would otherwise go
    // through a dangling pointer.
    diagnostics::install(nullptr);
    return status;
}

} // namespace atualizar::cli
