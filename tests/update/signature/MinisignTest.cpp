// Signature files and public keys made by the real minisign command, read and verified by
// the program's own reader; then the promises of the trusted comment.

#include "update/Minisign.h"

#include "core/Error.h"
#include "support/MinisignKey.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace atualizar::update::minisign {
namespace {

using test::MinisignKey;

const QByteArray kFile = "#!/bin/sh\n# atualizador publicado\nexit 0\n" + QByteArray(3000, 'x');
const QString kComment = QStringLiteral("versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe");

// Two publishers' keys, made once for the suite.
struct Keys {
    MinisignKey a;
    MinisignKey b;
};

// A table whose rows use the two keys, made once per suite.
template <typename Row> class WithKeys : public testing::TestWithParam<Row> {
public:
    static void SetUpTestSuite() { keys = std::make_unique<Keys>(); }
    static void TearDownTestSuite() { keys.reset(); }
    static inline std::unique_ptr<Keys> keys;
};

std::vector<PublicKey> keysOf(std::initializer_list<const MinisignKey*> keys) {
    std::vector<PublicKey> out;
    for (const MinisignKey* k : keys)
        out.push_back(parsePublicKey(k->publicKeyLine()).value());
    return out;
}

QByteArray line(const QByteArray& signature, int index) {
    return signature.split('\n').value(index);
}

QByteArray withLine(const QByteArray& signature, int index, const QByteArray& text) {
    QList<QByteArray> lines = signature.split('\n');
    lines[index] = text;
    return lines.join('\n');
}

// The signature line with its bytes changed by `edit` (0-1 algorithm, 2-9 key id, 10- signature).
QByteArray withSignatureBytes(const QByteArray& signature, const std::function<void(QByteArray&)>& edit) {
    QByteArray bytes = QByteArray::fromBase64(line(signature, 1));
    edit(bytes);
    return withLine(signature, 1, bytes.toBase64());
}

struct Input {
    std::optional<QByteArray> signature;
    QByteArray file = kFile;
    std::vector<PublicKey> keys;
};

struct VerifyCase {
    const char* name;
    std::function<Input(const Keys&)> make;
    Outcome outcome;
};

// Names the row in test listings.
void PrintTo(const VerifyCase& row, std::ostream* os) {
    *os << row.name;
}

const VerifyCase kVerifyCases[] = {
    {"Prehashed",
     [](const Keys& k) {
         return Input{k.a.sign(kFile, kComment), kFile, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"Legacy",
     [](const Keys& k) {
         return Input{k.a.sign(kFile, kComment, true), kFile, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"CrLfLineEndings",
     [](const Keys& k) {
         return Input{k.a.sign(kFile, kComment).replace("\n", "\r\n"), kFile, keysOf({&k.a})};
     },
     Outcome::Verified},
    {"SecondOfTwoKeys",
     [](const Keys& k) {
         return Input{k.a.sign(kFile, kComment), kFile, keysOf({&k.b, &k.a})};
     },
     Outcome::Verified},
    {"EmptyFileSigned",
     [](const Keys& k) {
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
         return Input{sig.mid(sig.indexOf('\n') + 1), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"TrustedCommentPrefixMissing",
     [](const Keys& k) {
         return Input{withLine(k.a.sign(kFile, kComment), 2, kComment.toUtf8()), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"SignatureLineCut",
     [](const Keys& k) {
         const QByteArray sig = k.a.sign(kFile, kComment);
         return Input{withLine(sig, 1, line(sig, 1).chopped(4)), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"GlobalSignatureNotBase64",
     [](const Keys& k) {
         return Input{withLine(k.a.sign(kFile, kComment), 3, "@@@@"), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"UnknownAlgorithm",
     [](const Keys& k) {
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
         return Input{k.a.sign(kFile, kComment) + QByteArray(70000, '\n'), kFile, keysOf({&k.a})};
     },
     Outcome::Malformed},
    {"AnotherKey",
     [](const Keys& k) {
         return Input{k.b.sign(kFile, kComment), kFile, keysOf({&k.a})};
     },
     Outcome::UnknownKey},
    {"FlippedByteInFile",
     [](const Keys& k) {
         QByteArray file = kFile;
         file[20] = static_cast<char>(file[20] ^ 1);
         return Input{k.a.sign(kFile, kComment), file, keysOf({&k.a})};
     },
     Outcome::BadFileSignature},
    {"LegacyFlippedByteInFile",
     [](const Keys& k) {
         return Input{k.a.sign(kFile, kComment, true), kFile + "!", keysOf({&k.a})};
     },
     Outcome::BadFileSignature},
    {"PrehashedMarkedLegacy",
     [](const Keys& k) {
         return Input{withSignatureBytes(k.a.sign(kFile, kComment), [](QByteArray& b) { b[1] = 'd'; }), kFile,
                      keysOf({&k.a})};
     },
     Outcome::BadFileSignature},
    {"KeyIdOfAConfiguredKeyOnAnotherKeysSignature",
     [](const Keys& k) {
         const QByteArray idOfA = QByteArray::fromBase64(k.a.publicKeyLine().toLatin1()).mid(2, 8);
         return Input{withSignatureBytes(k.b.sign(kFile, kComment), [&](QByteArray& b) { b.replace(2, 8, idOfA); }),
                      kFile, keysOf({&k.a})};
     },
     Outcome::BadFileSignature},
    {"TrustedCommentEdited",
     [](const Keys& k) {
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

TEST_P(Verify, NamesTheFirstCheckThatFails) {
    const VerifyCase& c = GetParam();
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
    if (c.outcome == Outcome::UnknownKey) {
        EXPECT_EQ(verdict.keyId, keys->b.printedKeyId());
        EXPECT_TRUE(refusalReason(verdict).contains(keys->b.printedKeyId()));
    }
}

INSTANTIATE_TEST_SUITE_P(SignatureFiles, Verify, testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

QString reencoded(const QString& keyLine, const std::function<void(QByteArray&)>& edit) {
    QByteArray bytes = QByteArray::fromBase64(keyLine.toLatin1());
    edit(bytes);
    return QString::fromLatin1(bytes.toBase64());
}

const KeysCase kKeysCases[] = {
    {"One", [](const MinisignKey& a, const MinisignKey&) { return a.publicKeyLine(); }, 1, nullptr},
    {"TwoWithBlanks",
     [](const MinisignKey& a, const MinisignKey& b) {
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
         return reencoded(a.publicKeyLine(), [](QByteArray& b) { b.append(3, '\0'); });
     },
     -1, "não é uma chave pública do minisign"},
    {"NotAnEd25519Key",
     [](const MinisignKey& a, const MinisignKey&) {
         return reencoded(a.publicKeyLine(), [](QByteArray& b) { b[1] = 'D'; });
     },
     -1, "não é uma chave pública do minisign"},
    {"WholePubFile",
     [](const MinisignKey& a, const MinisignKey&) {
         return QStringLiteral("untrusted comment: minisign public key\n") + a.publicKeyLine();
     },
     -1, "A chave 1 "},
};

class PublicKeys : public WithKeys<KeysCase> {};

TEST_P(PublicKeys, AreReadAsMinisignPrintsThem) {
    const KeysCase& c = GetParam();
    const QString text = c.text(keys->a, keys->b);
    if (c.count < 0) {
        try {
            parsePublicKeys(text);
            FAIL() << "accepted";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.error))) << e.text().toStdString();
        }
        return;
    }
    const std::vector<PublicKey> read = parsePublicKeys(text);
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

class Promise : public testing::TestWithParam<PromiseCase> {};

TEST_P(Promise, TrustedCommentNamesThisReleaseAndFile) {
    const PromiseCase& c = GetParam();
    const std::optional<QString> mismatch = promiseMismatch(QByteArray(c.comment), QString::fromLatin1(c.versionKey),
                                                            QStringLiteral("Tessavin_Atualizador_ERP.exe"));
    if (!c.mismatch) {
        EXPECT_FALSE(mismatch) << mismatch.value_or(QString()).toStdString();
        return;
    }
    ASSERT_TRUE(mismatch);
    EXPECT_TRUE(mismatch->contains(QString::fromUtf8(c.mismatch))) << mismatch->toStdString();
}

INSTANTIATE_TEST_SUITE_P(TrustedComments, Promise, testing::ValuesIn(kPromiseCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace atualizar::update::minisign
