#include "update/DownloadChecks.h"

#include "update/UpdateRun.h"

#include <array>

namespace atualizar::update {

namespace {

const QString kKept = QStringLiteral(" O atualizador anterior foi mantido.");

std::optional<QString> refused(const QString& why) {
    return why + kKept;
}

std::optional<QString> notEmpty(const DownloadFacts& f) {
    if (f.received > 0)
        return std::nullopt;
    return refused(QStringLiteral("O atualizador baixado está vazio (0 bytes)."));
}

// Against the size of the path fetched, never of the first name-list line: a server that
// lists base names answers SIZE of that line for a file of the same name in the login folder.
std::optional<QString> wholeBySize(const DownloadFacts& f) {
    if (f.retrievedSize < 0 || f.received == f.retrievedSize)
        return std::nullopt;
    return refused(QStringLiteral("O download do atualizador ficou incompleto: recebidos %1 de %2 bytes.")
                       .arg(f.received)
                       .arg(f.retrievedSize));
}

std::optional<QString> publishedDigest(const DownloadFacts& f) {
    const QString published = f.publishedSha256.trimmed();
    if (published.isEmpty() || f.actualSha256.compare(published, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return refused(
        QStringLiteral("O atualizador baixado não confere com a assinatura SHA-256 publicada pelo servidor."));
}

std::optional<QString> aProgram(const DownloadFacts& f) {
    if (f.program.form != ProgramForm::Other && f.program.form != ProgramForm::Missing &&
        f.program.form != ProgramForm::Empty)
        return std::nullopt;
    return refused(QStringLiteral("O arquivo baixado não é um programa (nem Windows, nem ELF, nem script): pode ser "
                                  "uma página de erro do servidor."));
}

// A server may answer with the size of an upload it is still writing; a transfer may end
// early without a size to compare. A program image says itself whether it is all there.
std::optional<QString> wholeImage(const DownloadFacts& f) {
    if (f.program.form != ProgramForm::DamagedWindowsImage && f.program.form != ProgramForm::DamagedElf)
        return std::nullopt;
    return refused(QStringLiteral("O atualizador baixado está incompleto ou danificado: o programa não está inteiro "
                                  "no arquivo."));
}

std::optional<QString> interpreterHere(const DownloadFacts& f) {
    if (f.program.form != ProgramForm::Script || f.program.interpreterFound)
        return std::nullopt;
    return refused(QStringLiteral("O atualizador baixado não pode ser iniciado: o interpretador \"%1\" não existe.")
                       .arg(f.program.interpreter));
}

std::optional<QString> wineHere(const DownloadFacts& f) {
    if (f.program.form != ProgramForm::WindowsImage || f.wineFound)
        return std::nullopt;
    return refused(QStringLiteral("O atualizador baixado é um programa Windows e o Wine não foi encontrado. Instale o "
                                  "Wine ou indique-o em [plataforma] wine."));
}

// With keys configured: signed by one of them, and signed as this release of this file for
// the channel of the run.
std::optional<QString> signedByPublisher(const DownloadFacts& f) {
    if (!f.signature)
        return std::nullopt;
    const minisign::Verdict& verdict = f.signature->verdict;
    std::optional<QString> reason;
    if (verdict.outcome != minisign::Outcome::Verified)
        reason = minisign::refusalReason(verdict);
    else
        reason = minisign::promiseMismatch(verdict.trustedComment, f.signature->publishedKey, f.signature->fileName);
    if (!reason) // verified, and promising this release of this file
        reason = minisign::channelMismatch(verdict.trustedComment, f.signature->channel);
    if (!reason)
        return std::nullopt;
    if (!reason->endsWith(QLatin1Char('.'))) // a server's reply may end the sentence already
        reason->append(QLatin1Char('.'));
    return refused(QStringLiteral("O atualizador baixado foi recusado na verificação da assinatura: ") + *reason);
}

// The names are what the log shows a technician ("[verificar] <name>: ok"): Portuguese, in
// UTF-8.
constexpr std::array kChecks{
    DownloadCheck{.name = "inteiro pelo tamanho do caminho baixado", .failure = wholeBySize},
    DownloadCheck{.name = "tamanho maior que zero", .failure = notEmpty},
    DownloadCheck{.name = "SHA-256 publicado", .failure = publishedDigest},
    DownloadCheck{.name = "assinado pelo publicador", .failure = signedByPublisher},
    DownloadCheck{.name = "é um programa", .failure = aProgram},
    DownloadCheck{.name = "imagem do programa inteira", .failure = wholeImage},
    DownloadCheck{.name = "interpretador presente", .failure = interpreterHere},
    DownloadCheck{.name = "programa Windows iniciável neste sistema", .failure = wineHere},
};

} // namespace

minisign::Channel acceptedChannel(RunId run) {
    return runProfile(run).channel;
}

std::span<const DownloadCheck> downloadChecks() {
    return kChecks;
}

std::optional<QString> firstFailedCheck(const DownloadFacts& facts) {
    for (const DownloadCheck& check : kChecks) {
        if (std::optional<QString> message = check.failure(facts))
            return message;
    }
    return std::nullopt;
}

} // namespace atualizar::update
