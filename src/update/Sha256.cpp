/*
 * Hashes data with SHA-256 either on a worker thread fed block by block or in a plain loop over a
 * file. In the threaded form, add() queues a block and the worker hashes it and returns its buffer
 * through the spares; one mutex guards the queue, the spares and both flags. hex() is called after
 * the last add().
 */
#include "update/Sha256.h"

#include "core/Error.h"

#include <QFile>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace atualizar::update {

struct Sha256Behind::State {
    Sha256 hash;
    std::mutex lock;
    std::condition_variable work;  // the thread: a block arrived, or stop
    std::condition_variable ready; // the caller: a block was hashed
    std::deque<std::vector<char>> queued;
    std::vector<std::vector<char>> spares;
    bool hashing = false;
    bool stopping = false;
    std::thread thread;

    // The lock is released while hashing so that add() can queue meanwhile. The hasher itself
    // needs no lock then: hex() stays away from it until hashing is false.
    void hashWhileGiven() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            work.wait(guard, [&] { return stopping || !queued.empty(); });
            if (stopping)
                return;
            std::vector<char> block = std::move(queued.front());
            queued.pop_front();
            hashing = true;
            guard.unlock();
            hash.add(block.data(), static_cast<qint64>(block.size()));
            // Clearing empties the vector but keeps its storage for the next caller.
            block.clear();
            guard.lock();
            hashing = false;
            spares.push_back(std::move(block));
            ready.notify_all();
        }
    }
};

Sha256Behind::Sha256Behind() : m_state(std::make_unique<State>()) {
    m_state->thread = std::thread([state = m_state.get()] { state->hashWhileGiven(); });
}

Sha256Behind::~Sha256Behind() {
    {
        const std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stopping = true;
    }
    // The join must come before the state is freed, since the thread works through a raw pointer
    // to it.
    m_state->work.notify_one();
    m_state->thread.join();
}

std::vector<char> Sha256Behind::add(std::vector<char> block) {
    if (block.empty())
        return block;
    // Read before the move below, which takes the storage away.
    const std::size_t capacity = block.capacity();
    std::vector<char> next;
    {
        std::unique_lock<std::mutex> guard(m_state->lock);
        // The block being hashed has already left the queue, so four may wait beside it.
        m_state->ready.wait(guard, [&] { return static_cast<int>(m_state->queued.size()) < kQueued; });
        m_state->queued.push_back(std::move(block));
        if (!m_state->spares.empty()) {
            next = std::move(m_state->spares.back());
            m_state->spares.pop_back();
        }
    }
    m_state->work.notify_one();
    next.reserve(capacity);
    return next;
}

QString Sha256Behind::hex() {
    std::unique_lock<std::mutex> guard(m_state->lock);
    // An empty queue is not enough: the last block may still be in the worker's hands.
    m_state->ready.wait(guard, [&] { return m_state->queued.empty() && !m_state->hashing; });
    return m_state->hash.hex();
}

QString sha256OfFile(const QString& localPath) {
    QFile f(localPath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(localPath, f.errorString()));
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 n = f.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0)
            throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(localPath, f.errorString()));
        // A short read is not the end of the file; only zero bytes are.
        if (n == 0)
            return hash.hex();
        hash.add(buffer.data(), n);
    }
}

} // namespace atualizar::update
