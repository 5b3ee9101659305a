#include "platform/StandardOutput.h"

#include <QString>

#include <io.h>
#include <windows.h>

#include <algorithm>

namespace atualizar::platform {

namespace {

// The console behind `stream`, or nullptr when it is a file, a pipe or nothing.
HANDLE consoleOf(std::FILE* stream) {
    const int fd = ::_fileno(stream);
    if (fd < 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

} // namespace

bool writeText(std::FILE* stream, QByteArrayView utf8) {
    const HANDLE console = consoleOf(stream);
    if (!console) {
        const auto size = static_cast<std::size_t>(utf8.size());
        return std::fwrite(utf8.data(), 1, size, stream) == size;
    }
    if (std::fflush(stream) != 0)
        return false;
    const QString text = QString::fromUtf8(utf8);
    const auto* next = reinterpret_cast<const wchar_t*>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        // A console takes a bounded amount per call.
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(left, 8192));
        DWORD written = 0;
        if (!::WriteConsoleW(console, next, chunk, &written, nullptr) || written == 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

} // namespace atualizar::platform
