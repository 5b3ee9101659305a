/*
 * Loads, queries and unloads through the dynamic linker, with m_handle null whenever nothing is
 * loaded.
 */
#include "platform/DynamicLibrary.h"

#include <QFile>

#include <dlfcn.h>

namespace atualizar::platform {

bool DynamicLibrary::load(const QString& file) {
    unload();
    m_fileName = file;
    m_handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (m_handle) {
        m_failure.clear();
        return true;
    }
    // Read once, straight after the failure: dlerror clears its message when called and may itself
    // give null.
    const char* reason = ::dlerror();
    m_failure = QStringLiteral("\"%1\" não pôde ser carregada (%2)")
                    .arg(file, reason ? QString::fromLocal8Bit(reason) : QStringLiteral("motivo desconhecido"));
    return false;
}

DynamicLibrary::Function DynamicLibrary::resolve(const char* symbol) const {
    return m_handle ? reinterpret_cast<Function>(::dlsym(m_handle, symbol)) : nullptr;
}

void DynamicLibrary::unload() {
    if (m_handle)
        ::dlclose(m_handle);
    // Makes a second unload harmless, as when the destructor follows a failed load().
    m_handle = nullptr;
}

} // namespace atualizar::platform
