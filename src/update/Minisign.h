#pragma once

// Publisher signatures in the format of the minisign tool (Ed25519): public keys, signature
// files, their verification through libsodium, and what the signed trusted comment promises.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace atualizar::update::minisign {

// A signature file is named after the file it signs, with this ending.
inline constexpr char kFileSuffix[] = ".minisig";

using KeyId = std::array<unsigned char, 8>;

// A public key as the base64 line of a minisign ".pub" file carries it: "Ed", key id, key.
struct PublicKey {
    KeyId id{};
    std::array<unsigned char, 32> key{};
};

// One key from its base64 line ("RWQ..."); std::nullopt when the text is not one.
std::optional<PublicKey> parsePublicKey(const QString& base64Line);

// The keys of the deployment's [assinatura] chave_publica: base64 lines separated by commas,
// blanks around each ignored; an empty text gives no key (signatures are not required).
// Throws atualizar::Error naming the entry that is not a minisign public key.
std::vector<PublicKey> parsePublicKeys(const QString& commaSeparated);

// The key id as minisign prints it: hex, capitals, no leading zeros ("649B640AA9F1DE60").
QString keyIdText(const KeyId& id);

enum class Algorithm {
    Legacy,    // "Ed": Ed25519 over the file itself
    Prehashed, // "ED": Ed25519 over the file's BLAKE2b-512 digest
};

// The largest file a legacy signature is checked over. Ed25519 as libsodium verifies it needs
// the whole message in memory at once, so a legacy-signed file is held whole while it is
// checked; the pre-hashed form is streamed and has no such limit. Well above an updater's size
// (tens of megabytes), so that releases signed in the legacy form keep verifying, yet a file
// a server makes arbitrarily large is never held whole.
inline constexpr qint64 kMaxLegacySignedFile = 128 * 1024 * 1024;

// A signature file (".minisig"): four lines, the untrusted comment, the base64 signature
// line, "trusted comment: " with its text, and the base64 global signature, which signs the
// signature followed by the trusted comment's text.
struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId keyId{};
    std::array<unsigned char, 64> signature{};
    QByteArray trustedComment; // the text after "trusted comment: ", without the line break
    std::array<unsigned char, 64> globalSignature{};
};

// Lines may end in "\n" or "\r\n". std::nullopt for anything that is not such a file
// (including a file larger than any signature file).
std::optional<Signature> parseSignature(const QByteArray& fileText);

// The text of a signature file on this machine, read up to a little more than any signature
// file holds (parseSignature refuses the rest); std::nullopt when there is no such file.
// Throws atualizar::IoError when it exists but cannot be read.
std::optional<QByteArray> readSignatureFile(const QString& localPath);

// How a file stands against its signature, in the order the checks are made.
enum class Outcome {
    Missing,             // no signature file
    Malformed,           // the signature file does not parse
    UnknownKey,          // signed with a key that is not configured
    LegacyTooLarge,      // a legacy signature over a file larger than kMaxLegacySignedFile
    BadFileSignature,    // the signature does not verify over the file
    BadCommentSignature, // the global signature does not verify over the trusted comment
    Verified,
};

struct Verdict {
    Outcome outcome = Outcome::Missing;
    QString keyId;             // once the signature file parsed
    QByteArray trustedComment; // once the global signature verified
    QString detail;            // Missing: why the signature file could not be had
};

// Checks `file` (open for reading, read from its position to its end) against the text of
// its signature file (std::nullopt: there is none) and the configured keys. A legacy
// signature over more than kMaxLegacySignedFile bytes is refused unread when the device knows
// its size, and at the first block beyond the limit otherwise. Throws atualizar::IoError when
// the file cannot be read.
Verdict verify(const std::optional<QByteArray>& signatureText, std::span<const PublicKey> keys, QIODevice& file);
// The same for a local file by path.
Verdict verifyFile(const std::optional<QByteArray>& signatureText, std::span<const PublicKey> keys,
                   const QString& localFile);

// The value of "name=" in a trusted comment ("versao=15.2.3.5 arquivo=X.exe"): fields are
// separated by blanks, the first of a name counts. std::nullopt when the field is absent.
std::optional<QString> trustedField(const QByteArray& trustedComment, const char* name);

// Why a verdict other than Verified refuses the file, in Portuguese: the check that failed.
QString refusalReason(const Verdict& verdict);

// The release channel a trusted comment names with "canal=": builds for the sites, builds
// for the test server, or the installer of this program itself (never an ERP updater).
enum class Channel { Production, Test, Program };

// The channel as "canal=" spells it: "producao", "testes" or "programa".
QString channelText(Channel channel);

// Whether a verified trusted comment promises this release and this file: "versao=" whose
// version key equals `versionKey` (not looked at when empty) and "arquivo=" equal, without
// regard to case, to `fileName`. The Portuguese reason when it does not; std::nullopt when it does.
std::optional<QString> promiseMismatch(const QByteArray& trustedComment, const QString& versionKey,
                                       const QString& fileName);

// Whether a verified trusted comment was signed for the channel `expected`: "canal=" (read as
// trustedField reads it) equal, without regard to case, to channelText(expected). A comment
// without "canal=" counts as "producao", so that releases signed before channels were named
// keep their meaning. The Portuguese reason, naming the channel found and the one expected,
// when it was not; std::nullopt when it was.
std::optional<QString> channelMismatch(const QByteArray& trustedComment, Channel expected);

// A publisher's secret key, decoded from minisign's key file ("minisign -G"): its id and the
// Ed25519 secret key as libsodium holds it (the seed, then the public key). Wiped from memory
// when it goes.
class SecretKey final {
public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;

    KeyId id{};
    std::array<unsigned char, 64> key{};
    // The public key that verifies what this key signs.
    PublicKey publicKey() const;
};

// Whether a key file's secret key is encrypted with a password (minisign's scrypt, "Sc") or
// stored as it is (minisign -G -W). Throws atualizar::Error when the text is not a minisign
// secret key file of the algorithms minisign makes (Ed25519, BLAKE2b checksum).
bool secretKeyNeedsPassword(const QByteArray& keyFileText);

// The secret key of a key file, decrypted with `password` when it is encrypted (the password
// is ignored otherwise). A key file that asks scrypt for more than kMaxKeyFileMemory is
// refused, as is a decoded key whose public half does not follow from its seed. Throws
// atualizar::Error with the Portuguese reason: not a key file, a wrong password (the key's
// checksum does not match), a damaged key.
SecretKey decodeSecretKey(const QByteArray& keyFileText, const QByteArray& password);

// The most memory a key file may ask scrypt to use (minisign asks 1 GiB).
inline constexpr quint64 kMaxKeyFileMemory = 2ULL * 1024 * 1024 * 1024;

// The text of the signature file of `file` (read from its position to its end) signed with
// `key` in minisign's pre-hashed form ("ED"), with `trustedComment` (one line, signed by the
// global signature) and `untrustedComment` (one line, not signed). What minisign -V and
// verify() accept. Throws atualizar::IoError when the file cannot be read, atualizar::Error
// for a comment that holds a line break.
QByteArray sign(const SecretKey& key, QIODevice& file, const QByteArray& trustedComment,
                const QByteArray& untrustedComment);

} // namespace atualizar::update::minisign
