// Any bytes given as a signature file, and as the [assinatura] key text: reading ends, in
// bounds, and a file only verifies with a signature that parsed and names the key. The seed
// corpus (fuzz/corpus/minisig) was signed with the key below over kMessage.
#include "core/Error.h"
#include "update/Minisign.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace atualizar::update::minisign;

const char kKey[] = "RWTreV6E+nlYjW81EOlm/GoxKvDgXw/NqF5QmpPewdQbgCl49uqZ1+9H";
const char kMessage[] = "Tessavin_Atualizador_ERP.exe de teste\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    try {
        for (const PublicKey& key : parsePublicKeys(QString::fromLatin1(bytes)))
            if (keyIdText(key.id).isEmpty() || keyIdText(key.id).size() > 16)
                std::abort();
    } catch (const atualizar::Error&) {
        // A refused key text is a normal answer.
    }

    const std::optional<Signature> sig = parseSignature(bytes);
    if (sig && (sig->trustedComment.contains('\n') || size > 64 * 1024))
        std::abort();

    static const std::vector<PublicKey> keys{*parsePublicKey(QString::fromLatin1(kKey))};
    QByteArray message(kMessage);
    QBuffer file(&message);
    file.open(QIODevice::ReadOnly);
    const Verdict verdict = verify(bytes, keys, file);
    if ((verdict.outcome == Outcome::Malformed) == sig.has_value())
        std::abort();
    if (verdict.outcome == Outcome::Verified) {
        if (keyIdText(sig->keyId) != keyIdText(keys[0].id) || verdict.trustedComment != sig->trustedComment)
            std::abort();
        promiseMismatch(verdict.trustedComment, QStringLiteral("15020305"),
                        QStringLiteral("Tessavin_Atualizador_ERP.exe"));
    }
    // Any comment is of one channel at most: production, test, or another.
    if (sig && !channelMismatch(sig->trustedComment, Channel::Production) &&
        !channelMismatch(sig->trustedComment, Channel::Test))
        std::abort();
    return 0;
}
