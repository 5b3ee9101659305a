/*
 * Checks how a published release is read and judged: version texts are brought to four numeric
 * fields, two versions are compared, and the version file is parsed into a ProgramRelease or
 * refused with a reason. The parsed version is in the four-field form, and the signature's comment
 * and remote path are then built from the release's version and file name. The tables hold one
 * input per row, and a null pointer in a row's expected text or refusal switches the test to its
 * other branch.
 */
#include "selfupdate/ProgramRelease.h"

#include "core/Error.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <optional>

namespace atualizar::selfupdate {
namespace {

struct VersionRow {
    const char* name;
    const char* text;
    const char* normal; // nullptr: not a version
};

class NormalVersion : public testing::TestWithParam<VersionRow> {};

// The text goes through UTF-8 so that a row can hold a digit outside ASCII, which must be refused
// although Unicode counts it as a digit.
TEST_P(NormalVersion, FillsFourFieldsOrRefuses) {
    const VersionRow& row = GetParam();
    const std::optional<QString> normal = normalVersion(QString::fromUtf8(row.text));
    // The message after EXPECT_EQ is evaluated only when the check fails, which here means that
    // normal holds a value, so dereferencing it is valid.
    if (!row.normal)
        EXPECT_EQ(normal, std::nullopt) << normal->toStdString();
    else
        EXPECT_EQ(normal.value_or(QStringLiteral("(nenhuma)")).toStdString(), row.normal);
}

// Missing fields are filled with zeros and leading zeros dropped: 01.002 becomes 1.2.0.0. A field
// may go up to 65535, so 65536.0 is refused, not wrapped to 0. Nothing is trimmed or skipped: a
// trailing blank, a sign, a suffix or an empty field refuses the whole text.
INSTANTIATE_TEST_SUITE_P(
    Rows, NormalVersion,
    testing::Values(VersionRow{"two_fields", "1.0", "1.0.0.0"}, VersionRow{"four_fields", "1.2.3.123", "1.2.3.123"},
                    VersionRow{"one_field", "2", "2.0.0.0"}, VersionRow{"leading_zeros", "01.002", "1.2.0.0"},
                    VersionRow{"largest_field", "65535.0", "65535.0.0.0"},
                    VersionRow{"field_past_a_resources", "65536.0", nullptr},
                    VersionRow{"five_fields", "1.0.0.0.0", nullptr}, VersionRow{"empty", "", nullptr},
                    VersionRow{"empty_field", "1..0", nullptr}, VersionRow{"blank", "1.0 ", nullptr},
                    VersionRow{"sign", "+1.0", nullptr}, VersionRow{"suffix", "1.1-beta", nullptr},
                    VersionRow{"non_ascii_digit", "1.\u0661", nullptr}),
    test::RowName());

struct NewerRow {
    const char* name;
    const char* installed;
    const char* published;
    bool newer;
};

class IsNewer : public testing::TestWithParam<NewerRow> {};

// The arguments are the installed version first, then the published one; swapping them would turn
// the answer round.
TEST_P(IsNewer, ComparesFieldsAsNumbers) {
    const NewerRow& row = GetParam();
    EXPECT_EQ(isNewer(QString::fromUtf8(row.installed), QString::fromUtf8(row.published)), row.newer);
}

INSTANTIATE_TEST_SUITE_P(Rows, IsNewer,
                         testing::Values(NewerRow{"minor_up", "1.0", "1.1", true},
                                         NewerRow{"same_written_otherwise", "1.1", "1.1.0.0", false},
                                         NewerRow{"older", "1.1", "1.0.9.9", false},
                                         NewerRow{"ten_after_nine", "1.9", "1.10", true},
                                         NewerRow{"build_field", "1.1.0.0", "1.1.0.1", true},
                                         NewerRow{"published_not_a_version", "1.0", "1.1a", false},
                                         NewerRow{"installed_not_a_version", "", "1.1", false}),
                         test::RowName());

// A SHA-256 digest is 64 hexadecimal digits; a letter is used so that the row in capitals really
// differs from this one.
const QByteArray kDigest(64, 'a');

struct ReleaseRow {
    const char* name;
    QByteArray text;
    // Matched as a part of the message, enough to tell which key was blamed.
    const char* refusal; // nullptr: read; else a piece of the reason
};

class ParseRelease : public testing::TestWithParam<ReleaseRow> {};

// Rows without a refusal must all lead to the same version, file and digest, since those are
// compared with fixed values; only the size may differ between them.
TEST_P(ParseRelease, ReadsTheVersionFileOrNamesTheWrongKey) {
    const ReleaseRow& row = GetParam();
    if (!row.refusal) {
        const ProgramRelease release = parseRelease(row.text);
        EXPECT_EQ(release.version.toStdString(), "1.1.0.0");
        EXPECT_EQ(release.file.toStdString(), "atualizar-tessavin-1.1-win64-setup.exe");
        EXPECT_EQ(release.sha256.toStdString(), kDigest.toStdString());
        // Writing the release out and reading it back must keep the size, including the case where
        // the file gave none.
        EXPECT_EQ(parseRelease(formatRelease(release)).size, release.size);
        return;
    }
    try {
        parseRelease(row.text);
        FAIL() << "read";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(row.refusal))) << e.text().toStdString();
    }
}

// Puts the keys in a fixed order with CRLF line ends; the optional size line comes in through the
// last parameter, which must bring its own line end.
QByteArray releaseText(const QByteArray& version, const QByteArray& file, const QByteArray& sha256,
                       const QByteArray& more = {}) {
    return "[programa]\r\nversao=" + version + "\r\narquivo=" + file + "\r\nsha256=" + sha256 + "\r\n" + more;
}

const QByteArray kSetup = "atualizar-tessavin-1.1-win64-setup.exe";

// Apart from the one without the section, each refused row spoils a single key and keeps the
// others good, so the reason can only concern that key. The installer must be a bare .exe name:
// separators, blanks and ".." are refused, even in a..exe, which has the right ending. Capitals in
// the digest are accepted and come out in lower case. The size may be absent, but if given it must
// be a number above zero.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseRelease,
    testing::Values(
        ReleaseRow{"whole", releaseText("1.1", kSetup, kDigest, "tamanho=123\r\n"), nullptr},
        ReleaseRow{"without_size", releaseText("1.1.0.0", kSetup, kDigest), nullptr},
        ReleaseRow{"digest_in_capitals", releaseText("1.1", kSetup, kDigest.toUpper()), nullptr},
        ReleaseRow{"no_section", "[sistema]\r\nversao=1.1\r\n", "não tem a seção [programa]"},
        ReleaseRow{"no_version", releaseText("", kSetup, kDigest), "versao do arquivo"},
        ReleaseRow{"version_with_a_suffix", releaseText("1.1-rc", kSetup, kDigest), "versao do arquivo"},
        ReleaseRow{"installer_in_another_folder", releaseText("1.1", "..\\erp\\setup.exe", kDigest), "arquivo do"},
        ReleaseRow{"installer_by_path", releaseText("1.1", "c:/setup.exe", kDigest), "arquivo do"},
        ReleaseRow{"parent_folder_in_the_name", releaseText("1.1", "a..exe", kDigest), "arquivo do"},
        ReleaseRow{"not_a_program", releaseText("1.1", "setup.zip", kDigest), "terminado em .exe"},
        ReleaseRow{"blank_in_the_name", releaseText("1.1", "meu setup.exe", kDigest), "arquivo do"},
        ReleaseRow{"short_digest", releaseText("1.1", kSetup, kDigest.left(63)), "sha256 do"},
        ReleaseRow{"digest_not_hex", releaseText("1.1", kSetup, QByteArray(64, 'g')), "sha256 do"},
        ReleaseRow{"size_not_a_number", releaseText("1.1", kSetup, kDigest, "tamanho=10 MB\r\n"), "tamanho do"},
        ReleaseRow{"size_zero", releaseText("1.1", kSetup, kDigest, "tamanho=0\r\n"), "tamanho do"}),
    test::RowName());

TEST(ProgramRelease, SignatureNamesTheProgramsChannelTheReleaseAndTheFile) {
    // Only the version and the file are set; the two results depend on nothing else in the
    // release.
    const ProgramRelease release{.version = QStringLiteral("1.1.0.0"), .file = QString::fromLatin1(kSetup)};
    EXPECT_EQ(trustedComment(release).toStdString(),
              "canal=programa versao=1.1.0.0 arquivo=atualizar-tessavin-1.1-win64-setup.exe");
    EXPECT_EQ(release.remoteSignature().toStdString(),
              "/contratos/atualizar_tessavin/atualizar-tessavin-1.1-win64-setup.exe.minisig");
}

} // namespace
} // namespace atualizar::selfupdate
