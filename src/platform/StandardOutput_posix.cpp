/*
 * Passes the bytes to the C stream unchanged and reports a short write as false.
 */
#include "platform/StandardOutput.h"

namespace atualizar::platform {

bool writeText(std::FILE* stream, QByteArrayView utf8) {
    const auto size = static_cast<std::size_t>(utf8.size());
    return std::fwrite(utf8.data(), 1, size, stream) == size;
}

} // namespace atualizar::platform
