// atualizar-cli verificar --completo: after an upload, whether every source of a run holds the
// whole release its version file announces, as a site would fetch it.
#include "Commands.h"

#include "config/Deployment.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/LogFile.h"
#include "platform/StandardOutput.h"
#include "update/DownloadChecks.h"
#include "update/Minisign.h"
#include "update/Patch.h"
#include "update/ProgramFacts.h"
#include "update/Sha256.h"
#include "update/UpdateRun.h"
#include "update/VersionText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

namespace atualizar::cli {

namespace {

namespace minisign = update::minisign;

// What one source lacks or holds wrong, one text per problem; and what it showed in order.
struct SourceReport {
    // Empty for a complete source: this list alone decides, whatever found holds.
    QStringList problems;
    QStringList found; // what checked out, for the line of a complete source
};

// The part after the last slash of either kind. With neither present both searches give -1, so
// mid(0) returns the whole text; in "pub/a.exe" the slash is at 3 and mid(4) gives "a.exe".
QString baseName(const QString& serverPath) {
    return serverPath.mid(
        std::max(serverPath.lastIndexOf(QLatin1Char('/')), serverPath.lastIndexOf(QLatin1Char('\\'))) + 1);
}

// Everything a site fetches of the release `published` announces, looked at on `from`:
// the updater's size against the version file's tamanho, then (with keys configured, or a
// SHA-256 published) the updater itself, its SHA-256 and its signature as the run checks it,
// and each announced patch's size.
class ReleaseCheck final {
public:
    // Keeps a reference to the profile, which must outlive this object. The keys decide how deep
    // the check goes: without them, and without a published SHA-256, the updater is not downloaded
    // at all.
    ReleaseCheck(const update::RunProfile& profile, std::vector<minisign::PublicKey> keys, qint64 largestDownload)
        : m_profile(profile), m_keys(std::move(keys)), m_largestDownload(largestDownload) {
        if (!m_dir.isValid())
            throw IoError(QStringLiteral("Não foi possível criar uma pasta temporária: %1").arg(m_dir.errorString()));
    }

    // Called by checkPublished for a source whose version file was read: published.versions must
    // hold a value, as it is dereferenced untested.
    void operator()(const update::SourceVersion& published, update::Source& from, const update::RunPaths& paths) {
        // The report is added before the checks, so a source whose checks throw still has its
        // entry and the order that verificarCompleto relies on holds. Nothing else is appended
        // during the call, so the reference stays valid.
        SourceReport& report = m_reports.emplace_back();
        const update::VersionComparison& versions = *published.versions;
        // An Error becomes a problem of this source alone, and the remaining sources are still
        // checked. One thrown by checkUpdater skips the patches; a problem it merely reports does
        // not.
        try {
            checkUpdater(versions, from, paths, report);
            checkPatches(versions, from, paths, report);
        } catch (const Error& e) {
            report.problems << e.text();
        }
    }

    // One per source whose version file was read, in the order of the sources.
    const std::vector<SourceReport>& reports() const { return m_reports; }

private:
    // Goes from cheap to costly and stops at the first problem: the size the source states, then
    // the downloaded bytes, their count, SHA-256 and form, and last the signature.
    void checkUpdater(const update::VersionComparison& versions, update::Source& from, const update::RunPaths& paths,
                      SourceReport& report) {
        const QString& remote = paths.remoteUpdater;
        const qint64 size = from.describe(remote).size;
        // A negative size means unknown on either side, so only two known sizes are compared. If
        // the source states 900 bytes and the version file 1000, the problem is reported without
        // downloading anything.
        if (size >= 0 && versions.publishedSize >= 0 && size != versions.publishedSize) {
            report.problems << QStringLiteral("o atualizador \"%1\" tem %2 bytes, e o arquivo de versão anuncia %3")
                                   .arg(remote)
                                   .arg(size)
                                   .arg(versions.publishedSize);
            return;
        }
        // A SHA-256 of nothing but spaces counts as not published.
        const bool digest = !versions.publishedSha256.trimmed().isEmpty();
        if (size < 0 && m_keys.empty() && !digest) {
            // No size to go by and nothing to check in the bytes: whether it is there at all.
            report.problems << QStringLiteral("falta o atualizador \"%1\"").arg(remote);
            return;
        }
        // The size is known here and agrees with the version file's, if that gives one. With
        // neither key nor digest the bytes would prove nothing more, so only the signature's
        // comment is looked at.
        if (m_keys.empty() && !digest) {
            report.found << QStringLiteral("atualizador de %1 bytes").arg(size);
            checkSignatureComment(versions, from, paths, report);
            return;
        }
        // The counter is shared with the signatures and goes on from source to source, so no
        // download lands on the file of an earlier one.
        const QString local = m_dir.filePath(QStringLiteral("atualizador-%1").arg(++m_downloads));
        qint64 received = 0;
        try {
            // As a run takes it: no more than its size, or the version file's, or tamanho_maximo.
            received = from.fetchFile(remote, local,
                                      size >= 0                     ? size
                                      : versions.publishedSize >= 0 ? versions.publishedSize
                                                                    : m_largestDownload);
        } catch (const Error& e) {
            report.problems << QStringLiteral("falta o atualizador \"%1\" (%2)").arg(remote, e.text());
            return;
        }
        // Counts what really arrived, for the source may have stated no size before: with 1000
        // announced, none stated and 900 received, the shortfall is found only here.
        if (versions.publishedSize >= 0 && received != versions.publishedSize) {
            report.problems << QStringLiteral("o atualizador \"%1\" tem %2 bytes, e o arquivo de versão anuncia %3")
                                   .arg(remote)
                                   .arg(received)
                                   .arg(versions.publishedSize);
            return;
        }
        // Hex digits may be published in either case and with spaces around them.
        if (digest &&
            update::sha256OfFile(local).compare(versions.publishedSha256.trimmed(), Qt::CaseInsensitive) != 0) {
            report.problems
                << QStringLiteral("o atualizador \"%1\" não confere com o SHA-256 do arquivo de versão").arg(remote);
            return;
        }
        // Size and digest are checked only if announced, so the file's form is examined too: a
        // damaged or empty file, or one that is no program, is refused before its signature is
        // looked at.
        const update::ProgramFacts program = update::inspectProgram(local);
        if (program.form == update::ProgramForm::DamagedWindowsImage ||
            program.form == update::ProgramForm::DamagedElf || program.form == update::ProgramForm::Other ||
            program.form == update::ProgramForm::Empty) {
            report.problems << QStringLiteral("o atualizador \"%1\" não é um programa inteiro").arg(remote);
            return;
        }
        // Noted before the signature is checked; should that fail, the problem makes the source
        // incomplete and this text is not printed.
        report.found << QStringLiteral("atualizador de %1 bytes").arg(received);
        if (m_keys.empty())
            checkSignatureComment(versions, from, paths, report);
        else
            checkSignature(versions, from, paths, local, report);
    }

    // The signature as a run checks it: made by a configured key over this very file, and
    // promising this release, this file and the run's channel.
    void checkSignature(const update::VersionComparison& versions, update::Source& from, const update::RunPaths& paths,
                        const QString& updater, SourceReport& report) {
        // fetchSignature has already reported the missing file, so there is nothing to add.
        const std::optional<QByteArray> text = fetchSignature(from, paths, report);
        if (!text)
            return;
        const minisign::Verdict verdict = minisign::verifyFile(text, m_keys, updater);
        std::optional<QString> why;
        // The trusted comment is consulted only once the signature is verified; until then its
        // promises could have been written by anyone.
        if (verdict.outcome != minisign::Outcome::Verified)
            why = minisign::refusalReason(verdict);
        else
            why = promiseOrChannel(verdict.trustedComment, versions, paths);
        if (why)
            report.problems << QStringLiteral("a assinatura \"%1\" foi recusada: %2").arg(signaturePath(paths), *why);
        else
            report.found << QStringLiteral("assinatura da chave %1").arg(verdict.keyId);
    }

    // Without keys the signature cannot be verified; what its trusted comment promises can.
    // A site without keys asks for none, so a missing one is no problem here.
    void checkSignatureComment(const update::VersionComparison& versions, update::Source& from,
                               const update::RunPaths& paths, SourceReport& report) {
        // Asked before fetching, because fetchSignature would report a missing file as a problem.
        // Here it goes into found, and the source can still be complete.
        if (from.describe(signaturePath(paths)).size < 0) {
            report.found << QStringLiteral("sem assinatura");
            return;
        }
        const std::optional<QByteArray> text = fetchSignature(from, paths, report);
        if (!text)
            return;
        const std::optional<minisign::Signature> signature = minisign::parseSignature(*text);
        // A file that does not parse has no comment to compare, so its format becomes the reason.
        // An empty optional means that the promises fit.
        const std::optional<QString> why =
            signature ? promiseOrChannel(signature->trustedComment, versions, paths)
                      : QStringLiteral("o arquivo de assinatura (.minisig) não está no formato do minisign");
        if (why)
            report.problems << QStringLiteral("a assinatura \"%1\" foi recusada: %2").arg(signaturePath(paths), *why);
        else
            report.found << QStringLiteral("assinatura não conferida (sem [assinatura] chave_publica)");
    }

    // Shared by both signature checks; nullopt means that the comment fits. The version and file
    // name are compared first and the channel only if they agree, so a single reason is given.
    std::optional<QString> promiseOrChannel(const QByteArray& comment, const update::VersionComparison& versions,
                                            const update::RunPaths& paths) const {
        // The name compared is that of the local updater, the file as the run stores it, and not
        // that of the remote path.
        std::optional<QString> why =
            minisign::promiseMismatch(comment, versions.publishedKey(), baseName(paths.localUpdater));
        if (!why)
            why = minisign::channelMismatch(comment, update::acceptedChannel(m_profile.id));
        return why;
    }

    static QString signaturePath(const update::RunPaths& paths) {
        return paths.remoteUpdater + QLatin1String(minisign::kFileSuffix);
    }

    // Returns the signature's bytes, or nullopt after reporting why, so a caller only has to stop.
    // The download is limited to kLargestSmallFile, since a signature is a short text.
    std::optional<QByteArray> fetchSignature(update::Source& from, const update::RunPaths& paths,
                                             SourceReport& report) {
        const QString local = m_dir.filePath(QStringLiteral("assinatura-%1").arg(++m_downloads));
        try {
            from.fetchFile(signaturePath(paths), local, update::kLargestSmallFile);
            const std::optional<QByteArray> text = minisign::readSignatureFile(local);
            if (text)
                return text;
        } catch (const Error& e) {
            report.problems << QStringLiteral("falta a assinatura \"%1\" (%2)").arg(signaturePath(paths), e.text());
            return std::nullopt;
        }
        // Reached when the download raised no Error but readSignatureFile gave nothing.
        report.problems << QStringLiteral("falta a assinatura \"%1\"").arg(signaturePath(paths));
        return std::nullopt;
    }

    // Compares sizes only and downloads nothing. It goes on after a problem, so one pass names
    // every missing or wrong patch of the source.
    void checkPatches(const update::VersionComparison& versions, update::Source& from, const update::RunPaths& paths,
                      SourceReport& report) {
        for (const auto& [key, offer] : versions.patches) {
            const QString remote = update::patchPath(paths.remoteUpdater, key);
            const qint64 size = from.describe(remote).size;
            // A negative size is taken as a missing file. An offer of 500 bytes with 480 on the
            // source gives the second problem instead, with both numbers.
            if (size < 0)
                report.problems << QStringLiteral("falta a atualização parcial \"%1\"").arg(remote);
            else if (size != offer.size)
                report.problems << QStringLiteral("a atualização parcial \"%1\" tem %2 bytes, e o arquivo de versão "
                                                  "anuncia %3")
                                       .arg(remote)
                                       .arg(size)
                                       .arg(offer.size);
        }
        // The compressed updater is optional: a version file that does not announce one makes it
        // neither a problem nor a finding.
        if (versions.compressed) {
            const QString remote = update::compressedPath(paths.remoteUpdater);
            const qint64 size = from.describe(remote).size;
            if (size < 0)
                report.problems << QStringLiteral("falta o atualizador comprimido \"%1\"").arg(remote);
            else if (size != versions.compressed->size)
                report.problems << QStringLiteral("o atualizador comprimido \"%1\" tem %2 bytes, e o arquivo de "
                                                  "versão anuncia %3")
                                       .arg(remote)
                                       .arg(size)
                                       .arg(versions.compressed->size);
            else
                report.found << QStringLiteral("atualizador comprimido");
        }
        // Counts the patches announced, even those reported above; the text is printed only for a
        // source without problems, where all of them were there with the right size.
        if (!versions.patches.empty())
            report.found << (versions.patches.size() == 1
                                 ? QStringLiteral("1 atualização parcial")
                                 : QStringLiteral("%1 atualizações parciais").arg(versions.patches.size()));
    }

    // Not a copy: the profile belongs to the caller.
    const update::RunProfile& m_profile;
    // May be empty, which turns the signature check into one of the comment only.
    std::vector<minisign::PublicKey> m_keys;
    qint64 m_largestDownload; // [atualizacao] tamanho_maximo, in bytes
    // Holds the downloads of all sources until this object is destroyed; QTemporaryDir then
    // removes the folder with its contents.
    QTemporaryDir m_dir;
    // Raised before each use, so the first download is number 1.
    int m_downloads = 0;
    // Has no entry for a source that was not handed to the check, so its indexes are not those of
    // the source list.
    std::vector<SourceReport> m_reports;
};

void printLine(const QString& line) {
    platform::printText(stdout, "%s\n", line.toUtf8().constData());
}

} // namespace

// Exits with success or kExitNewerPublished only if every source is complete and the output was
// written; otherwise with kExitFailed, or kExitBadArguments before anything is contacted.
int verificarCompleto(int count, char** args) {
    bool json = false;
    const char* run = nullptr;
    // Receives the same arguments as verificar, so --completo is still among them and is skipped
    // wherever it stands. A second run name is refused.
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(args[i], "--json") == 0)
            json = true;
        else if (std::strcmp(args[i], "--completo") == 0)
            continue;
        else if (!run)
            run = args[i];
        else
            return kExitBadArguments;
    }
    const update::RunProfile* profile = update::runProfileNamed(QString::fromLocal8Bit(run ? run : "producao"));
    if (!profile)
        return kExitBadArguments;

    diagnostics::LogFile log(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
    // The log is a local object, so it must be uninstalled before this function returns; nothing
    // between here and the end returns early.
    diagnostics::install(&log);
    diagnostics::write(QStringLiteral("verificar"),
                       QStringLiteral("atualizar-cli verificar --completo %1").arg(QLatin1String(profile->name)));
    // Failure is the starting value, so an exception or an incomplete source needs no status of
    // its own.
    int status = kExitFailed;
    try {
        const config::DeploymentSettings deployment = config::DeploymentSettings::load();
        // Built before any source is contacted, so failing to create the temporary folder ends the
        // command at once.
        ReleaseCheck check(*profile, update::minisign::parsePublicKeys(deployment.signatureKeys),
                           deployment.largestDownload);
        // The lambda hands over each source while checkPublished has it at hand. It captures check
        // by reference, so the reports are in there once the call returns.
        const std::vector<update::SourceVersion> sources =
            update::checkPublished(*profile, [&](const update::SourceVersion& published, update::Source& from,
                                                 const update::RunPaths& paths) { check(published, from, paths); });
        // Null when no source gave a version; the error then lists each source with its failure.
        const update::SourceVersion* best = update::highestPublished(sources);
        if (!best) {
            QString text = QStringLiteral("nenhuma fonte respondeu:");
            for (const update::SourceVersion& source : sources)
                text += QStringLiteral("\n- %1: %2").arg(source.source, source.failure);
            throw Error(text);
        }
        const update::VersionComparison& versions = *best->versions;
        // Every source must hold the whole of the highest release: one that failed, or that
        // still announces another, is named too.
        std::vector<SourceReport> reports;
        // Pairs two lists of different length: checked moves on only at a source that has
        // versions. If the first of three failed, check holds two reports: source 0 gets an empty
        // one, source 1 takes report 0 and source 2 report 1.
        for (size_t i = 0, checked = 0; i < sources.size(); ++i) {
            const update::SourceVersion& source = sources[i];
            reports.push_back(source.versions && checked < check.reports().size() ? check.reports()[checked++]
                                                                                  : SourceReport{});
            SourceReport& report = reports.back();
            // Put in front of the other problems, because it explains them: a source still on an
            // older release was checked against its own version file, not against the highest one.
            if (!source.versions)
                report.problems.prepend(
                    QStringLiteral("o arquivo de versão não pôde ser lido: %1").arg(source.failure));
            else if (source.versions->publishedKey() != versions.publishedKey())
                report.problems.prepend(QStringLiteral("publica a versão %1, e outra fonte publica a %2")
                                            .arg(source.versions->publishedText, versions.publishedText));
        }
        // All problems with the name of their source; an empty list is what makes the release
        // complete.
        QStringList wrong;
        for (size_t i = 0; i < sources.size(); ++i) {
            for (const QString& problem : reports[i].problems)
                wrong << QStringLiteral("- %1: %2").arg(sources[i].source, problem);
        }
        // The JSON is printed for an incomplete release as well, with "completa" false, so a
        // reader of stdout need not parse stderr.
        if (json) {
            QJsonArray each;
            for (size_t i = 0; i < sources.size(); ++i) {
                const update::SourceVersion& source = sources[i];
                QJsonObject entry{{QStringLiteral("fonte"), source.source}};
                if (source.versions)
                    entry.insert(QStringLiteral("publicada"), source.versions->publishedText);
                // Present for every source, as an empty array when it is complete; "publicada" is
                // left out where the version file could not be read.
                entry.insert(QStringLiteral("problemas"), QJsonArray::fromStringList(reports[i].problems));
                each.append(entry);
            }
            const QJsonObject object{{QStringLiteral("instalada"), versions.installedText},
                                     {QStringLiteral("publicada"), versions.publishedText},
                                     {QStringLiteral("completa"), wrong.isEmpty()},
                                     {QStringLiteral("fontes"), each}};
            platform::printText(stdout, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
        } else {
            printLine(QStringLiteral("instalada %1").arg(versions.installedText));
            printLine(QStringLiteral("publicada %1").arg(versions.publishedText));
            for (size_t i = 0; i < sources.size(); ++i) {
                const SourceReport& report = reports[i];
                // Problems hide the findings: a source with a good updater and one missing patch
                // is shown just as incomplete, and the details follow on stderr.
                if (!report.problems.isEmpty())
                    printLine(QStringLiteral("fonte %1: incompleta").arg(sources[i].source));
                else
                    printLine(QStringLiteral("fonte %1: completa: %2")
                                  .arg(sources[i].source, report.found.join(QStringLiteral(", "))));
            }
        }
        // The same text goes to the log and to stderr. The status stays kExitFailed, so the result
        // of this flush changes nothing.
        if (!wrong.isEmpty()) {
            const QString text =
                QStringLiteral("a versão %1 não está completa em todas as fontes:\n").arg(versions.publishedText) +
                wrong.join(QLatin1Char('\n'));
            diagnostics::write(QStringLiteral("verificar"), text);
            platform::printText(stderr, "atualizar-cli verificar: %s\n", text.toUtf8().constData());
            std::fflush(stdout);
        } else if (std::fflush(stdout) == 0) {
            // Only a complete release whose output got through reaches the comparison with the
            // installed version.
            status = versions.newerPublished() ? kExitNewerPublished : kExitOk;
        }
    } catch (const Error& e) {
        platform::printText(stderr, "atualizar-cli verificar: %s\n", e.text().toUtf8().constData());
    } catch (const std::exception& e) {
        platform::printText(stderr, "atualizar-cli verificar: %s\n", e.what());
    }
    // Reached after a caught error too, while the log object still exists.
    diagnostics::install(nullptr);
    return status;
}

} // namespace atualizar::cli
