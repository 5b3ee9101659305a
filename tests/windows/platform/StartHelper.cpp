// Stands in for a started program in the Windows process tests: a windowed program (no
// console) that writes into the file named by its first argument the folder it runs in and
// then each of its arguments, one a line (UTF-8), and ends with the exit code its second
// argument gives (0 without one). Built twice: as it is, and with a manifest that asks for the
// administrator.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count < 2)
        return 2;
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    std::wstring text = std::wstring(folder) + L"\n";
    for (int i = 1; i < count; ++i)
        text += std::wstring(args[i]) + L"\n";
    std::string bytes(text.size() * 4, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, nullptr);
    // Written whole under another name first: the test reads the record once it exists.
    const std::wstring partial = std::wstring(args[1]) + L".part";
    FILE* record = _wfopen(partial.c_str(), L"wb");
    if (!record)
        return 3;
    fwrite(bytes.data(), 1, static_cast<size_t>(size), record);
    fclose(record);
    MoveFileW(partial.c_str(), args[1]);
    return count >= 3 ? _wtoi(args[2]) : 0;
}
