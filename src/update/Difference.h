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
#include <vector>

namespace atualizar::update {

// One record of the control stream: move the position in the old file by `seek` (it stays
// within the old file), then give `copy` bytes, each the old byte there (its references moved:
// MovedReferences) plus the next byte of the difference stream (modulo 256), then `insert`
// bytes of the extra stream as they are. A record gives at least one byte.
struct DifferenceRecord {
    qint64 seek = 0;
    qint64 copy = 0;
    qint64 insert = 0;
};

struct DifferenceStreams {
    QByteArray control; // the records (see controlOf)
    QByteArray diff;    // for each byte they copy, the new byte minus the predicted one (MovedReferences)
    QByteArray extra;   // the bytes they insert
};

// The streams that turn `old` into `now`. `old` is not empty and holds fewer than 2^31 - 1
// bytes. Takes about 7 bytes of memory per byte of `old` besides both files and the streams;
// std::bad_alloc when there is not as much.
DifferenceStreams differenceOf(const QByteArray& old, const QByteArray& now);

// The control stream of `records`: each record's seek (zigzag), copy and insert, each a
// little-endian base-128 number of at most 10 bytes.
QByteArray controlOf(const std::vector<DifferenceRecord>& records);

// What the old bytes become where the records copy them: the same bytes, but where they read
// as a reference of x86 code (a call, a jump, an operand relative to the instruction, or an
// 8-byte address), or are one of the references of an ELF file's unwinding tables (.eh_frame:
// each function's start and its entry's link to its common entry; .eh_frame_hdr: the sorted
// table of functions), moved: a reference of code to a place in the old file to where that
// place went (where an earlier reference to it went in the new file, else where the records
// copy it), an entry of a table by as much as the entry before it in its column. Between
// two builds most of a program's calls and addresses change just so, and their differences
// become zeros; a wrong guess costs only its bytes. Maker and applier compute the same
// predictions, copy after copy in the order of the records, learning from the new bytes.
class MovedReferences final {
public:
    // `records` are within `old` (as applyPatch checks them); both outlive this.
    MovedReferences(const QByteArray& old, const std::vector<DifferenceRecord>& records);

    // A copy of the old bytes [at, at + size) to the new file at `made` begins.
    void beginCopy(qint64 at, qint64 size, qint64 made);
    // The next `n` bytes of the copy: `bytes` holds their differences on entry and the new
    // bytes on return. The 7 bytes of the copy before them, given before, are still just before
    // `bytes` (a reference cut by the end of a piece is settled with the next one).
    void give(unsigned char* bytes, qint64 n);
    // The next `n` bytes of the copy as predicted into `predicted`, with `now` the new bytes.
    void predict(unsigned char* predicted, const unsigned char* now, qint64 n);

private:
    struct Region {
        qint64 from = 0;
        qint64 to = 0;
        qint64 shift = 0;
    };
    // A reference: `size` bytes at `at` in the old file that give the place `target` as an
    // address (size 8) or as origin + sign × value (size 4).
    struct Site {
        qint64 at = -1; // -1: none left in this copy
        int size = 0;
        std::uint64_t target = 0;
        qint64 origin = 0;
        int sign = 1;
        int column = -1; // of a table: its entries change as the entry before did
    };
    // A 4-byte reference of a table the old file's headers describe (unwinding tables): sorted
    // as their targets are, they move in runs, each entry of a column as the one before it.
    struct TableEntry {
        qint64 at = 0;
        int column = 0;
    };

    // Where references are searched for: code, and data that holds addresses.
    struct ScanRange {
        qint64 from = 0;
        qint64 to = 0;
        bool code = false;
        bool addresses = false;
    };

    void readTables();
    bool readPeSections();
    void sortRanges();
    bool takeSite(qint64 at, qint64 origin, int sign);
    void findSite();
    std::uint64_t newPlace(qint64 oldPlace) const;
    const Region* regionAt(std::uint64_t at) const;
    std::uint64_t predicted(const Site& site) const;
    bool learned(std::uint64_t place) const;
    std::uint64_t newTarget(std::uint64_t place) const;
    void learn(const Site& site, std::uint64_t value);
    std::uint64_t valueAt(const unsigned char* bytes, int size) const;

    const unsigned char* m_old;
    qint64 m_oldSize;
    std::vector<Region> m_regions;
    std::vector<TableEntry> m_table; // in order
    std::vector<ScanRange> m_ranges; // in order, none overlapping
    size_t m_tableNext = 0;          // the first entry at or after m_scan
    std::uint32_t m_columnChange[4] = {};
    qint64 m_from = 0; // where the copy begins in the old file
    // Where the references met so far put their targets, by the old place: for each 16 bytes
    // of the old file the last place learned there (plus one; 0: none) and its move, modulo
    // 2^32 as the references are. Half a byte per byte of the old file.
    struct Learned {
        std::uint32_t place = 0;
        std::uint32_t shift = 0;
    };
    std::vector<Learned> m_learned;
    std::vector<size_t> m_pageFirst; // for each 4 KiB of the old file, its first region
    qint64 m_at = 0;                 // the next old byte of the copy
    qint64 m_end = 0;                // where the copy ends in the old file
    qint64 m_made = 0;               // where m_at goes in the new file
    qint64 m_scan = 0;               // where the search for the next site goes on
    Site m_site;
};

// A quick 64-bit fingerprint of a file's bytes: a patch carries its base's, so that applying it
// to another file is refused before anything is written.
std::uint64_t fingerprint(const char* data, qint64 size);

} // namespace atualizar::update
