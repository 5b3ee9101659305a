#pragma once

#include <QByteArray>

namespace atualizar::test {

// A valid zstd frame that expands to `expanded` bytes (rounded up to 128 KiB) of one repeated
// byte, with no size in its header: blocks of the RLE kind, four bytes for each 128 KiB, so that
// 256 KiB of it give 8 GiB. What a hostile source offers as a patch.
inline QByteArray patchBomb(qint64 expanded) {
    constexpr qint64 kBlock = 128 * 1024;
    // Magic number; a frame header with neither a content size nor a checksum, and a window of
    // 2^17 bytes (exponent 7, mantissa 0), which is also the largest block.
    QByteArray frame("\x28\xB5\x2F\xFD\x00\x38", 6);
    const qint64 blocks = (expanded + kBlock - 1) / kBlock;
    frame.reserve(frame.size() + blocks * 4);
    for (qint64 i = 0; i < blocks; ++i) {
        const quint32 last = i + 1 == blocks ? 1 : 0;
        const quint32 header = static_cast<quint32>(kBlock) << 3 | 1u << 1 | last; // type 1: RLE
        frame.append(static_cast<char>(header & 0xFF));
        frame.append(static_cast<char>(header >> 8 & 0xFF));
        frame.append(static_cast<char>(header >> 16 & 0xFF));
        frame.append('M');
    }
    return frame;
}

} // namespace atualizar::test
