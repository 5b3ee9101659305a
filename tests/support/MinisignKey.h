#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace atualizar::test {

// A publisher's key pair made on the spot by the real minisign command (Debian package
// minisign), without a password, and signatures made with it as a publisher makes them.
// Failures throw std::runtime_error with the command's own output.
class MinisignKey final {
public:
    MinisignKey();
    MinisignKey(const MinisignKey&) = delete;
    MinisignKey& operator=(const MinisignKey&) = delete;

    // The base64 line of the ".pub" file: what [assinatura] chave_publica holds.
    QString publicKeyLine() const { return m_publicKey; }
    // The key id as minisign prints it in the ".pub" file's comment ("649B640AA9F1DE60").
    QString printedKeyId() const { return m_keyId; }

    // The ".minisig" text of `content` signed with this trusted comment; `legacy` makes the
    // older "Ed" form (minisign -l) instead of the pre-hashed one.
    QByteArray sign(const QByteArray& content, const QString& trustedComment, bool legacy = false) const;

private:
    QTemporaryDir m_dir;
    QString m_publicKey;
    QString m_keyId;
    QByteArray m_secretKey;  // Windows tests: the key pair is made in the process
    QByteArray m_keyIdBytes; // (MinisignKeySodium.cpp)
};

} // namespace atualizar::test
