#include "platform/FileCopy.h"

#include <QDir>

#include <io.h>
#include <windows.h>

#include <string>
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

bool replaceFile(const QString& from, const QString& to, QString* error) {
    const std::wstring f = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring t = QDir::toNativeSeparators(to).toStdWString();
    if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = QStringLiteral("erro %1 do sistema").arg(::GetLastError());
    return false;
}

} // namespace atualizar::platform
