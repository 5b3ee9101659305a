/*
 * Hashes bytes through OpenSSL's EVP interface: the constructor starts the one digest an object
 * computes, add() extends it piece by piece, and hex() ends it, so nothing may be added
 * afterwards.
 */
#include "update/Sha256.h"

#include "core/Error.h"

#include <openssl/evp.h>

namespace atualizar::update {

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    if (!m_context->ctx || EVP_DigestInit_ex(m_context->ctx.get(), EVP_sha256(), nullptr) != 1)
        throw Error(QStringLiteral("Não foi possível preparar o cálculo do SHA-256."));
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, qint64 size) {
    // A negative size would turn into a huge size_t, so only positive ones go on.
    if (size > 0)
        EVP_DigestUpdate(m_context->ctx.get(), data, static_cast<size_t>(size));
}

QString Sha256::hex() {
    // Room for the longest digest; SHA-256 fills 32 bytes, giving 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->ctx.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

} // namespace atualizar::update
