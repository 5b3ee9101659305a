/*
 * Reads a seekable stream in one call and treats a short read as an error rather than returning
 * partial text.
 */
#include "update/Streams.h"

#include "core/Error.h"

namespace atualizar::update {

QString StreamToString(QIODevice& stream) {
    // The rewind is tried last, so a device refused before it keeps its position.
    if (!stream.isReadable() || stream.isSequential() || !stream.seek(0))
        throw Error(QStringLiteral("Erro de leitura do fluxo: ele não pode ser lido desde o início."));
    const qint64 size = stream.size();
    const QByteArray bytes = stream.read(size);
    if (bytes.size() != size)
        throw Error(QStringLiteral("Erro de leitura do fluxo: lidos %1 de %2 bytes.").arg(bytes.size()).arg(size));
    return QString::fromLatin1(bytes);
}

} // namespace atualizar::update
