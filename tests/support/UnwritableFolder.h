#pragma once

// A folder in which nothing new can be written, for the life of one test.

#include <QString>

namespace atualizar::test {

// Takes every write bit off the folder and, where this process may (root, on a file system
// that has the flag), marks it immutable, since root writes through permission bits. The
// constructor throws std::runtime_error when a new file can still be created there; the
// destructor gives the folder back as it was.
class UnwritableFolder final {
public:
    explicit UnwritableFolder(const QString& localFolder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

private:
    void restore() noexcept;

    QString m_folder;
    unsigned m_mode = 0;
    bool m_immutable = false;
};

} // namespace atualizar::test
