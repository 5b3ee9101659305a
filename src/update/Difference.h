#pragma once

// The difference stage of a patch between two builds of a program. A new build moves most of
// its code and data by a few bytes and so changes every address that points across a move: a
// compressor that only copies matches pays for each of them. Described instead as long
// approximate matches in the old file, the new file becomes three streams that each compress
// well on their own: the control records, the byte-wise difference of each match (mostly
// zeros, and the same few values where addresses moved alike) and the bytes that match
// nothing.

#include <QByteArray>

#include <cstdint>

namespace atualizar::update {

// One record of the control stream: move the position in the old file by `seek` (it stays
// within the old file), then give `copy` bytes, each the old byte there plus the next byte of
// the difference stream (modulo 256), then `insert` bytes of the extra stream as they are.
// A record gives at least one byte.
struct DifferenceRecord {
    qint64 seek = 0;
    qint64 copy = 0;
    qint64 insert = 0;
};

struct DifferenceStreams {
    QByteArray control; // the records, each three numbers (see appendRecord)
    QByteArray diff;    // as many bytes as the records copy
    QByteArray extra;   // as many bytes as they insert
};

// The streams that turn `old` into `now`. `old` is not empty and holds fewer than 2^31 - 1
// bytes. Takes about 6 bytes of memory per byte of `old` besides both files and the streams;
// std::bad_alloc when there is not as much.
DifferenceStreams differenceOf(const QByteArray& old, const QByteArray& now);

// A record as the control stream holds it: seek (zigzag), copy and insert, each a little-endian
// base-128 number of at most 10 bytes.
void appendRecord(QByteArray& control, const DifferenceRecord& record);

// A quick 64-bit fingerprint of a file's bytes: a patch carries its base's, so that applying it
// to another file is refused before anything is written.
std::uint64_t fingerprint(const char* data, qint64 size);

} // namespace atualizar::update
