// Signature files and public keys made by the real minisign command, read and verified by
// the program's own reader; then the promises of the trusted comment.

#include "update/Minisign.h"

#include "core/Error.h"
#include "support/MinisignKey.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace atualizar::update::minisign {
namespace {

using test::MinisignKey;

// Tables of rows feed one parameterised test per area: whole signatures, configured public keys,
// printed key ids, the version, file and channel promised by a trusted comment, and secret key
// files. Rows that need keys hold functions rather than data, because the two keys exist only
// between the fixture's suite set-up and tear-down. Most damaged inputs start as a proper
// signature or key line in which one line or a few bytes are then changed, so a refusal points at
// that one change. Refusals are matched by a fragment of their Portuguese text. One test stands
// outside the tables and streams its file from a device of unknown size.
const QByteArray kFile = "#!/bin/sh\n# atualizador publicado\nexit 0\n" + QByteArray(3000, 'x');
// Verified rows must return exactly this text. The edited comment in TrustedCommentEdited differs
// from it only in the last digit of the version, 5 against 6.
const QString kComment = QStringLiteral("versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe");

// A file of `size` bytes, as large as the limit of the legacy form allows or more.
QByteArray fileOf(qint64 size) {
    // `size` must be at least the 3041 bytes of kFile, since the padding is the difference between
    // the two. The callers pass the legacy limit and one byte more.
    return kFile + QByteArray(size - kFile.size(), 'x');
}

// Two publishers' keys, made once for the suite.
struct Keys {
    // In most rows `a` is the configured key, while `b` plays the publisher the program does not
    // know or the second entry of the list.
    MinisignKey a;
    MinisignKey b;
};

// A table whose rows use the two keys, made once per suite.
template <typename Row> class WithKeys : public testing::TestWithParam<Row> {
public:
    // GoogleTest calls this without an object, once before the suite's first test, so the keys
    // have to be static. No row function may run earlier, as `keys` is null until then.
    static void SetUpTestSuite() { keys = std::make_unique<Keys>(); }
    static void TearDownTestSuite() { keys.reset(); }
    // Each Row type gets its own copy of this static, so the Verify and PublicKeys suites never
    // share keys.
    static inline std::unique_ptr<Keys> keys;
};

// Passes the printed key lines through the program's own parser, so a verified row also shows that
// the key was read properly. The order given is kept, which SecondOfTwoKeys relies on. Pointers
// avoid copying the keys into the list.
std::vector<PublicKey> keysOf(std::initializer_list<const MinisignKey*> keys) {
    std::vector<PublicKey> out;
    for (const MinisignKey* k : keys)
        out.push_back(parsePublicKey(k->publicKeyLine()).value());
    return out;
}

// Counts from 0: untrusted comment, signature, trusted comment, global signature. value() gives an
// empty array for an index past the end, where operator[] would assert.
QByteArray line(const QByteArray& signature, int index) {
    return signature.split('\n').value(index);
}

// Text that ends in a line end splits into a last empty piece, and the join turns that piece back
// into the final line end. The index must exist, because operator[] does not add lines.
QByteArray withLine(const QByteArray& signature, int index, const QByteArray& text) {
    QList<QByteArray> lines = signature.split('\n');
    lines[index] = text;
    return lines.join('\n');
}

// The signature line with its bytes changed by `edit` (0-1 algorithm, 2-9 key id, 10- signature).
QByteArray withSignatureBytes(const QByteArray& signature, const std::function<void(QByteArray&)>& edit) {
    // The line decodes to 2 + 8 + 64 = 74 bytes, which is 100 base64 characters. Encoding again
    // after the edit keeps the line well formed, so the reader meets only the changed bytes and
    // not a base64 error.
    QByteArray bytes = QByteArray::fromBase64(line(signature, 1));
    edit(bytes);
    return withLine(signature, 1, bytes.toBase64());
}

struct Input {
    // No value stands for a signature file that does not exist, which gives Missing. An empty
    // array is a file that exists with nothing in it, which gives Malformed.
    std::optional<QByteArray> signature;
    QByteArray file = kFile;
    std::vector<PublicKey> keys;
};

struct VerifyCase {
    const char* name;
    // Called inside the test body, when the suite's keys exist. The table itself is filled during
    // static initialisation, before any key has been made.
    std::function<Input(const Keys&)> make;
    Outcome outcome;
};

// Names the row in test listings.
void PrintTo(const VerifyCase& row, std::ostream* os) {
    *os << row.name;
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. Rows are free to use either key, but whatever they return must own its bytes,
// since the Input outlives the call.
const VerifyCase kVerifyCases[] = {
    {"Prehashed",
     [](const Keys& k) {
         return Input{k.a.sign(kFile, kComment), kFile, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"Legacy",
     [](const Keys& k) {
         // The third argument asks for the legacy form, in which the signature covers the file's
         // bytes themselves instead of their hash.
         return Input{k.a.sign(kFile, kComment, true), kFile, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"CrLfLineEndings",
     [](const Keys& k) {
         // The last line end is changed too. The test compares the trusted comment with kComment,
         // so a carriage return left at its end would fail the row.
         return Input{k.a.sign(kFile, kComment).replace("\n", "\r\n"), kFile, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"SecondOfTwoKeys",
     [](const Keys& k) {
         // Key `b` comes first, so a reader that tried only the first configured key would fail
         // here. The key has to be found by the id inside the signature.
         return Input{k.a.sign(kFile, kComment), kFile, keysOf({&k.b, &k.a})};
     },
     Outcome::Verified},
    {"EmptyFileSigned",
     [](const Keys& k) {
         // The explicit {} gives an empty file. Leaving the member out would bring in its default,
         // kFile.
         return Input{k.a.sign({}, kComment), {}, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"NoSignatureFile",
     [](const Keys& k) {
         return Input{std::nullopt, kFile, keysOf({&k.a})};
     },
     Outcome::Missing},
    {"EmptySignatureFile",
     [](const Keys& k) {
         // QByteArray() makes an optional that holds a value, unlike std::nullopt in the row
         // above, hence Malformed and not Missing.
         return Input{QByteArray(), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"Garbage",
     [](const Keys& k) {
         return Input{"isto não é uma assinatura\n", kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"UntrustedCommentMissing",
     [](const Keys& k) {
         const QByteArray sig = k.a.sign(kFile, kComment);
         // Dropping everything up to the first line end moves the other lines up by one, so the
         // signature stands where the untrusted comment belongs.
         return Input{sig.mid(sig.indexOf('\n') + 1), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"TrustedCommentPrefixMissing",
     [](const Keys& k) {
         // The words of the comment are unchanged and only the "trusted comment: " before them is
         // gone. The prefix is thus required even where the text after it could be read.
         return Input{withLine(k.a.sign(kFile, kComment), 2, kComment.toUtf8()), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"SignatureLineCut",
     [](const Keys& k) {
         const QByteArray sig = k.a.sign(kFile, kComment);
         // Cutting 4 of the 100 characters leaves 96, which is still whole base64 and decodes to
         // 72 bytes instead of 74. The refusal must therefore come from the length, not from the
         // decoding.
         return Input{withLine(sig, 1, line(sig, 1).chopped(4)), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"GlobalSignatureNotBase64",
     [](const Keys& k) {
         // Four characters make a full base64 group by length, but '@' is outside the alphabet, so
         // a decoder that skips unknown characters would be left with nothing.
         return Input{withLine(k.a.sign(kFile, kComment), 3, "@@@@"), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"UnknownAlgorithm",
     [](const Keys& k) {
         // Only the second algorithm letter changes, from "ED" to "Ex". The key id still names a
         // configured key, so the algorithm has to be judged in its own right.
         return Input{withSignatureBytes(k.a.sign(kFile, kComment), [](QByteArray& b) { b[1] = 'x'; }), kFile,
                      keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"TextAfterTheFourLines",
     [](const Keys& k) {
         return Input{k.a.sign(kFile, kComment) + "mais uma linha\n", kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"LargerThanAnySignatureFile",
     [](const Keys& k) {
         // The padding adds nothing but blank lines, unlike the text in the row above, and makes
         // the input more than 70 000 bytes long.
         return Input{k.a.sign(kFile, kComment) + QByteArray(70000, '\n'), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"AnotherKey",
     [](const Keys& k) {
         // The signature is sound but was made by `b`, and only `a` is configured. The test then
         // expects the verdict to carry the id of `b`.
         return Input{k.b.sign(kFile, kComment), kFile, keysOf({&k.a})};
     },
     Outcome::UnknownKey},
    {"FlippedByteInFile",
     [](const Keys& k) {
         QByteArray file = kFile;
         // Offset 20 holds the 'd' of "atualizador": 0x64 becomes 0x65, an 'e'. The size stays the
         // same, so only the signature can tell the two files apart.
         file[20] = static_cast<char>(file[20] ^ 1);
         return Input{k.a.sign(kFile, kComment), file, keysOf({&k.a})};
     },
     Outcome::BadFileSignature},
    {"LegacyFlippedByteInFile",
     [](const Keys& k) {
         // The file grows by one byte at its end instead of changing in place, which the legacy
         // form must notice as well.
         return Input{k.a.sign(kFile, kComment, true), kFile + "!", keysOf({&k.a})};
     },
     Outcome::BadFileSignature},
    {"PrehashedMarkedLegacy",
     [](const Keys& k) {
         // "ED" becomes "Ed", so a signature made over the file's hash is checked against the
         // file's own bytes and cannot match. The mark decides how the file is checked, and
         // changing it gains nothing.
         return Input{withSignatureBytes(k.a.sign(kFile, kComment), [](QByteArray& b) { b[1] = 'd'; }), kFile,
                      keysOf({&k.a})};
     },
     Outcome::BadFileSignature},
    {"KeyIdOfAConfiguredKeyOnAnotherKeysSignature",
     [](const Keys& k) {
         // A public key decodes to 2 algorithm bytes, 8 id bytes and 32 key bytes, so the id is
         // the 8 bytes from offset 2, the same place as in a signature.
         const QByteArray idOfA = QByteArray::fromBase64(k.a.publicKeyLine().toLatin1()).mid(2, 8);
         // With its id replaced, the signature made by `b` leads the reader to key `a`, and the
         // check against `a` fails. The id only chooses a key and proves nothing about who signed.
         return Input{withSignatureBytes(k.b.sign(kFile, kComment), [&](QByteArray& b) { b.replace(2, 8, idOfA); }),
                      kFile, keysOf({&k.a})};
     },
     Outcome::BadFileSignature},
    {"LegacyAtTheLimit",
     [](const Keys& k) {
         // The limit is inclusive: exactly kMaxLegacySignedFile bytes still verify, and the next
         // row shows that one byte more is refused although its signature is sound.
         const QByteArray file = fileOf(kMaxLegacySignedFile);
         return Input{k.a.sign(file, kComment, true), file, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"LegacyOneByteOverTheLimit",
     [](const Keys& k) {
         const QByteArray file = fileOf(kMaxLegacySignedFile + 1);
         return Input{k.a.sign(file, kComment, true), file, keysOf({&k.a})};
     },
     Outcome::LegacyTooLarge},
    {"PrehashedOverTheLegacyLimit",
     [](const Keys& k) {
         // Same size as the refused legacy row, but a hash can be computed piece by piece, so the
         // limit does not apply to this form.
         const QByteArray file = fileOf(kMaxLegacySignedFile + 1);
         return Input{k.a.sign(file, kComment), file, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"TrustedCommentEdited",
     [](const Keys& k) {
         // The file signature still holds, so the outcome shows the second check at work: the
         // global signature covers the file signature together with the trusted comment.
         return Input{withLine(k.a.sign(kFile, kComment), 2,
                               "trusted comment: versao=15.2.3.6 arquivo=Tessavin_Atualizador_ERP.exe"),
                      kFile, keysOf({&k.a})};
     },
     Outcome::BadCommentSignature},
    {"GlobalSignatureOfAnotherComment",
     [](const Keys& k) {
         const QByteArray other = k.a.sign(kFile, QStringLiteral("versao=15.2.3.6 arquivo=x.exe"));
         return Input{withLine(k.a.sign(kFile, kComment), 3, line(other, 3)), kFile, keysOf({&k.a})};
     },
     Outcome::BadCommentSignature},
};

class Verify : public WithKeys<VerifyCase> {};

// A refused verdict must hold no trusted comment, so a caller cannot act on words that were not
// verified, and it must give a reason. For a verified one the reverse holds: the comment is there
// and the reason is empty.
TEST_P(Verify, NamesTheFirstCheckThatFails) {
    const VerifyCase& c = GetParam();
    // Kept in a local that is not const because QBuffer works on the array it is pointed at. `in`
    // must outlive `file`.
    Input in = c.make(*keys);
    QBuffer file(&in.file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Verdict verdict = verify(in.signature, in.keys, file);
    EXPECT_EQ(verdict.outcome, c.outcome);
    if (c.outcome == Outcome::Verified) {
        EXPECT_EQ(verdict.trustedComment, kComment.toUtf8());
        EXPECT_TRUE(refusalReason(verdict).isEmpty());
        return;
    }
    EXPECT_TRUE(verdict.trustedComment.isEmpty());
    EXPECT_FALSE(refusalReason(verdict).isEmpty());
    // The only row with this outcome is signed by `b`, so the id shown to the user has to be that
    // of `b`, in the form minisign prints.
    if (c.outcome == Outcome::UnknownKey) {
        EXPECT_EQ(verdict.keyId, keys->b.printedKeyId());
        EXPECT_TRUE(refusalReason(verdict).contains(keys->b.printedKeyId()));
    }
    if (c.outcome == Outcome::LegacyTooLarge) {
        EXPECT_TRUE(refusalReason(verdict).contains(QStringLiteral("formato antigo do minisign")))
            << refusalReason(verdict).toStdString();
        EXPECT_TRUE(refusalReason(verdict).contains(QStringLiteral("até 128 MiB")));
        // A QBuffer knows its size beforehand, so the refusal must come from the size alone. A
        // position other than 0 means bytes were read first.
        EXPECT_EQ(file.pos(), 0) << "the file was read before it was refused";
    }
}

INSTANTIATE_TEST_SUITE_P(SignatureFiles, Verify, testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that only streams (no size known beforehand): `size` bytes of 'x', counted as read.
class Stream final : public QIODevice {
public:
    explicit Stream(qint64 size) : m_size(size) {}
    // For a sequential device size() does not give the full length, so the reader can learn that
    // the limit is passed only by counting what it reads.
    bool isSequential() const override { return true; }
    // Counts what QIODevice took from readData, its own read-ahead included, so it can run a
    // little beyond what the reader asked for.
    qint64 handedOut() const { return m_handedOut; }

protected:
    qint64 readData(char* data, qint64 max) override {
        // Never hands out more than remains. Once all `m_size` bytes are gone, n is 0.
        const qint64 n = std::min(max, m_size - m_handedOut);
        std::fill_n(data, n, 'x');
        m_handedOut += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_size;
    qint64 m_handedOut = 0;
};

// A file only streamed is read as far as the limit of the legacy form and no further.
TEST(LegacySignature, OverAStreamStopsReadingPastTheLimit) {
    const MinisignKey key;
    // Signs the 16 bytes that Stream(16) will produce, so the same signature serves the small
    // stream below. For the huge one its content does not matter, since the limit is reached
    // first.
    const QByteArray signature = key.sign(QByteArray(16, 'x'), kComment, true);
    const std::vector<PublicKey> keys = keysOf({&key});
    // With the 128 MiB named in the refusal text this makes 8 GiB. The bytes are generated on
    // demand, so the size costs nothing unless the reader fails to stop.
    const qint64 huge = 64 * kMaxLegacySignedFile;
    Stream stream(huge);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    EXPECT_EQ(verify(signature, keys, stream).outcome, Outcome::LegacyTooLarge);
    // The 4 MiB leave room for the block in which the limit is crossed and for the device's
    // read-ahead. Reading on to the end would exceed this bound many times over.
    EXPECT_LT(stream.handedOut(), kMaxLegacySignedFile + 4 * 1024 * 1024);

    Stream small(16); // the signed bytes, streamed, still verify
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    EXPECT_EQ(verify(signature, keys, small).outcome, Outcome::Verified);
}

// ---------------------------------------------------------------------------------------

struct KeysCase {
    const char* name;
    std::function<QString(const MinisignKey& a, const MinisignKey& b)> text;
    int count;         // keys read, or -1 when the text is refused
    const char* error; // a part of the refusal
};

// Names the row in test listings.
void PrintTo(const KeysCase& row, std::ostream* os) {
    *os << row.name;
}

// The counterpart of withSignatureBytes for a public key line: 42 bytes, 56 characters of base64.
// The edited bytes are encoded again, so the line stays readable as base64.
QString reencoded(const QString& keyLine, const std::function<void(QByteArray&)>& edit) {
    QByteArray bytes = QByteArray::fromBase64(keyLine.toLatin1());
    edit(bytes);
    return QString::fromLatin1(bytes.toBase64());
}

// SecondCut drops 4 of the 56 characters of the second key, which leaves 39 of its 42 bytes. The
// "A chave 2" it expects shows that refusals number the keys from 1 and that one bad entry refuses
// the whole text.
const KeysCase kKeysCases[] = {
    {"One", [](const MinisignKey& a, const MinisignKey&) { return a.publicKeyLine(); }, 1, nullptr},
    {"TwoWithBlanks",
     [](const MinisignKey& a, const MinisignKey& b) {
         // Blanks and a tab stand on both sides of the comma and at both ends, and all must be
         // trimmed before a key is decoded.
         return QStringLiteral(" %1 ,\t%2 ").arg(a.publicKeyLine(), b.publicKeyLine());
     },
     2, nullptr},
    {"Empty", [](const MinisignKey&, const MinisignKey&) { return QString(); }, 0, nullptr},
    {"EmptyEntriesSkipped",
     [](const MinisignKey& a, const MinisignKey&) { return QStringLiteral(" ,%1,, ").arg(a.publicKeyLine()); }, 1,
     nullptr},
    {"Garbage", [](const MinisignKey&, const MinisignKey&) { return QStringLiteral("chave"); }, -1, "A chave 1 "},
    {"SecondCut",
     [](const MinisignKey& a, const MinisignKey& b) { return a.publicKeyLine() + ',' + b.publicKeyLine().chopped(4); },
     -1, "A chave 2 "},
    {"LongerThanAKey",
     [](const MinisignKey& a, const MinisignKey&) {
         // Three more bytes make 45, which encode to 60 characters without padding. The base64 is
         // whole and the first 42 bytes are a real key, so only the length is wrong.
         return reencoded(a.publicKeyLine(), [](QByteArray& b) { b.append(3, '\0'); });
     },
     -1, "não é uma chave pública do minisign"},
    {"NotAnEd25519Key",
     [](const MinisignKey& a, const MinisignKey&) {
         // "ED" is a valid mark in a signature but not in a public key, whose mark is "Ed". The
         // length is right, so the algorithm alone must cause the refusal.
         return reencoded(a.publicKeyLine(), [](QByteArray& b) { b[1] = 'D'; });
     },
     -1, "não é uma chave pública do minisign"},
    {"WholePubFile",
     [](const MinisignKey& a, const MinisignKey&) {
         // The text has a line end but no comma, so it counts as a single entry, number 1. Only
         // the key line itself is accepted as a setting, not the file around it.
         return QStringLiteral("untrusted comment: minisign public key\n") + a.publicKeyLine();
     },
     -1, "A chave 1 "},
};

class PublicKeys : public WithKeys<KeysCase> {};

TEST_P(PublicKeys, AreReadAsMinisignPrintsThem) {
    const KeysCase& c = GetParam();
    const QString text = c.text(keys->a, keys->b);
    if (c.count < 0) {
        // FAIL() returns from the test and does not throw an Error, so the handler below cannot
        // take it for the expected refusal.
        try {
            parsePublicKeys(text);
            FAIL() << "accepted";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.error))) << e.text().toStdString();
        }
        return;
    }
    const std::vector<PublicKey> read = parsePublicKeys(text);
    // Must stop the test on a mismatch, as the loop indexes `read` up to c.count. `expected` has
    // two entries, so no row may ask for more than 2.
    ASSERT_EQ(static_cast<int>(read.size()), c.count);
    // The ids read are those minisign printed, in the order written.
    const MinisignKey* expected[] = {&keys->a, &keys->b};
    for (int i = 0; i < c.count; ++i)
        EXPECT_EQ(keyIdText(read[static_cast<std::size_t>(i)].id), expected[i]->printedKeyId());
}

INSTANTIATE_TEST_SUITE_P(ChavePublica, PublicKeys, testing::ValuesIn(kKeysCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The key id as minisign prints it beside a key: the little-endian number, no leading zeros.
struct KeyIdCase {
    const char* name;
    KeyId id;
    const char* printed;
};

// Names the row in test listings.
void PrintTo(const KeyIdCase& row, std::ostream* os) {
    *os << row.name;
}

// The bytes are in stored order, lowest first: 0x01, 0x02 and six zeros make the number 0x0201,
// printed as "201". Zeros are dropped by digit and not by byte, and an id of zero still prints one
// digit.
const KeyIdCase kKeyIdCases[] = {
    {"AllDigits", {0x60, 0xDE, 0xF1, 0xA9, 0x0A, 0x64, 0x9B, 0x64}, "649B640AA9F1DE60"},
    {"LeadingZeroDropped", {0xA0, 0xCF, 0x19, 0x99, 0x85, 0x20, 0x53, 0x0B}, "B5320859919CFA0"},
    {"LeadingZeroBytesDropped", {0x01, 0x02, 0, 0, 0, 0, 0, 0}, "201"},
    {"Zero", {0, 0, 0, 0, 0, 0, 0, 0}, "0"},
};

class KeyIds : public testing::TestWithParam<KeyIdCase> {};

TEST_P(KeyIds, ArePrintedAsMinisignPrintsThem) {
    EXPECT_EQ(keyIdText(GetParam().id), QString::fromLatin1(GetParam().printed));
}

INSTANTIATE_TEST_SUITE_P(Ids, KeyIds, testing::ValuesIn(kKeyIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

struct PromiseCase {
    const char* name;
    const char* comment;
    const char* versionKey; // "" : not looked at
    const char* mismatch;   // nullptr: kept; else a part of the reason
};

// Names the row in test listings.
void PrintTo(const PromiseCase& row, std::ostream* os) {
    *os << row.name;
}

const PromiseCase kPromiseCases[] = {
    {"ThisReleaseThisFile", "versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe", "15020305", nullptr},
    {"FileNameInAnotherCase", "versao=15.2.3.5 arquivo=tessavin_atualizador_erp.EXE", "15020305", nullptr},
    {"VersionZeroPadded", "versao=15.02.03.05 arquivo=Tessavin_Atualizador_ERP.exe", "15020305", nullptr},
    {"FieldsInAnyOrderAndBlanks", "  arquivo=Tessavin_Atualizador_ERP.exe\tversao=15.2.3.5 nota=x ", "15020305",
     nullptr},
    {"VersionNotAskedFor", "arquivo=Tessavin_Atualizador_ERP.exe", "", nullptr},
    {"AnotherRelease", "versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe", "15020305",
     "a assinatura é da versão 15.2.3.4, e o servidor publica a versão 15.02.03.05"},
    {"AnotherProduct", "versao=15.2.3.5 arquivo=Tessavin_Atualizador.exe", "15020305",
     "a assinatura é do arquivo \"Tessavin_Atualizador.exe\", e não de \"Tessavin_Atualizador_ERP.exe\""},
    {"NoVersion", "arquivo=Tessavin_Atualizador_ERP.exe", "15020305", "não informa a versão (versao=)"},
    {"NoFile", "versao=15.2.3.5", "15020305", "não informa o arquivo (arquivo=)"},
    {"MinisignsOwnComment", "timestamp:1765700000\tfile:Tessavin_Atualizador_ERP.exe\thashed", "15020305",
     "não informa a versão"},
    {"NameAsPartOfAnotherField", "xversao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe", "15020305",
     "não informa a versão"},
};

// `reason` is none when `expected` is nullptr, and holds `expected` otherwise.
void expectReason(const std::optional<QString>& reason, const char* expected) {
    if (!expected) {
        EXPECT_FALSE(reason) << reason.value_or(QString()).toStdString();
        return;
    }
    // Stops here if there is no reason, because the next line dereferences it. The ASSERT leaves
    // only this helper, so callers must not rely on it to end their test.
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->contains(QString::fromUtf8(expected))) << reason->toStdString();
}

class Promise : public testing::TestWithParam<PromiseCase> {};

TEST_P(Promise, TrustedCommentNamesThisReleaseAndFile) {
    const PromiseCase& c = GetParam();
    // The expected file name is the same for every row, so the rows vary only the comment and the
    // version asked for.
    const std::optional<QString> mismatch = promiseMismatch(QByteArray(c.comment), QString::fromLatin1(c.versionKey),
                                                            QStringLiteral("Tessavin_Atualizador_ERP.exe"));
    expectReason(mismatch, c.mismatch);
}

INSTANTIATE_TEST_SUITE_P(TrustedComments, Promise, testing::ValuesIn(kPromiseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

struct ChannelCase {
    const char* name;
    const char* comment;
    Channel expected;     // the channel the run accepts
    const char* mismatch; // nullptr: accepted; else a part of the reason
};

// Names the row in test listings.
void PrintTo(const ChannelCase& row, std::ostream* os) {
    *os << row.name;
}

// A comment without the field counts as "producao": accepted for production, refused for the other
// two channels. An empty "canal=" is not a missing field and is refused even for production. When
// the field is repeated the first one decides, so "canal=testes canal=producao" is a test
// signature. Capitals are ignored, accents are not, and blanks around the equals sign break the
// field into words that no longer name it.
const ChannelCase kChannelCases[] = {
    {"ProducaoForProduction", "versao=15.2.3.5 arquivo=X.exe canal=producao", Channel::Production, nullptr},
    {"TestesForTest", "versao=15.2.3.5 arquivo=X.exe canal=testes", Channel::Test, nullptr},
    {"TestesForProduction", "versao=15.2.3.5 arquivo=X.exe canal=testes", Channel::Production,
     "a assinatura é do canal \"testes\", e esta atualização só aceita o canal \"producao\""},
    {"ProducaoForTest", "canal=producao versao=15.2.3.5 arquivo=X.exe", Channel::Test,
     "a assinatura é do canal \"producao\", e esta atualização só aceita o canal \"testes\""},
    {"NoChannelForProduction", "versao=15.2.3.5 arquivo=X.exe", Channel::Production, nullptr},
    {"NoChannelForTest", "versao=15.2.3.5 arquivo=X.exe", Channel::Test,
     "não informa o canal (canal=), o que vale como \"producao\", e esta atualização só aceita o canal \"testes\""},
    {"OtherForProduction", "versao=15.2.3.5 arquivo=X.exe canal=outro", Channel::Production,
     "do canal \"outro\", e esta atualização só aceita o canal \"producao\""},
    {"OtherForTest", "versao=15.2.3.5 arquivo=X.exe canal=outro", Channel::Test, "do canal \"outro\""},
    {"EmptyForProduction", "versao=15.2.3.5 canal= arquivo=X.exe", Channel::Production, "do canal \"\""},
    {"AccentedForProduction", "canal=produção", Channel::Production, "do canal \"produção\""},
    {"CapitalsForTest", "versao=15.2.3.5 arquivo=X.exe canal=TESTES", Channel::Test, nullptr},
    {"BlanksAndTabs", "\tversao=15.2.3.5   canal=testes \t arquivo=X.exe ", Channel::Test, nullptr},
    {"RepeatedFirstCountsForProduction", "canal=testes canal=producao", Channel::Production, "do canal \"testes\""},
    {"RepeatedFirstCountsForTest", "canal=testes canal=producao", Channel::Test, nullptr},
    {"NameAsPartOfAnotherFieldForTest", "xcanal=testes arquivo=X.exe", Channel::Test, "não informa o canal"},
    {"NameAsPartOfAnotherFieldForProduction", "xcanal=testes arquivo=X.exe", Channel::Production, nullptr},
    {"BlanksAroundTheEqualsSignForTest", "canal = testes", Channel::Test, "não informa o canal"},
    // The program's own installer and the ERP's updaters never pass for one another.
    {"ProgramaForProgram", "canal=programa versao=1.1.0.0 arquivo=setup.exe", Channel::Program, nullptr},
    {"ProgramaForProduction", "canal=programa versao=1.1.0.0 arquivo=setup.exe", Channel::Production,
     "a assinatura é do canal \"programa\", e esta atualização só aceita o canal \"producao\""},
    {"ProgramaForTest", "canal=programa versao=1.1.0.0 arquivo=setup.exe", Channel::Test, "do canal \"programa\""},
    {"ProducaoForProgram", "versao=1.1.0.0 arquivo=setup.exe canal=producao", Channel::Program,
     "a assinatura é do canal \"producao\", e esta atualização só aceita o canal \"programa\""},
    {"NoChannelForProgram", "versao=1.1.0.0 arquivo=setup.exe", Channel::Program,
     "o que vale como \"producao\", e esta atualização só aceita o canal \"programa\""},
};

class Channels : public testing::TestWithParam<ChannelCase> {};

TEST_P(Channels, TrustedCommentNamesTheChannelOfTheRun) {
    const ChannelCase& c = GetParam();
    const std::optional<QString> mismatch = channelMismatch(QByteArray(c.comment), c.expected);
    expectReason(mismatch, c.mismatch);
}

INSTANTIATE_TEST_SUITE_P(TrustedComments, Channels, testing::ValuesIn(kChannelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Secret key files that cannot sign: refused with the reason, before any signature is made.

// A key file in minisign's layout: "Ed", the derivation, "B2", salt, limits, then the key id,
// the secret key and its checksum (here all 0x5a: a seed whose public half it is not).
QByteArray keyFileOf(const QByteArray& derivation, quint64 memlimit,
                     const QByteArray& comment = "untrusted comment: "
                                                 "minisign secret key") {
    // `derivation` must be exactly two bytes, or all that follows shifts. The total is then 2 + 2
    // + 2 + 32 + 16 + 104 = 158 bytes.
    QByteArray bytes = "Ed" + derivation + "B2" + QByteArray(32, '\x11');
    // The first number is the limit on operations, fixed at 2^25, and the second is the memory
    // limit that the rows vary.
    for (const quint64 limit : {quint64{1} << 25, memlimit}) {
        // Written lowest byte first whatever the machine: for 2^40 the sixth byte is 1 and the
        // other seven are 0.
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((limit >> (8 * i)) & 0xff);
    }
    bytes += QByteArray(8 + 64 + 32, '\x5a');
    return comment + '\n' + bytes.toBase64() + '\n';
}

struct SecretKeyCase {
    const char* name;
    QByteArray file;
    const char* error; // a part of the reason
};

// Without this GoogleTest would print the raw bytes of the row.
void PrintTo(const SecretKeyCase& row, std::ostream* os) {
    *os << row.name;
}

class SecretKeyFiles : public testing::TestWithParam<SecretKeyCase> {};

TEST_P(SecretKeyFiles, AreRefusedWithTheReason) {
    const SecretKeyCase& c = GetParam();
    try {
        // The result is dropped because only the exception matters. The password is the same for
        // each row, so the refusals have to come from the file's content.
        decodeSecretKey(c.file, "senha");
        ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.error))) << e.text().toStdString();
    }
}

// Two zero bytes as derivation mean a key stored without a password, so DamagedUnencryptedKey gets
// as far as the check of the key itself. AsksTooMuchMemory claims 2^40 bytes, which is 1 048 576
// MiB. These rows need no fixture keys, so their files are built directly in the table.
INSTANTIATE_TEST_SUITE_P(
    Keys, SecretKeyFiles,
    testing::Values(
        SecretKeyCase{"NotAKeyFile", "chave\n", "não é uma chave secreta do minisign"},
        SecretKeyCase{"APublicKeyFile",
                      "untrusted comment: minisign public key 1\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
                      "AAAAAAAAAAAAAAAAAAAAAA\n",
                      "não é uma chave secreta do minisign"},
        SecretKeyCase{"NoCommentLine", keyFileOf(QByteArray(2, '\0'), 0).mid(40), "não é uma chave secreta"},
        SecretKeyCase{"UnknownDerivation", keyFileOf("Ar", 0), "derivação de senha que o minisign não usa"},
        SecretKeyCase{"AsksTooMuchMemory", keyFileOf("Sc", quint64{1} << 40), "MiB de memória para derivar a senha"},
        SecretKeyCase{"DamagedUnencryptedKey", keyFileOf(QByteArray(2, '\0'), 0), "a chave secreta está danificada"}),
    [](const testing::TestParamInfo<SecretKeyCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace atualizar::update::minisign
