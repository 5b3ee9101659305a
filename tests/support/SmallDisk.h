#pragma once

#include <QString>
#include <QTemporaryDir>

namespace atualizar::test {

// A real file system of a few kilobytes (tmpfs) mounted on a temporary folder for one test,
// to fill a disk for real: writes there fail with "No space left on device", and a write
// that crosses the limit first succeeds in part. Needs the right to mount (root, as the
// test command runs here); the constructor throws std::runtime_error with the reason
// otherwise. The destructor unmounts it.
class SmallDisk final {
public:
    explicit SmallDisk(int kilobytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

} // namespace atualizar::test
