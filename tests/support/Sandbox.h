#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace atualizar::test {

// A temporary drive C for one test: sets ATUALIZAR_DRIVE_C for the life of the object and
// puts the previous value back afterwards. On Windows, where drive C is the real one, the
// files go there and the top folders written are removed at the end.
class Sandbox final {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    QString root() const { return m_dir.path(); }
    // A local path under the sandbox for a Windows path spelled exactly as given
    // (no case matching): where a test puts files.
    QString at(const QString& windowsPath) const;
    // Writes a file (creating folders) at the Windows path, spelled as given.
    void write(const QString& windowsPath, const QByteArray& bytes) const;
    void mkdir(const QString& windowsPath) const;
    // Reads the file that the Windows path reaches (case-insensitive, like the program).
    QByteArray read(const QString& windowsPath) const;
    bool exists(const QString& windowsPath) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
    mutable QStringList m_topFolders; // Windows: the folders of drive C written, removed at the end
};

// Folder of test data built by the test tree (PE fixtures and the like).
QString fixturesDir();

} // namespace atualizar::test
