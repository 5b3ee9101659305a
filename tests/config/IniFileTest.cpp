/*
 * Checks how INI bytes are decoded, split into sections and keys, and read back with a default.
 * The table rows parse bytes held in memory and ask the same question twice, through readString
 * and through hasKey, so the two must agree on what counts as present. The last two tests go
 * through files on a sandboxed drive C:, where an absent file must act like an empty one and the
 * path's capitals must not matter.
 */
#include "config/IniFile.h"

#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace atualizar::config {
namespace {

// Writes the byte order mark FF FE and then each code unit with its low byte first, so the euro
// sign, U+20AC, becomes AC 20.
QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

struct Row {
    const char* name;
    QByteArray text;
    const char* section;
    const char* key;
    // An expected value equal to the default also means that hasKey must answer false.
    QString expected; // read with the default "<padrão>"
};

// No row may hold this text as a real value, because the test takes it as the sign that the key is
// absent.
const QString kDefault = QStringLiteral("<padrão>");

class IniReading : public testing::TestWithParam<Row> {};

TEST_P(IniReading, FollowsTheProfileRules) {
    const Row& row = GetParam();
    const IniFile ini = IniFile::parse(row.text);
    EXPECT_EQ(ini.readString(QString::fromUtf8(row.section), QString::fromUtf8(row.key), kDefault), row.expected);
    // This separates an empty value from an absent one: "pass_bd=" reads as empty, which differs
    // from the default, so the key must be reported as present.
    EXPECT_EQ(ini.hasKey(QString::fromUtf8(row.section), QString::fromUtf8(row.key)), row.expected != kDefault);
}

const QByteArray kSistema("[sistema]\r\nnome=Tessavin_Commerce_Erp\r\nversao=15.2.3.4\r\n");

// Blanks around a value go first and then one matching pair of outer quotes, so blanks inside the
// quotes survive. Repeated sections are not merged: with [a] k=1 and then [A] j=2, the lookup of j
// stops at the first section and gives the default. A byte order mark selects UTF-8 or UTF-16;
// without one the bytes are Windows-1252, where 80 is the euro sign and the undefined 81 becomes
// U+0081.
INSTANTIATE_TEST_SUITE_P(
    Table, IniReading,
    testing::Values(
        Row{"exact", kSistema, "sistema", "nome", QStringLiteral("Tessavin_Commerce_Erp")},
        Row{"section_and_key_in_other_case", kSistema, "SISTEMA", "Versao", QStringLiteral("15.2.3.4")},
        Row{"missing_section", kSistema, "acesso", "nome", kDefault},
        Row{"missing_key", kSistema, "sistema", "pasta", kDefault},
        Row{"empty_text", QByteArray(), "sistema", "nome", kDefault},
        Row{"present_empty_is_not_default", "[acesso]\npass_bd=\n", "acesso", "pass_bd", QString()},
        Row{"present_blank_is_empty", "[acesso]\npass_bd=  \t \n", "acesso", "pass_bd", QString()},
        Row{"blanks_around_names_and_values", " \t[ acesso ] \n\t porta \t=\t 3051 \t\n", "acesso", "porta",
            QStringLiteral("3051")},
        Row{"double_quotes_removed", "[a]\nk=\" dois  espacos \"\n", "a", "k", QStringLiteral(" dois  espacos ")},
        Row{"single_quotes_removed", "[a]\nk='x'\n", "a", "k", QStringLiteral("x")},
        Row{"unmatched_quotes_kept", "[a]\nk=\"x'\n", "a", "k", QStringLiteral("\"x'")},
        Row{"lone_quote_kept", "[a]\nk=\"\n", "a", "k", QStringLiteral("\"")},
        Row{"inner_quotes_kept", "[a]\nk=a\"b\"\n", "a", "k", QStringLiteral("a\"b\"")},
        Row{"comment_line", "[a]\n;k=1\nk=2\n", "a", "k", QStringLiteral("2")},
        Row{"indented_comment_line", "[a]\n  ; k=1\n", "a", "k", kDefault},
        Row{"semicolon_inside_value_kept", "[a]\nk=1;2 ; nota\n", "a", "k", QStringLiteral("1;2 ; nota")},
        Row{"equals_inside_value_kept", "[a]\nk=x=y\n", "a", "k", QStringLiteral("x=y")},
        Row{"line_without_equals_ignored", "[a]\nk\nk=3\n", "a", "k", QStringLiteral("3")},
        Row{"keys_before_any_section_ignored", "k=1\n[a]\n", "a", "k", kDefault},
        Row{"first_key_wins", "[a]\nK=1\nk=2\n", "a", "k", QStringLiteral("1")},
        Row{"first_section_wins", "[a]\nk=1\n[A]\nk=2\n", "a", "k", QStringLiteral("1")},
        Row{"later_same_section_not_read", "[a]\nk=1\n[A]\nj=2\n", "a", "j", kDefault},
        Row{"other_section_after_duplicate_read", "[a]\n[A]\nk=2\n[b]\nk=3\n", "b", "k", QStringLiteral("3")},
        Row{"lf_only", "[a]\nk=1\nj=2", "a", "j", QStringLiteral("2")},
        Row{"cr_only", "[a]\rk=1\rj=2\r", "a", "j", QStringLiteral("2")},
        Row{"value_stops_at_line_end", "[a]\r\nk=1\r\nj=2\r\n", "a", "k", QStringLiteral("1")},
        Row{"utf8_bom", "\xEF\xBB\xBF[sistema]\r\nnome=A\xC3\xA7\xC3\xA3o\r\n", "sistema", "nome",
            QStringLiteral("Ação")},
        Row{"utf8_bom_first_section", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", QStringLiteral("1")},
        Row{"utf16le_bom", utf16le(QStringLiteral("[sistema]\r\nnome=Ação €\r\n")), "sistema", "nome",
            QStringLiteral("Ação €")},
        Row{"windows_1252_bytes", "[a]\nk=\xE7\x80\xE3\n", "a", "k", QStringLiteral("ç€ã")},
        Row{"windows_1252_undefined_bytes_kept", "[a]\nk=\x81\x8D\n", "a", "k", QStringLiteral("\u0081\u008D")}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(IniFile, MissingFileGivesDefaults) {
    // The sandbox is not passed to the reading code, so it must exist before the first read and
    // stay alive until the last.
    test::Sandbox drive;
    EXPECT_EQ(readIniString(QStringLiteral("c:\\qvtSistemas\\nada.ini"), QStringLiteral("a"), QStringLiteral("k"),
                            QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_FALSE(
        IniFile::load(QStringLiteral("c:\\qvtSistemas\\nada.ini")).hasKey(QStringLiteral("a"), QStringLiteral("k")));
}

// The path, the section and the key are all spelled differently from the file. On a case-sensitive
// file system the open succeeds only if folder and file names are matched without regard to case.
TEST(IniFile, LoadReachesTheFileThroughDriveCInAnyCase) {
    test::Sandbox drive;
    drive.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), kSistema);
    EXPECT_EQ(readIniString(QStringLiteral("C:\\QVTSISTEMAS\\qvttessavin.ini"), QStringLiteral("Sistema"),
                            QStringLiteral("NOME"), QString()),
              QStringLiteral("Tessavin_Commerce_Erp"));
}

} // namespace
} // namespace atualizar::config
