// Stands in for the product's updater in the Windows tests: a windowed program (no console)
// that appends one line to c:\qvtutils\atualizador.log naming which updater it is (UPDATER_LABEL,
// given when it is built), its own path and the folder it was started in, then ends with 0.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    wchar_t self[MAX_PATH] = L"";
    wchar_t folder[MAX_PATH] = L"";
    GetModuleFileNameW(NULL, self, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, folder);
    FILE* log = _wfopen(L"c:\\qvtutils\\atualizador.log", L"a");
    if (!log)
        return 2;
    fwprintf(log, L"atualizador %ls %ls executado em %ls\n", UPDATER_LABEL, self, folder);
    fclose(log);
    return 0;
}
