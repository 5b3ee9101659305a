#pragma once

// SHA-256 of the bytes a download writes, computed as they arrive.

#include <QString>

#include <memory>
#include <vector>

namespace atualizar::update {

// An incremental SHA-256 (OpenSSL's libcrypto, or CNG on Windows: both use the processor's SHA instructions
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

// An incremental SHA-256 computed on a thread of its own: the blocks handed to it are hashed
// in order while the caller goes on (a download receives and writes the next block meanwhile,
// on another processor). At most kQueued blocks wait; add() waits for room beyond that, so
// memory stays a few blocks whatever the size of the file.
class Sha256Behind final {
public:
    static constexpr int kQueued = 4;

    // Throws atualizar::Error as Sha256 does.
    Sha256Behind();
    ~Sha256Behind(); // blocks not hashed yet are dropped
    Sha256Behind(const Sha256Behind&) = delete;
    Sha256Behind& operator=(const Sha256Behind&) = delete;

    // Hands `block` over to be hashed after the blocks before it. Returns an empty buffer to
    // gather the next block in (one hashed before, kept for reuse, or a new one).
    std::vector<char> add(std::vector<char> block);
    // Waits until every block handed over is hashed; lower-case hex of the digest of them all.
    // The hasher is spent afterwards.
    QString hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Lower-case hex SHA-256 of a local file; throws atualizar::Error when it cannot be read.
QString sha256OfFile(const QString& localPath);

} // namespace atualizar::update
