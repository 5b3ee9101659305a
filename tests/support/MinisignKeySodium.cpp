// The Windows tests' MinisignKey. Under Wine a Windows program can start Debian's minisign,
// but never learns that it ended (the process handle of a Linux program is not signalled), so
// there the key pair and the signatures are made with libsodium in minisign's formats:
// a public key "Ed" + key id + Ed25519 key; a signature "ED" (BLAKE2b-512 of the file signed)
// or "Ed" (the file itself signed) + key id + signature, then the trusted comment and the
// signature of both. The Linux tests use the real command and so check the formats.

#include "support/MinisignKey.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace atualizar::test {

namespace {

QByteArray bytes(const unsigned char* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

const unsigned char* data(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

} // namespace

MinisignKey::MinisignKey() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    unsigned char id[8];
    randombytes_buf(id, sizeof id);
    m_secretKey = bytes(secretKey, sizeof secretKey);
    m_keyIdBytes = bytes(id, sizeof id);
    m_publicKey = QString::fromLatin1(("Ed" + m_keyIdBytes + bytes(publicKey, sizeof publicKey)).toBase64());
    // minisign prints the id as the little-endian number it is, in capitals, without leading
    // zeros.
    QByteArray printed = m_keyIdBytes;
    std::reverse(printed.begin(), printed.end());
    m_keyId = QString::fromLatin1(printed.toHex().toUpper());
    while (m_keyId.size() > 1 && m_keyId.startsWith(QLatin1Char('0')))
        m_keyId.remove(0, 1);
}

QByteArray MinisignKey::sign(const QByteArray& content, const QString& trustedComment, bool legacy) const {
    QByteArray signedBytes = content;
    if (!legacy) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, data(content), static_cast<unsigned long long>(content.size()), nullptr,
                           0);
        signedBytes = bytes(hash, sizeof hash);
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, data(signedBytes), static_cast<unsigned long long>(signedBytes.size()),
                         data(m_secretKey));
    const QByteArray comment = trustedComment.toUtf8();
    const QByteArray both = bytes(signature, sizeof signature) + comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, data(both), static_cast<unsigned long long>(both.size()), data(m_secretKey));
    return "untrusted comment: signature from minisign secret key\n" +
           (QByteArray(legacy ? "Ed" : "ED") + m_keyIdBytes + bytes(signature, sizeof signature)).toBase64() +
           "\ntrusted comment: " + comment + '\n' + bytes(global, sizeof global).toBase64() + '\n';
}

} // namespace atualizar::test
