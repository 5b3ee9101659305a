/*
 * Moves ownership of a loaded library between objects: a non-null m_handle must be unloaded
 * exactly once, so a move leaves nullptr in its source.
 */
#include "platform/DynamicLibrary.h"

#include <utility>

namespace atualizar::platform {

DynamicLibrary::~DynamicLibrary() {
    unload();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_fileName(std::move(other.m_fileName)),
      m_failure(std::move(other.m_failure)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // Must precede the exchange, which would otherwise overwrite the last handle to this
        // object's own library.
        unload();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_fileName = std::move(other.m_fileName);
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

} // namespace atualizar::platform
