// atualizar-cli versao: the file version of each executable given, one line each.
#include "Commands.h"

#include "platform/StandardOutput.h"
#include "util/qvt_Funcs.h"

#include <QString>

#include <cstdio>

namespace atualizar::cli {

int versao(int count, char** args) {
    if (count == 0)
        return kExitBadArguments;
    for (int i = 0; i < count; ++i) {
        const QString path = QString::fromLocal8Bit(args[i]);
        const QString version =
            isWindowsPath(path) ? util::FileVersionText(path) : util::FileVersionTextOfLocalFile(path);
        platform::printText(stdout, "%s\t%s\n", path.toUtf8().constData(), version.toUtf8().constData());
    }
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

} // namespace atualizar::cli
