// Any bytes given as an executable: the reader must end, in bounds, with a version or none,
// and the soundness check with a yes or a no.
#include "util/PeVersion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    atualizar::util::MemoryByteSource source(data, size);
    // A sound image is never smaller than its DOS header.
    if (atualizar::util::isSoundPeImage(source) && size < 64)
        std::abort();
    if (const auto version = atualizar::util::readFileVersion(source, std::uint16_t{0x0416})) {
        // A version is only ever found inside a file large enough to hold the headers.
        if (size < 64 || atualizar::util::formatFileVersion(*version).empty())
            std::abort();
    }
    return 0;
}
