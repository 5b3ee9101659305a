/*
 * Formats in two passes, one to measure and one to fill, then hands the bytes to writeText.
 */
#include "platform/StandardOutput.h"

#include <QByteArray>

#include <cstdarg>

namespace atualizar::platform {

int printText(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    // A pass uses up its argument list, so measuring works on a copy and `args` stays fresh for
    // the second pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return length;
    }
    // The length leaves out the closing NUL: "42" measures 2, needs 3 bytes, and chop(1) brings it
    // back to 2.
    QByteArray text(length + 1, '\0');
    std::vsnprintf(text.data(), static_cast<std::size_t>(length) + 1, format, args);
    va_end(args);
    text.chop(1);
    return writeText(stream, text) ? length : -1;
}

} // namespace atualizar::platform
