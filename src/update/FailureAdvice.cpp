/*
 * Turns an error raised by a run into the message shown to the user: a plain Portuguese opening
 * line, a line asking to tell support, and the error's own text. Classification comes first, from
 * the exception's type and from fixed phrases searched for in its text; the kind found then picks
 * the opening. An error that fits no kind keeps its text unchanged. The functions share no state
 * beyond two constant phrase tables, so they can be called in any order.
 */
#include "update/FailureAdvice.h"

#include "config/Deployment.h"
#include "core/Error.h"
#include "update/sources/Transfer.h"

#include <array>
#include <typeinfo>

namespace atualizar::update {

namespace {

// Pieces of the layers' own texts that say what happened, first match wins. A message that
// lists several sources is taken by its gravest reason: what was refused for what it is
// (the disk, the signature, the settings) before what the network did.
struct TextRule {
    FailureKind kind;
    // UTF-8 text matched exactly, case and accents included. Some pieces repeat wording from
    // DownloadChecks.cpp, so rewording a message there without changing its piece here silently
    // loses the match.
    const char* piece;
};

// Order matters within the table: a message that holds both the missing .minisig phrase and the
// refused verification phrase gives IncompleteRelease, not Signature.
constexpr std::array kGraveRules{
    TextRule{FailureKind::DiskFull, "não há espaço livre no disco"},
    TextRule{FailureKind::DiskFull, "a cota de disco do usuário se esgotou"},
    TextRule{FailureKind::IncompleteRelease, "a assinatura (arquivo .minisig) não foi encontrada"},
    TextRule{FailureKind::Signature, "recusado na verificação da assinatura"},
    TextRule{FailureKind::Signature, "não confere com a assinatura SHA-256"},
    TextRule{FailureKind::Settings, "do arquivo de configuração"},
};

constexpr std::array kNetworkRules{
    TextRule{FailureKind::LoginRefused, "usuário ou senha recusados"},
    TextRule{FailureKind::TransferBroken, "a transferência foi interrompida"},
    TextRule{FailureKind::TransferBroken, "a conexão com o servidor foi perdida"},
    TextRule{FailureKind::TransferBroken, "nenhum dado chegou pela conexão de dados"},
    TextRule{FailureKind::TransferBroken, "transferência incompleta"},
    TextRule{FailureKind::Connection, "não foi possível conectar"},
    TextRule{FailureKind::Connection, "servidor não encontrado"},
    TextRule{FailureKind::Connection, "conexão recusada"},
    TextRule{FailureKind::Connection, "não respondeu no tempo limite"},
    TextRule{FailureKind::Connection, "proxy"},
};

// Other doubles as "no match", which lets failureKind go on to its next candidate.
template <std::size_t N> FailureKind firstMatch(const std::array<TextRule, N>& rules, const QString& text) {
    for (const TextRule& rule : rules) {
        if (text.contains(QString::fromUtf8(rule.piece)))
            return rule.kind;
    }
    return FailureKind::Other;
}

// A refusal of a path: the version file missing, or the release not all there yet.
FailureKind refusedPath(const QString& text) {
    // Without one of these two replies the path is not judged, so a message that merely names the
    // updater is not taken for an incomplete release.
    const bool refused =
        text.contains(QLatin1String("o servidor recusou o comando")) || text.contains(QLatin1String("HTTP 404"));
    if (!refused)
        return FailureKind::Other;
    return text.contains(QLatin1String("Atualizador"), Qt::CaseInsensitive) ? FailureKind::IncompleteRelease
                                                                            : FailureKind::MissingOnServer;
}

} // namespace

FailureKind failureKind(const std::exception& error) {
    // Must come before the exact type test below, which admits three classes only and would turn
    // this error into Other.
    if (dynamic_cast<const config::DeploymentError*>(&error))
        return FailureKind::Settings;
    // Only the errors of the runs' own layers: the database and loyalty modules raise types
    // of their own, whose messages stay as they are.
    const auto* own = dynamic_cast<const Error*>(&error);
    // typeid compares the exact dynamic type, so a class derived from one of these three is left
    // out, where a dynamic_cast would let it in. A new error class whose texts should be
    // classified has to be added here.
    if (!own ||
        (typeid(*own) != typeid(Error) && typeid(*own) != typeid(IoError) && typeid(*own) != typeid(TransferError)))
        return FailureKind::Other;
    const QString& text = own->text();
    const auto* ftp = dynamic_cast<const TransferError*>(&error);
    // Candidates run from strongest to weakest, and the first that is not Other wins. The type's
    // TransferBroken comes last so that a more precise phrase prevails: a broken transfer whose
    // text says "conexão recusada" gives Connection. "transferência incompleta" passes the first
    // three as Other and matches in the network table.
    for (const FailureKind kind :
         {firstMatch(kGraveRules, text),
          ftp && ftp->kind() == TransferError::Kind::LoginRefused ? FailureKind::LoginRefused : FailureKind::Other,
          refusedPath(text), firstMatch(kNetworkRules, text),
          ftp && ftp->kind() == TransferError::Kind::TransferBroken ? FailureKind::TransferBroken
                                                                    : FailureKind::Other}) {
        if (kind != FailureKind::Other)
            return kind;
    }
    return FailureKind::Other;
}

QString failureOpening(FailureKind kind, qint64 neededBytes) {
    // There is no default, so a compiler that checks switches over enums can point out a new kind
    // that lacks its line.
    switch (kind) {
    case FailureKind::Other:
        return {};
    case FailureKind::Settings:
        return QStringLiteral("A configuração desta instalação está incompleta ou errada; chame o técnico.");
    case FailureKind::Connection:
        return QStringLiteral("Sem conexão com o servidor de atualização. Verifique a internet e tente de novo.");
    case FailureKind::LoginRefused:
        return QStringLiteral("O servidor de atualização recusou o acesso desta loja (usuário ou senha); chame o "
                              "técnico.");
    case FailureKind::TransferBroken:
        return QStringLiteral("A conexão caiu durante o download. Verifique a internet e tente de novo.");
    case FailureKind::MissingOnServer:
        return QStringLiteral("O servidor de atualização não tem os arquivos desta instalação.");
    case FailureKind::IncompleteRelease:
        return QStringLiteral("A nova versão ainda não está completa no servidor; tente mais tarde.");
    case FailureKind::DiskFull:
        if (neededBytes <= 0)
            return QStringLiteral("Falta espaço no disco C:.");
        // Rounds up to whole MB, so the figure is never below the need: 1048576 bytes give 1,
        // 1048577 give 2.
        return QStringLiteral("Falta espaço no disco C: (são precisos %1 MB).")
            .arg((neededBytes + 1024 * 1024 - 1) / (1024 * 1024));
    case FailureKind::Signature:
        return QStringLiteral("A nova versão recebida não passou na verificação de segurança e não foi instalada; o "
                              "programa continua como estava.");
    }
    return {};
}

QString adviseFailure(const std::exception& error, const QString& supportEmail, qint64 neededBytes) {
    const auto* own = dynamic_cast<const Error*>(&error);
    // An exception from outside the Error family offers only what(), read here as UTF-8.
    const QString text = own ? own->text() : QString::fromUtf8(error.what());
    const QString opening = failureOpening(failureKind(error), neededBytes);
    // An empty opening is the sign of Other, so a kind given no line in failureOpening would also
    // lose the support address here.
    if (opening.isEmpty())
        return text;
    return opening + QStringLiteral("\r\nSe continuar, avise o suporte: ") + supportEmail + QStringLiteral("\r\n") +
           text;
}

} // namespace atualizar::update
