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

// Another sink that may hold at most `maxSize` bytes in all (`held` of them already there):
// a write past it is refused with LocalFileError, and exceeded() says so, before any of it
// reaches the other sink. A negative `maxSize` bounds nothing.
class BoundedSink final : public TransferSink {
public:
    BoundedSink(TransferSink& inner, qint64 held, qint64 maxSize) : m_inner(inner), m_total(held), m_max(maxSize) {}
    void write(const char* data, qint64 size) override;
    void finish() override { m_inner.finish(); }
    bool exceeded() const { return m_exceeded; }

private:
    TransferSink& m_inner;
    qint64 m_total;
    qint64 m_max;
    bool m_exceeded = false;
};

// The reason a reply past its bound fails with: "o servidor enviou mais que o limite de 64 KiB".
QString tooLargeReason(qint64 maxSize);

} // namespace atualizar::update
