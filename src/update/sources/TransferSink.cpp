/*
 * Carries received bytes to a local file or an open device, optionally under a size limit.
 * BoundedSink checks the running total before forwarding to its inner sink, and failures leave as
 * LocalFileError.
 */
#include "update/sources/TransferSink.h"

#include "platform/FileCopy.h"

#include <QFileDevice>

namespace atualizar::update {

void LazyFileSink::write(const char* data, qint64 size) {
    create();
    QString reason;
    if (!platform::writeAll(m_file.handle(), data, size, &reason))
        throw LocalFileError{
            QStringLiteral("erro ao gravar o arquivo local \"%1\": %2").arg(m_file.fileName(), reason)};
}

void LazyFileSink::create() {
    // finish() comes here after the writes too, so an open file must keep its contents.
    if (m_file.isOpen())
        return;
    // Unbuffered, because write() goes to the handle directly, past QFile's own buffer.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw LocalFileError{QStringLiteral("não foi possível criar o arquivo local \"%1\": %2")
                                 .arg(m_file.fileName(), m_file.errorString())};
}

void DeviceSink::write(const char* data, qint64 size) {
    QString reason;
    // A device without a file handle takes the generic write below. The flush puts bytes still
    // buffered ahead of these.
    if (auto* file = qobject_cast<QFileDevice*>(&m_device); file && file->handle() >= 0) {
        // Straight to the file, so that a disk that fills up halfway through a write still
        // names its reason.
        file->flush();
        if (!platform::writeAll(file->handle(), data, size, &reason))
            throw LocalFileError{QStringLiteral("erro ao gravar o arquivo local: %1").arg(reason)};
        return;
    }
    if (m_device.write(data, size) != size)
        throw LocalFileError{QStringLiteral("erro ao gravar o arquivo local: %1").arg(m_device.errorString())};
}

void BoundedSink::write(const char* data, qint64 size) {
    // With a limit of 100 and 60 held, 40 more bytes pass; one further byte makes 101 and throws.
    if (m_max >= 0 && m_total + size > m_max) {
        m_exceeded = true;
        throw LocalFileError{tooLargeReason(m_max)};
    }
    m_inner.write(data, size);
    // Counted only once the inner sink has accepted the bytes.
    m_total += size;
}

QString tooLargeReason(qint64 maxSize) {
    // Only exact multiples get the larger unit: 1572864 gives "1536 KiB", 1500 gives "1500 bytes".
    const QString bound = maxSize >= 1024 * 1024 && maxSize % (1024 * 1024) == 0
                              ? QStringLiteral("%1 MiB").arg(maxSize / (1024 * 1024))
                          : maxSize >= 1024 && maxSize % 1024 == 0 ? QStringLiteral("%1 KiB").arg(maxSize / 1024)
                                                                   : QStringLiteral("%1 bytes").arg(maxSize);
    return QStringLiteral("o servidor enviou mais que o limite de %1; a transferência foi encerrada").arg(bound);
}

} // namespace atualizar::update
