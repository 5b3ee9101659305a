// atualizar-cli versao: the file version of each executable given, one line each.
#include "Commands.h"

#include "util/qvt_Funcs.h"

#include <QString>

#include <cstdio>

namespace atualizar::cli {

namespace {

// "C:\..." (any drive letter) is a Windows path; anything else is a path on this machine.
bool isWindowsPath(const QString& path) {
    return path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() && path[0].unicode() < 0x80;
}

} // namespace

int versao(int count, char** args) {
    if (count == 0)
        return kExitBadArguments;
    for (int i = 0; i < count; ++i) {
        const QString path = QString::fromLocal8Bit(args[i]);
        const QString version =
            isWindowsPath(path) ? util::FileVersionText(path) : util::FileVersionTextOfLocalFile(path);
        std::printf("%s\t%s\n", args[i], version.toLocal8Bit().constData());
    }
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

} // namespace atualizar::cli
