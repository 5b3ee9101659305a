#include "platform/DynamicLibrary.h"

#include "platform/WindowsError.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <string>

namespace atualizar::platform {

namespace {

HMODULE moduleOf(void* handle) {
    return static_cast<HMODULE>(handle);
}

bool isBareName(const QString& file) {
    return !file.contains(QLatin1Char('/')) && !file.contains(QLatin1Char('\\'));
}

} // namespace

bool DynamicLibrary::load(const QString& file) {
    unload();
    m_fileName = file;
    const QString native = QDir::toNativeSeparators(file);
    const std::wstring name = native.toStdWString();
    // A path's own folder first: the ERP keeps the client's libraries beside it. Then the
    // default folders (the program's folder, System32); never the current folder or PATH,
    // where a planted library would be taken.
    const DWORD flags = isBareName(file) ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                                         : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    // No system box about a missing library: the caller says it in its own words.
    DWORD previousMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    m_handle = ::LoadLibraryExW(name.c_str(), nullptr, flags);
    const DWORD code = m_handle ? 0 : ::GetLastError();
    ::SetThreadErrorMode(previousMode, nullptr);
    if (m_handle) {
        m_failure.clear();
        return true;
    }
    // The system says "not found" alike for the file and for a library it needs.
    const QString system = windowsSystemText(code, native);
    if (code == ERROR_MOD_NOT_FOUND && isBareName(file))
        m_failure = QStringLiteral("\"%1\" não foi encontrada na pasta do programa nem nas pastas do sistema (%2)")
                        .arg(native, system);
    else if (code == ERROR_MOD_NOT_FOUND && QFileInfo(file).isFile())
        m_failure = QStringLiteral("\"%1\" existe, mas uma biblioteca de que ela depende não foi encontrada na pasta "
                                   "dela nem nas pastas do sistema (%2)")
                        .arg(native, system);
    else if (code == ERROR_MOD_NOT_FOUND)
        m_failure = QStringLiteral("\"%1\" não existe (%2)").arg(native, system);
    else
        m_failure = QStringLiteral("\"%1\": %2").arg(native, describeWindowsError(code, native));
    return false;
}

DynamicLibrary::Function DynamicLibrary::resolve(const char* symbol) const {
    return m_handle ? reinterpret_cast<Function>(::GetProcAddress(moduleOf(m_handle), symbol)) : nullptr;
}

void DynamicLibrary::unload() {
    if (m_handle)
        ::FreeLibrary(moduleOf(m_handle));
    m_handle = nullptr;
}

} // namespace atualizar::platform
