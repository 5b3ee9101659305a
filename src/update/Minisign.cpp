/*
 * Checks and makes minisign signatures with libsodium, and reads the key files both need. To check
 * a file, the signature text is parsed, its key id is looked up among the given public keys, the
 * file's signature is verified and then the one covering the trusted comment; the result comes
 * back as a verdict, and the first failing step decides its outcome. A trusted comment from a
 * verified verdict can then be held against the expected version, file name and channel. On the
 * signing side, a secret key file is decoded, decrypted if it has a password and checked before it
 * can sign. Files are read from the device's current position, so the caller must place it at the
 * first signed byte.
 */
#include "update/Minisign.h"

#include "core/Error.h"
#include "update/VersionText.h"

#include <QFile>
#include <QList>
#include <QScopeGuard>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace atualizar::update::minisign {

namespace {

// minisign allows 1 KiB of untrusted and 8 KiB of trusted comment; anything much larger is
// not a signature file, and is not read into memory whole.
constexpr qint64 kMaxSignatureFile = 64 * 1024;
constexpr qint64 kReadBlock = 256 * 1024;

// Parsing and signing share these prefixes, so what is written here can be read back. The space
// after the colon is part of each: a line without it is not recognised. Secret key files begin
// with the untrusted prefix too.
constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";

// Decodes standard base64 (with padding, nothing else on the line) of exactly `out.size()` bytes.
bool decodeExact(const QByteArray& text, std::span<unsigned char> out) {
    std::size_t length = 0;
    // With no end pointer given, libsodium fails on any character it cannot decode, on missing
    // padding and on more bytes than `out` holds.
    if (sodium_base642bin(out.data(), out.size(), text.constData(), static_cast<std::size_t>(text.size()), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Input that is too short still decodes without an error, so only this comparison catches it;
    // the callers then read fixed offsets in `out`.
    return length == out.size();
}

void initSodium() {
    // Idempotent and thread-safe; after the first call it only reports success.
    if (sodium_init() < 0)
        throw Error(QStringLiteral("A biblioteca de criptografia (libsodium) não pôde ser iniciada."));
}

// `message` is what was really signed: the 64-byte digest of a prehashed file, the bytes of a
// legacy one, or a signature followed by its trusted comment. libsodium returns 0 for a valid
// signature.
bool verifies(std::span<const unsigned char, 64> signature, const unsigned char* message, std::size_t size,
              const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, size, key.key.data()) == 0;
}

// Reads `file` to its end in blocks, each handed to `block`; false, before handing over the
// block that goes past `limit` bytes, when the file holds more. Throws IoError when it cannot
// read.
template <typename Block> bool readAll(QIODevice& file, qint64 limit, Block block) {
    QByteArray buffer(kReadBlock, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            throw IoError(QStringLiteral("Não foi possível ler o arquivo assinado: %1").arg(file.errorString()));
        if (n == 0)
            return true;
        total += n;
        // Exactly `limit` bytes are still accepted. Blocks before this one have already been
        // handed over, so a caller that gets false must drop what it gathered.
        if (total > limit)
            return false;
        block(reinterpret_cast<const unsigned char*>(buffer.constData()), static_cast<std::size_t>(n));
    }
}

// Hashes the file with BLAKE2b-512 and verifies the signature over the 64-byte digest, so memory
// use stays at one block however large the file is.
bool prehashedVerifies(const Signature& sig, const PublicKey& key, QIODevice& file) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The limit is the largest qint64, so running past it is not a case to handle and the result
    // is not looked at; a read error arrives as an exception.
    readAll(file, std::numeric_limits<qint64>::max(),
            [&](const unsigned char* data, std::size_t n) { crypto_generichash_update(&state, data, n); });
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return verifies(sig.signature, digest.data(), digest.size(), key);
}

// The rest of `file`, which a legacy signature signs as it is; std::nullopt when it is larger
// than kMaxLegacySignedFile (not read at all when the device knows its size).
std::optional<QByteArray> legacyMessage(QIODevice& file) {
    QByteArray whole;
    if (!file.isSequential()) {
        // Counts from the current position, as the reading does, not from the start of the file.
        const qint64 rest = file.size() - file.pos();
        if (rest > kMaxLegacySignedFile)
            return std::nullopt;
        whole.reserve(rest); // no copies while it grows
    }
    // The limit is enforced here as well: a sequential device has no size to ask beforehand, and a
    // file may grow after its size was taken.
    if (!readAll(file, kMaxLegacySignedFile, [&](const unsigned char* data, std::size_t n) {
            whole.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
        }))
        return std::nullopt;
    return whole;
}

// The global signature covers the 64 bytes of the file's signature followed by the trusted
// comment. That ties the two together: a comment taken from another signature by the same key does
// not verify here.
bool commentSignatureVerifies(const Signature& sig, const PublicKey& key) {
    QByteArray message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    message += sig.trustedComment;
    return verifies(sig.globalSignature, reinterpret_cast<const unsigned char*>(message.constData()),
                    static_cast<std::size_t>(message.size()), key);
}

} // namespace

// The 42 bytes are "Ed", the 8-byte key id and the 32-byte Ed25519 key, which make a line of 56
// base64 characters. Anything else gives std::nullopt, and the caller words the error.
std::optional<PublicKey> parsePublicKey(const QString& base64Line) {
    std::array<unsigned char, 2 + 8 + 32> bytes{};
    if (!decodeExact(base64Line.trimmed().toLatin1(), bytes) || bytes[0] != 'E' || bytes[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::copy_n(bytes.begin() + 2, key.id.size(), key.id.begin());
    std::copy_n(bytes.begin() + 2 + 8, key.key.size(), key.key.begin());
    return key;
}

// One bad entry fails the whole list, so a mistyped key is reported and not silently left out.
// Blank entries are skipped, and an empty text gives an empty list.
std::vector<PublicKey> parsePublicKeys(const QString& commaSeparated) {
    std::vector<PublicKey> keys;
    const QStringList entries = commaSeparated.split(QLatin1Char(','));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString entry = entries[i].trimmed();
        if (entry.isEmpty())
            continue;
        const std::optional<PublicKey> key = parsePublicKey(entry);
        // The number counts blank entries too: in "A,,B" a bad B is reported as key 3, its place
        // between the commas.
        if (!key)
            throw Error(QStringLiteral("A chave %1 de [assinatura] chave_publica (\"%2\") não é uma chave pública do "
                                       "minisign: use a linha em base64 do arquivo .pub, como \"RWQ...\".")
                            .arg(i + 1)
                            .arg(entry.left(60)));
        keys.push_back(*key);
    }
    return keys;
}

// Reverses the bytes to print the highest first: 01 02 03 04 05 06 07 08 becomes 0807060504030201
// and, without its leading zero, "807060504030201".
QString keyIdText(const KeyId& id) {
    // minisign prints the id as a little-endian 64-bit number in hex, without leading zeros.
    KeyId reversed = id;
    std::reverse(reversed.begin(), reversed.end());
    QString text =
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(reversed.data()), static_cast<qsizetype>(reversed.size())).toHex())
            .toUpper();
    // Keeps the last digit, so an id of all zeros prints as "0" and not as an empty text.
    while (text.size() > 1 && text.front() == QLatin1Char('0'))
        text.remove(0, 1);
    return text;
}

// Reads the lines by position: untrusted comment, file signature, trusted comment, global
// signature. It checks form only; nothing in the result is proven until `verify` has checked both
// signatures.
std::optional<Signature> parseSignature(const QByteArray& fileText) {
    if (fileText.size() > kMaxSignatureFile)
        return std::nullopt;
    QList<QByteArray> lines = fileText.split('\n');
    // Files with CRLF line ends are accepted. The '\r' must go before the trusted comment is
    // taken, because it is not among the signed bytes and would make the global signature fail.
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Four lines, then nothing but empty lines.
    if (lines.size() < 4 ||
        std::any_of(lines.begin() + 4, lines.end(), [](const QByteArray& l) { return !l.isEmpty(); }))
        return std::nullopt;
    if (!lines[0].startsWith(kUntrustedPrefix) || !lines[2].startsWith(kTrustedPrefix))
        return std::nullopt;

    // Two algorithm letters, the 8-byte key id and the 64-byte signature: 74 bytes in all.
    std::array<unsigned char, 2 + 8 + 64> head{};
    Signature sig;
    if (!decodeExact(lines[1], head) || !decodeExact(lines[3], sig.globalSignature) || head[0] != 'E')
        return std::nullopt;
    // The case of the second letter decides what was signed: "Ed" the file's own bytes, "ED" their
    // BLAKE2b-512 digest. Other letters are refused, since there would be no telling what to
    // verify.
    if (head[1] == 'd')
        sig.algorithm = Algorithm::Legacy;
    else if (head[1] == 'D')
        sig.algorithm = Algorithm::Prehashed;
    else
        return std::nullopt;
    std::copy_n(head.begin() + 2, sig.keyId.size(), sig.keyId.begin());
    std::copy_n(head.begin() + 2 + 8, sig.signature.size(), sig.signature.begin());
    // Taken byte for byte, inner and trailing spaces included, because the global signature covers
    // it exactly as it stands.
    sig.trustedComment = lines[2].mid(static_cast<qsizetype>(std::strlen(kTrustedPrefix)));
    return sig;
}

// An absent file gives std::nullopt, which `verify` takes as no signature at all; a file that
// exists but cannot be read throws IoError, so the two cases are not confused.
std::optional<QByteArray> readSignatureFile(const QString& localPath) {
    QFile file(localPath);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(localPath, file.errorString()));
    // One byte more than the limit is enough: a file of 65537 bytes or more comes back as 65537
    // bytes, which `parseSignature` refuses for its size, while one of exactly 65536 is still
    // parsed.
    const QByteArray text = file.read(kMaxSignatureFile + 1);
    // A failed read returns an empty or short array, so the error state has to be asked for;
    // otherwise a disk error would look like a malformed signature.
    if (file.error() != QFileDevice::NoError)
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(localPath, file.errorString()));
    return text;
}

// The cheap checks come first: the file is not read when the signature is absent or malformed or
// names an unknown key. Every refusal is a returned outcome; exceptions are left for read errors
// and a libsodium that does not start.
Verdict verify(const std::optional<QByteArray>& signatureText, std::span<const PublicKey> keys, QIODevice& file) {
    Verdict verdict;
    if (!signatureText)
        return verdict;
    const std::optional<Signature> sig = parseSignature(*signatureText);
    if (!sig) {
        verdict.outcome = Outcome::Malformed;
        return verdict;
    }
    // Set before the key is looked up, so that the refusal for an unknown key can name the id it
    // lacks.
    verdict.keyId = keyIdText(sig->keyId);
    // The id only selects the key and proves nothing by itself. When two keys share an id, the
    // first in the list is used and the other is not tried.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const PublicKey& k) { return k.id == sig->keyId; });
    if (key == keys.end()) {
        verdict.outcome = Outcome::UnknownKey;
        return verdict;
    }
    initSodium();
    bool fileVerifies = false;
    if (sig->algorithm == Algorithm::Prehashed) {
        fileVerifies = prehashedVerifies(*sig, *key, file);
    } else {
        const std::optional<QByteArray> whole = legacyMessage(file);
        if (!whole) {
            verdict.outcome = Outcome::LegacyTooLarge;
            return verdict;
        }
        fileVerifies = verifies(sig->signature, reinterpret_cast<const unsigned char*>(whole->constData()),
                                static_cast<std::size_t>(whole->size()), *key);
    }
    if (!fileVerifies) {
        verdict.outcome = Outcome::BadFileSignature;
        return verdict;
    }
    if (!commentSignatureVerifies(*sig, *key)) {
        verdict.outcome = Outcome::BadCommentSignature;
        return verdict;
    }
    verdict.outcome = Outcome::Verified;
    // Filled in on this path alone, so no other verdict from here carries a comment that a caller
    // could take for a proven one.
    verdict.trustedComment = sig->trustedComment;
    return verdict;
}

// The file is opened before the signature is looked at, so an unreadable file throws IoError even
// when there is no signature.
Verdict verifyFile(const std::optional<QByteArray>& signatureText, std::span<const PublicKey> keys,
                   const QString& localFile) {
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(localFile, file.errorString()));
    return verify(signatureText, keys, file);
}

// Finds a "name=value" field among words parted by white space: from "versao=1.2 arquivo=a.exe",
// the name "arquivo" gives "a.exe". A value ends at the first space, the name is case-sensitive
// and the first match wins. "versao=" with nothing after it gives an empty text, not std::nullopt.
std::optional<QString> trustedField(const QByteArray& trustedComment, const char* name) {
    const QByteArray prefix = QByteArray(name) + '=';
    for (const QByteArray& field : trustedComment.simplified().split(' ')) {
        if (field.startsWith(prefix))
            return QString::fromUtf8(field.mid(prefix.size()));
    }
    return std::nullopt;
}

// Words the refusal for the user; a verified verdict gives an empty text. The switch has no
// default, so compilers that warn about unhandled enumerators can point here when an outcome is
// added.
QString refusalReason(const Verdict& verdict) {
    switch (verdict.outcome) {
    case Outcome::Missing:
        return verdict.detail.isEmpty()
                   ? QStringLiteral("a assinatura (arquivo .minisig) não foi encontrada")
                   : QStringLiteral("a assinatura (arquivo .minisig) não foi obtida: %1").arg(verdict.detail);
    case Outcome::Malformed:
        return QStringLiteral("o arquivo de assinatura (.minisig) não está no formato do minisign");
    case Outcome::UnknownKey:
        return QStringLiteral("a assinatura foi feita com a chave %1, que não está em [assinatura] chave_publica")
            .arg(verdict.keyId);
    case Outcome::LegacyTooLarge:
        return QStringLiteral("a assinatura está no formato antigo do minisign (\"Ed\", feita com a opção -l), que só "
                              "é aceito para arquivos de até %1 MiB, e este arquivo é maior; o publicador deve "
                              "assiná-lo de novo sem a opção -l")
            .arg(kMaxLegacySignedFile / (1024 * 1024));
    case Outcome::BadFileSignature:
        return QStringLiteral("a assinatura não confere com o arquivo (ele foi alterado depois de assinado, ou não é "
                              "o arquivo que foi assinado)");
    case Outcome::BadCommentSignature:
        return QStringLiteral("o comentário confiável da assinatura foi alterado (a assinatura global não confere)");
    case Outcome::Verified:
        break;
    }
    return QString();
}

// Holds the signed comment against what is being installed, since a genuine signature may belong
// to an older version or to another file. Returns the reason for refusal, or std::nullopt when all
// agrees. Pass only the comment of a verified verdict: nothing is verified here.
std::optional<QString> promiseMismatch(const QByteArray& trustedComment, const QString& versionKey,
                                       const QString& fileName) {
    // An empty key means there is no version to compare; the file name is still checked.
    if (!versionKey.isEmpty()) {
        const std::optional<QString> versao = trustedField(trustedComment, "versao");
        if (!versao)
            return QStringLiteral("o comentário confiável da assinatura não informa a versão (versao=)");
        // Both sides are compared as version keys, so the signed text goes through VersionKey
        // first; the message shows it as it was signed.
        if (VersionKey(*versao) != versionKey)
            return QStringLiteral("a assinatura é da versão %1, e o servidor publica a versão %2")
                .arg(*versao, VersionKeyDisplay(versionKey));
    }
    const std::optional<QString> arquivo = trustedField(trustedComment, "arquivo");
    if (!arquivo)
        return QStringLiteral("o comentário confiável da assinatura não informa o arquivo (arquivo=)");
    if (arquivo->compare(fileName, Qt::CaseInsensitive) != 0)
        return QStringLiteral("a assinatura é do arquivo \"%1\", e não de \"%2\"").arg(*arquivo, fileName);
    return std::nullopt;
}

QString channelText(Channel channel) {
    switch (channel) {
    case Channel::Test:
        return QStringLiteral("testes");
    case Channel::Program:
        return QStringLiteral("programa");
    case Channel::Production:
        // Leaves the switch for the return below it, so a value outside the enumeration would also
        // read as production.
        break;
    }
    return QStringLiteral("producao");
}

// A comment without "canal=" counts as production: it passes when production is expected and is
// refused for the test and program channels. An empty "canal=" is a value like any other and
// matches none of them.
std::optional<QString> channelMismatch(const QByteArray& trustedComment, Channel expected) {
    const QString wanted = channelText(expected);
    const std::optional<QString> canal = trustedField(trustedComment, "canal");
    if (!canal) {
        if (expected == Channel::Production)
            return std::nullopt;
        return QStringLiteral("o comentário confiável da assinatura não informa o canal (canal=), o que vale como "
                              "\"%1\", e esta atualização só aceita o canal \"%2\"")
            .arg(channelText(Channel::Production), wanted);
    }
    if (canal->compare(wanted, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return QStringLiteral("a assinatura é do canal \"%1\", e esta atualização só aceita o canal \"%2\"")
        .arg(*canal, wanted);
}

namespace {

// minisign's secret key file: "Ed" (signature algorithm), the key derivation ("Sc" for
// scrypt, two zero bytes for none), "B2" (BLAKE2b checksum), the scrypt salt and its limits
// (64-bit little-endian), then the key id, the secret key and its checksum, the last three
// encrypted together by XOR with scrypt's output for the password.
constexpr qsizetype kSaltSize = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr qsizetype kEncryptedSize = 8 + 64 + 32;
// 6 bytes of letters, 32 of salt, 16 of limits and 104 of encrypted part make 158. The salt
// therefore starts at byte 6, the limits at 38 and the encrypted part at 54, the offsets
// `decodeSecretKey` steps through.
constexpr qsizetype kSecretKeyFileSize = 2 + 2 + 2 + kSaltSize + 8 + 8 + kEncryptedSize;

// The decoded key file, wiped when it goes out of scope, also when an exception leaves the
// function. After decryption in place, `bytes` holds the secret key in the clear.
struct KeyFileFields {
    bool encrypted = false;
    std::array<unsigned char, kSecretKeyFileSize> bytes{};
    ~KeyFileFields() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Starts at the last byte, the most significant one: 00 00 00 02 00 00 00 00 gives 2 × 2^24 =
// 33554432. Building the value by shifts makes it independent of the machine's byte order and of
// alignment.
quint64 littleEndian64(const unsigned char* bytes) {
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Fills the caller's struct instead of returning one, so the decoded bytes stay in the single
// place that its destructor wipes. It checks only the form; whether the key is intact is for
// `decodeSecretKey` to find out.
void readKeyFile(const QByteArray& keyFileText, KeyFileFields& fields) {
    const QString notAKey =
        QStringLiteral("o arquivo não é uma chave secreta do minisign (a que \"minisign -G\" grava, "
                       "como chave.key)");
    // Only the first 4096 bytes are looked at, which leaves ample room for the comment and the 212
    // base64 characters of the key.
    QList<QByteArray> lines = keyFileText.left(4096).split('\n');
    if (lines.size() < 2 || !lines[0].startsWith(kUntrustedPrefix))
        throw Error(notAKey);
    if (!decodeExact(lines[1].trimmed(), fields.bytes))
        throw Error(notAKey);
    const unsigned char* b = fields.bytes.data();
    if (b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2')
        throw Error(notAKey);
    if (b[2] == 'S' && b[3] == 'c')
        fields.encrypted = true;
    else if (b[2] == 0 && b[3] == 0)
        fields.encrypted = false;
    else
        throw Error(QStringLiteral("a chave secreta usa uma derivação de senha que o minisign não usa"));
}

} // namespace

SecretKey::~SecretKey() {
    sodium_memzero(key.data(), key.size());
}

// Moving a std::array copies its bytes, so the source must be wiped here or a second copy of the
// secret would linger. The id is not secret and stays.
SecretKey::SecretKey(SecretKey&& other) noexcept : id(other.id), key(other.key) {
    sodium_memzero(other.key.data(), other.key.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    id = other.id;
    key = other.key;
    sodium_memzero(other.key.data(), other.key.size());
    return *this;
}

PublicKey SecretKey::publicKey() const {
    PublicKey pk;
    pk.id = id;
    // libsodium keeps an Ed25519 secret key as the 32-byte seed followed by the 32-byte public
    // key, so the public half is copied, not computed.
    std::copy_n(key.begin() + 32, pk.key.size(), pk.key.begin());
    return pk;
}

// Lets a caller find out whether to ask for a password before decoding; a text that is not a key
// file throws, as it does in `decodeSecretKey`.
bool secretKeyNeedsPassword(const QByteArray& keyFileText) {
    KeyFileFields fields;
    readKeyFile(keyFileText, fields);
    return fields.encrypted;
}

// Derives a stream from the password, removes it from the encrypted part by XOR, then checks the
// key in two ways before returning it. For a key without a password, `password` is ignored.
SecretKey decodeSecretKey(const QByteArray& keyFileText, const QByteArray& password) {
    initSodium();
    KeyFileFields fields;
    readKeyFile(keyFileText, fields);
    unsigned char* const salt = fields.bytes.data() + 6;
    unsigned char* const limits = salt + kSaltSize;
    unsigned char* const encrypted = limits + 16;
    if (fields.encrypted) {
        const quint64 opslimit = littleEndian64(limits);
        const quint64 memlimit = littleEndian64(limits + 8);
        // The limit comes from the file, so it is checked before scrypt tries to allocate that
        // much.
        if (memlimit > kMaxKeyFileMemory)
            throw Error(
                QStringLiteral("a chave secreta pede %1 MiB de memória para derivar a senha, mais que os %2 MiB "
                               "aceitos")
                    .arg(memlimit / (1024 * 1024))
                    .arg(kMaxKeyFileMemory / (1024 * 1024)));
        std::array<unsigned char, kEncryptedSize> stream{};
        // Set up before the derivation, so the stream is wiped on the error path too; together
        // with the key file it would give away the secret.
        const auto wipeStream = qScopeGuard([&] { sodium_memzero(stream.data(), stream.size()); });
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.constData(),
                                               static_cast<unsigned long long>(password.size()), salt, opslimit,
                                               static_cast<std::size_t>(memlimit)) != 0)
            throw Error(QStringLiteral("não houve memória para derivar a senha da chave secreta (%1 MiB)")
                            .arg(memlimit / (1024 * 1024)));
        // Works in place: from here on the key id, the secret key and the checksum are readable in
        // `fields`.
        for (qsizetype i = 0; i < kEncryptedSize; ++i)
            encrypted[i] ^= stream[static_cast<std::size_t>(i)];
    }
    SecretKey key;
    std::copy_n(encrypted, key.id.size(), key.id.begin());
    std::copy_n(encrypted + 8, key.key.size(), key.key.begin());
    const unsigned char* const checksum = encrypted + 8 + 64;
    // The checksum is BLAKE2b-256 of the algorithm, the key id and the secret key; minisign
    // leaves it zero in a key without a password, where it proves nothing anyway.
    std::array<unsigned char, 32> computed{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, computed.size());
    crypto_generichash_update(&state, fields.bytes.data(), 2);
    crypto_generichash_update(&state, key.id.data(), key.id.size());
    crypto_generichash_update(&state, key.key.data(), key.key.size());
    crypto_generichash_final(&state, computed.data(), computed.size());
    // A wrong password still yields a stream, and so a key of meaningless bytes; this comparison
    // is what notices it.
    if (fields.encrypted && sodium_memcmp(computed.data(), checksum, computed.size()) != 0)
        throw Error(
            QStringLiteral("a senha da chave secreta está errada (a soma de verificação da chave não confere)"));
    // The public half must follow from the seed: a damaged key would sign what nothing verifies.
    std::array<unsigned char, 32> derived{};
    std::array<unsigned char, 64> again{};
    crypto_sign_seed_keypair(derived.data(), again.data(), key.key.data());
    // `again` receives a full copy of the secret key, so it is wiped before the comparison below
    // can throw.
    sodium_memzero(again.data(), again.size());
    if (sodium_memcmp(derived.data(), key.key.data() + 32, derived.size()) != 0)
        throw Error(QStringLiteral("a chave secreta está danificada (a chave pública dela não corresponde à secreta)"));
    return key;
}

// Writes a prehashed signature only, in the four lines `parseSignature` reads. The whole file is
// hashed from its current position, and a read error throws before anything is signed.
QByteArray sign(const SecretKey& key, QIODevice& file, const QByteArray& trustedComment,
                const QByteArray& untrustedComment) {
    // The format goes by line position: a line break inside a comment would push the signatures
    // off the lines where the reader looks for them.
    if (trustedComment.contains('\n') || trustedComment.contains('\r') || untrustedComment.contains('\n') ||
        untrustedComment.contains('\r'))
        throw Error(QStringLiteral("um comentário da assinatura não pode ter quebras de linha"));
    initSodium();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    readAll(file, std::numeric_limits<qint64>::max(),
            [&](const unsigned char* data, std::size_t n) { crypto_generichash_update(&state, data, n); });
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());

    std::array<unsigned char, 2 + 8 + 64> line{'E', 'D'};
    std::copy(key.id.begin(), key.id.end(), line.begin() + 2);
    unsigned char* const signature = line.data() + 2 + 8;
    crypto_sign_detached(signature, nullptr, digest.data(), digest.size(), key.key.data());
    // The file's signature must be made first, because the global one signs those 64 bytes plus
    // the trusted comment, the same message `commentSignatureVerifies` rebuilds.
    QByteArray global(reinterpret_cast<const char*>(signature), 64);
    global += trustedComment;
    std::array<unsigned char, 64> globalSignature{};
    crypto_sign_detached(globalSignature.data(), nullptr, reinterpret_cast<const unsigned char*>(global.constData()),
                         static_cast<unsigned long long>(global.size()), key.key.data());
    const auto base64 = [](const unsigned char* bytes, std::size_t size) {
        return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)).toBase64();
    };
    return kUntrustedPrefix + untrustedComment + '\n' + base64(line.data(), line.size()) + '\n' + kTrustedPrefix +
           trustedComment + '\n' + base64(globalSignature.data(), globalSignature.size()) + '\n';
}

} // namespace atualizar::update::minisign
