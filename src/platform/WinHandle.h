#pragma once

// For the Windows sources of this folder only: one owner of a kernel handle.

#include <windows.h>

#include <utility>

namespace atualizar::platform {

// Closes the handle it holds on the way out. No handle is nullptr; INVALID_HANDLE_VALUE, what
// CreateFileW gives on failure, counts as none too.
class WinHandle final {
public:
    WinHandle() = default;
    explicit WinHandle(HANDLE h) : m_h(h) {}
    ~WinHandle() { reset(); }
    WinHandle(const WinHandle&) = delete;
    WinHandle& operator=(const WinHandle&) = delete;

    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (valid())
            ::CloseHandle(m_h);
        m_h = h;
    }
    // Gives the handle up to the caller, who closes it.
    HANDLE release() { return std::exchange(m_h, nullptr); }

private:
    HANDLE m_h = nullptr;
};

} // namespace atualizar::platform
