#pragma once

#include <QString>
#include <QTemporaryDir>

namespace atualizar::test {

// A real file system of a few kilobytes (tmpfs) mounted for one test on the existing folder
// `at` (what it held is hidden until the end), or on a temporary folder without one, to fill
// a disk for real: writes there fail with "No space left on device", and a write that
// crosses the limit first succeeds in part. Needs the right to mount (root, as the test
// command runs here); the constructor throws std::runtime_error with the reason otherwise.
// The destructor unmounts it.
class SmallDisk final {
public:
    explicit SmallDisk(int kilobytes, const QString& at = QString());
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    QString path() const { return m_at.isEmpty() ? m_dir.path() : m_at; }

private:
    QTemporaryDir m_dir;
    QString m_at;
};

} // namespace atualizar::test
