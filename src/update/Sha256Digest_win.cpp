#include "update/Sha256.h"

#include "core/Error.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>

namespace atualizar::update {

// Windows' own hashing (CNG), which uses the processor's SHA instructions where there are some.
struct Sha256::Context {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Context() {
        if (hash)
            ::BCryptDestroyHash(hash);
    }
};

namespace {

// The algorithm's provider, opened once for the life of the process (thread-safe to share).
BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE opened = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        return BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? h : nullptr;
    }();
    return opened;
}

} // namespace

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    if (!provider() || !BCRYPT_SUCCESS(::BCryptCreateHash(provider(), &m_context->hash, nullptr, 0, nullptr, 0, 0)))
        throw Error(QStringLiteral("Não foi possível preparar o cálculo do SHA-256."));
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, qint64 size) {
    // Fed in pieces the call can take (its length is 32 bits).
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<qint64>(size, 1 << 30));
        ::BCryptHashData(m_context->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece, 0);
        data += piece;
        size -= piece;
    }
}

QString Sha256::hex() {
    std::array<unsigned char, 32> digest{};
    ::BCryptFinishHash(m_context->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size())).toHex());
}

} // namespace atualizar::update
