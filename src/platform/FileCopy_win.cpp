#include "platform/FileCopy.h"

#include <io.h>

#include <vector>

namespace atualizar::platform {

bool copyFileData(int from, int to) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const int n = ::_read(from, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (::_write(to, buffer.data(), static_cast<unsigned>(n)) != n)
            return false;
    }
}

} // namespace atualizar::platform
