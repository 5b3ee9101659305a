// Local paths in what a user reads carry the system's separators: on Windows "c:/x" is shown
// "c:\x" (Qt's own paths use "/"), while remote paths and addresses stay; elsewhere nothing
// changes.

#include "platform/ShownPaths.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <ostream>

namespace atualizar::platform {
namespace {

struct ShownRow {
    const char* name;
    const char* text;
    const char* onWindows; // what Windows shows; elsewhere the text as it is
};

void PrintTo(const ShownRow& row, std::ostream* os) {
    *os << row.name;
}

class ShownPaths : public testing::TestWithParam<ShownRow> {};

TEST_P(ShownPaths, HaveTheSystemsSeparators) {
    const QString text = QString::fromUtf8(GetParam().text);
#ifdef Q_OS_WIN
    EXPECT_EQ(withNativePaths(text), QString::fromUtf8(GetParam().onWindows));
#else
    EXPECT_EQ(withNativePaths(text), text);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShownPaths,
    testing::Values(
        ShownRow{"quoted_path_with_blanks", "Não foi possível ler \"C:/Program Files/Atualizar TESSAVIN/x.ini\": erro",
                 "Não foi possível ler \"C:\\Program Files\\Atualizar TESSAVIN\\x.ini\": erro"},
        ShownRow{"mixed_separators_in_one_box", "a cópia \"c:/qvtSistemas/a.exe\" e \"c:\\qvtSistemas\\b.exe\"",
                 "a cópia \"c:\\qvtSistemas\\a.exe\" e \"c:\\qvtSistemas\\b.exe\""},
        ShownRow{"unquoted_path_ends_at_a_blank", "aberto c:/qvtutils/x.exe agora", "aberto c:\\qvtutils\\x.exe agora"},
        ShownRow{"remote_path_and_address_stay", "\"/contratos/tessavin_erp/x.ini\" de https://espelho.exemplo/a/b",
                 "\"/contratos/tessavin_erp/x.ini\" de https://espelho.exemplo/a/b"},
        ShownRow{"slash_after_a_quoted_path_stays", "\"c:/a/b\" 1/2", "\"c:\\a\\b\" 1/2"},
        ShownRow{"drive_letter_inside_a_word_stays", "abc:/x", "abc:/x"},
        ShownRow{"no_path", "nada a mudar", "nada a mudar"}),
    test::RowName());

} // namespace
} // namespace atualizar::platform
