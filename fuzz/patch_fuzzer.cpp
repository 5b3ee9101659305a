// Any bytes as a patch (after the base it applies to), of either form (a plain zstd frame, or a
// difference patch with its header and three frames, whose references are looked for in the
// base): applying ends with the result or an Error, never writes more than the published size, and the version file's
// patch lines of any text read as sizes and digests or not at all.
//
// Input: a 4-byte little-endian length N, N bytes of the base, then the patch.
#include "config/IniFile.h"
#include "core/Error.h"
#include "update/Patch.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr qint64 kPublishedSize = 256 * 1024;

bool writeFile(const QString& path, const char* data, qint64 size) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data, size) == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const auto& [key, offer] :
         atualizar::update::readPatchOffers(atualizar::config::IniFile::parse("[sistema]\r\n" + bytes))) {
        if (key.size() != 16 || offer.size <= 0 || offer.sha256.size() != 64)
            std::abort();
    }
    if (size < 4)
        return 0;
    const quint32 baseSize = static_cast<quint32>(data[0]) | static_cast<quint32>(data[1]) << 8 |
                             static_cast<quint32>(data[2]) << 16 | static_cast<quint32>(data[3]) << 24;
    if (baseSize > size - 4)
        return 0;
    const QString base = dir.filePath(QStringLiteral("base"));
    const QString patch = dir.filePath(QStringLiteral("patch"));
    if (!writeFile(base, bytes.constData() + 4, baseSize) ||
        !writeFile(patch, bytes.constData() + 4 + baseSize, static_cast<qint64>(size - 4 - baseSize)))
        std::abort();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    try {
        const qint64 made = atualizar::update::applyPatch(base, patch, out, kPublishedSize, kPublishedSize, nullptr,
                                                          qint64{64} * 1024 * 1024);
        if (made != out.size() || made != kPublishedSize)
            std::abort();
    } catch (const atualizar::Error&) {
        if (out.size() > kPublishedSize)
            std::abort();
    }
    return 0;
}
