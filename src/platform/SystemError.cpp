/*
 * Turns an errno value into text for the user: phraseFor picks a Portuguese phrase for known
 * causes and describeSystemError joins it to the C library's own wording.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace atualizar::platform {

namespace {

const char* phraseFor(int code) {
    switch (code) {
    case ENOSPC:
        return "não há espaço livre no disco";
#ifdef EDQUOT
    case EDQUOT:
        return "a cota de disco do usuário se esgotou";
#endif
    case EACCES:
    case EPERM:
        return "o sistema negou a permissão";
    case EROFS:
        return "o disco só permite leitura";
    case ENOENT:
        return "o arquivo ou a pasta não existe";
    case EIO:
        return "o disco falhou ao ler ou gravar";
    default:
        return nullptr;
    }
}

} // namespace

QString describeSystemError(int code) {
    const QString system = QString::fromLocal8Bit(std::strerror(code));
    const char* phrase = phraseFor(code);
    if (!phrase)
        return system;
    // ENOENT gives "o arquivo ou a pasta não existe (No such file or directory)" where the
    // system's text is English.
    return QString::fromUtf8(phrase) + QStringLiteral(" (") + system + QLatin1Char(')');
}

} // namespace atualizar::platform
