/*
 * Writes transferred bytes to local files through their handles and reports failures as
 * LocalFileError. LazyFileSink opens its file at the first write or at finish; DeviceSink falls
 * back on the device's own write when it has no handle.
 */
#include "update/TransferSink.h"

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

// Both write() and finish() come here; the early return keeps Truncate from wiping bytes already
// received.
void LazyFileSink::create() {
    if (m_file.isOpen())
        return;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw LocalFileError{QStringLiteral("não foi possível criar o arquivo local \"%1\": %2")
                                 .arg(m_file.fileName(), m_file.errorString())};
}

void DeviceSink::write(const char* data, qint64 size) {
    QString reason;
    if (auto* file = qobject_cast<QFileDevice*>(&m_device); file && file->handle() >= 0) {
        // Straight to the file, so that a disk that fills up halfway through a write still
        // names its reason.
        file->flush();
        // The flush puts bytes buffered earlier ahead of these, which bypass Qt's buffer.
        if (!platform::writeAll(file->handle(), data, size, &reason))
            throw LocalFileError{QStringLiteral("erro ao gravar o arquivo local: %1").arg(reason)};
        return;
    }
    // A short count is a failure too, not only -1.
    if (m_device.write(data, size) != size)
        throw LocalFileError{QStringLiteral("erro ao gravar o arquivo local: %1").arg(m_device.errorString())};
}

} // namespace atualizar::update
