#pragma once

// Where the bytes of a transfer go: the FTP client's and the mirrors' retrievals alike.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

namespace atualizar::update {

// A failure of the local file; the client turns it into an error that names the operation.
struct LocalFileError {
    QString reason;
};

class TransferSink {
public:
    virtual ~TransferSink() = default;
    // Throws LocalFileError.
    virtual void write(const char* data, qint64 size) = 0;
    // The transfer ended well. Throws LocalFileError.
    virtual void finish() {}
};

// Into memory (a listing).
class BufferSink final : public TransferSink {
public:
    void write(const char* data, qint64 size) override { bytes.append(data, size); }
    QByteArray bytes;
};

// Replaces the local file only once data arrives, so that a refused retrieval does not
// destroy a good copy; an empty download still gives its (empty) file.
class LazyFileSink final : public TransferSink {
public:
    explicit LazyFileSink(const QString& path) : m_file(path) {}
    void write(const char* data, qint64 size) override;
    void finish() override { create(); }

private:
    void create();
    QFile m_file;
};

// An open device the caller prepared (the file it created for the download), written from
// where it stands.
class DeviceSink final : public TransferSink {
public:
    explicit DeviceSink(QIODevice& device) : m_device(device) {}
    void write(const char* data, qint64 size) override;

private:
    QIODevice& m_device;
};

} // namespace atualizar::update
