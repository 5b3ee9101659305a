/*
 * Adapts an open QFile to ByteSource so that the PE parser can pull a version or check an image
 * piecewise from disk; failing to open and failing to parse give the same empty text or false.
 */
#include "util/qvt_Funcs.h"

#include "platform/DriveC.h"
#include "platform/UserLanguage.h"
#include "util/PeVersion.h"

#include <QFile>

namespace atualizar::util {

namespace {

// Seeks and reads small pieces of an open file.
class FileByteSource final : public ByteSource {
public:
    // The size is taken once here, and the parser's bounds checks rest on it even if the file
    // changes later.
    explicit FileByteSource(QFile& file) : m_file(file), m_size(static_cast<std::uint64_t>(file.size())) {}

    std::uint64_t size() const override { return m_size; }

    bool read(std::uint64_t offset, void* out, std::size_t count) override {
        if (!m_file.seek(static_cast<qint64>(offset)))
            return false;
        // A short read, or the -1 of an error, differs from `count` and so counts as failure.
        return m_file.read(static_cast<char*>(out), static_cast<qint64>(count)) == static_cast<qint64>(count);
    }

private:
    // Not owned: the QFile must stay open and outlive this object.
    QFile& m_file;
    std::uint64_t m_size;
};

} // namespace

QString FileVersionTextOfLocalFile(const QString& localPath) {
    if (localPath.isEmpty())
        return {};
    QFile file(localPath);
    // Unbuffered: each piece asked for is read alone, not a 16 KB block around it.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    FileByteSource source(file);
    const auto version = readFileVersion(source, platform::userUiLanguage());
    return version ? QString::fromStdString(formatFileVersion(*version)) : QString();
}

bool IsSoundPeImageFile(const QString& localPath) {
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    FileByteSource source(file);
    return isSoundPeImage(source);
}

QString FileVersionText(const QString& windowsPath) {
    return FileVersionTextOfLocalFile(platform::localPath(windowsPath));
}

} // namespace atualizar::util
