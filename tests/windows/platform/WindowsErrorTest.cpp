// Windows' error codes in the words the program shows, from the system's own texts.

#include "platform/WindowsError.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>

using atualizar::platform::describeWindowsError;

namespace {

struct ErrorCase {
    const char* name;
    unsigned long code;
    QString subject;
    QString starts; // the Portuguese phrase, then the code
};

void PrintTo(const ErrorCase& row, std::ostream* os) {
    *os << row.name;
}

class DescribeWindowsError : public testing::TestWithParam<ErrorCase> {};

TEST_P(DescribeWindowsError, GivesThePhraseTheCodeAndTheSystemsTextWithoutInserts) {
    const QString text = describeWindowsError(GetParam().code, GetParam().subject);
    EXPECT_TRUE(text.startsWith(GetParam().starts)) << text.toStdString();
    // "%1" is where the system's text names a file: it is filled or left out, never shown.
    EXPECT_FALSE(text.contains(QLatin1Char('%'))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DescribeWindowsError,
    testing::Values(
        ErrorCase{"bad_exe_format_names_the_program", ERROR_BAD_EXE_FORMAT, QStringLiteral(R"(C:\qvtutils\x.exe)"),
                  QStringLiteral("o sistema não reconhece o formato do programa (erro 193 do sistema")},
        ErrorCase{"bad_exe_format_without_a_name", ERROR_BAD_EXE_FORMAT, QString(),
                  QStringLiteral("o sistema não reconhece o formato do programa (erro 193 do sistema")},
        ErrorCase{"elevation_required", 740, QString(),
                  QStringLiteral("o programa pede permissão de administrador (erro 740 do sistema")},
        ErrorCase{"cancelled_by_the_user", ERROR_CANCELLED, QString(),
                  QStringLiteral("a operação foi cancelada pelo usuário (erro 1223 do sistema")},
        ErrorCase{"module_not_found", ERROR_MOD_NOT_FOUND, QStringLiteral(R"(C:\x\fbclient.dll)"),
                  QStringLiteral("o sistema não encontrou o arquivo ou uma biblioteca de que ele depende (erro 126 do "
                                 "sistema")},
        ErrorCase{"disk_full", ERROR_DISK_FULL, QString(),
                  QStringLiteral("não há espaço livre no disco (erro 112 do sistema")},
        ErrorCase{"code_without_a_phrase", 0x20001234ul, QString(), QStringLiteral("erro 536875572 do sistema")}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(DescribeWindowsError, TheSystemsTextTakesTheNameWhereItHasAPlaceForIt) {
    // ERROR_BAD_EXE_FORMAT's text has a place for the program ("... %1 ..." on Windows).
    const QString program = QStringLiteral(R"(C:\qvtutils\Tessavin_Atualizador_ERP.exe)");
    const QString text = describeWindowsError(ERROR_BAD_EXE_FORMAT, program);
    wchar_t* raw = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ERROR_BAD_EXE_FORMAT, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const bool hasPlace = raw && QString::fromWCharArray(raw).contains(QStringLiteral("%1"));
    LocalFree(raw);
    if (hasPlace) {
        EXPECT_TRUE(text.contains(QLatin1Char('"') + program + QLatin1Char('"'))) << text.toStdString();
    }
    EXPECT_FALSE(text.contains(QStringLiteral("%1"))) << text.toStdString();
}

} // namespace
