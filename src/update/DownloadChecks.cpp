#include "update/DownloadChecks.h"

#include <array>

namespace atualizar::update {

namespace {

const QString kKept = QStringLiteral(" O atualizador anterior foi mantido.");

std::optional<QString> wholeBySize(const DownloadFacts& f) {
    if (f.expectedSize < 0 || f.received == f.expectedSize)
        return std::nullopt;
    return QStringLiteral("O download do atualizador ficou incompleto: recebidos %1 de %2 bytes.")
               .arg(f.received)
               .arg(f.expectedSize) +
           kKept;
}

std::optional<QString> publishedDigest(const DownloadFacts& f) {
    const QString published = f.publishedSha256.trimmed();
    if (published.isEmpty() || f.actualSha256.compare(published, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return QStringLiteral("O atualizador baixado não confere com a assinatura SHA-256 publicada pelo servidor.") +
           kKept;
}

constexpr std::array kChecks{
    DownloadCheck{.name = "whole by the reported size", .failure = wholeBySize},
    DownloadCheck{.name = "published SHA-256", .failure = publishedDigest},
};

} // namespace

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
