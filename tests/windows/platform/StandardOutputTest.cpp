// Text for a command-line program's output on Windows: UTF-16 into a console, the UTF-8
// bytes into a file or a pipe.

#include "platform/StandardOutput.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

using namespace atualizar::platform;

namespace {

TEST(StandardOutput, AFileGetsTheUtf8BytesAsTheyAre) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saida.txt"));
    std::FILE* file = _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"wb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(writeText(file, "instalada não\n"));
    EXPECT_EQ(printText(file, "%s %d %.1f%%\n", "ação", 7, 12.5), 15);
    std::fclose(file);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("instalada não\nação 7 12.5%\n"));
}

// A console of this program's own: what was written is read back from its screen. Wine gives a
// console a screen only with a display: ctest runs this one under Xvfb (tests/windows).
TEST(StandardOutputConsole, GetsTheTextAsUtf16WhateverItsCodePage) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << "no console here: " << GetLastError();
    // The console's code page reads bytes as Latin-1/OEM: only UTF-16 shows "não" right.
    SetConsoleOutputCP(850);
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO before{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &before));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(screen), _O_WRONLY);
    ASSERT_GE(fd, 0);
    std::FILE* console = _fdopen(fd, "w");
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(writeText(console, "não, ação"));
    wchar_t shown[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, shown, 9, before.dwCursorPosition, &read));
    EXPECT_EQ(std::wstring(shown, read), std::wstring(L"não, ação"));
    std::fclose(console);
    FreeConsole();
}

} // namespace
