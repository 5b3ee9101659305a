// atualizar-cli publicar: the version file a server publishes for one release of an updater.
#include "Commands.h"

#include "core/Error.h"
#include "platform/DriveC.h"
#include "update/Sha256.h"
#include "update/UpdateRun.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <cstdio>

namespace atualizar::cli {

int publicar(int count, char** args) {
    if (count != 2)
        return kExitBadArguments;
    const QString version = QString::fromLocal8Bit(args[0]);
    if (!QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")).match(version).hasMatch()) {
        std::fprintf(stderr,
                     "atualizar-cli publicar: versão inválida \"%s\": use quatro números separados por ponto, como "
                     "15.2.3.5\n",
                     args[0]);
        return kExitBadArguments;
    }
    const QString file = QString::fromLocal8Bit(args[1]);
    const QString local = isWindowsPath(file) ? platform::localPath(file) : file;
    QString digest;
    try {
        digest = update::sha256OfFile(local);
    } catch (const Error& e) {
        std::fprintf(stderr, "atualizar-cli publicar: %s\n", e.text().toLocal8Bit().constData());
        return kExitFailed;
    }
    // Windows line ends, like the version files the servers publish.
    std::printf("[sistema]\r\nversao=%s\r\ntamanho=%lld\r\nsha256=%s\r\n", version.toLatin1().constData(),
                static_cast<long long>(QFileInfo(local).size()), digest.toLatin1().constData());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

} // namespace atualizar::cli
