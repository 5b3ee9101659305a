#pragma once

// SHA-256 of the bytes a download writes, computed as they arrive.

#include <QString>

#include <memory>

namespace atualizar::update {

// An incremental SHA-256 (OpenSSL's libcrypto, which uses the processor's SHA instructions
// where there are some: a 64 MB updater costs tens of milliseconds, not hundreds).
class Sha256 final {
public:
    // Throws atualizar::Error when the library cannot set one up (out of memory).
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, qint64 size);
    // Lower-case hex of the digest of everything added; the hasher is spent afterwards.
    QString hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// Lower-case hex SHA-256 of a local file; throws atualizar::Error when it cannot be read.
QString sha256OfFile(const QString& localPath);

} // namespace atualizar::update
