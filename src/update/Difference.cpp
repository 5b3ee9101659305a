#include "update/Difference.h"

#include "update/SuffixArray.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace atualizar::update {

namespace {

// Longer exact matches than this are taken as this long: long runs of one byte in both files
// would otherwise cost their whole length at every position scanned.
constexpr qint64 kLongestCompared = qint64{1} << 20;
// A new match replaces the current alignment when it is exact and beats it by more than this.
// (8 and 16 gave patches 2-6 % larger between two builds of this program.)
constexpr qint64 kBetterBy = 12;
// What MovedReferences learns is kept for each 2^kBucketBits bytes of the old file; a place not
// referred to yet takes the move of the nearest one below that was, this many buckets away at
// most (a function, an entry of a table of stubs).
constexpr int kBucketBits = 4;
// Where the regions are found from: the first one of each 2^kPageBits bytes of the old file.
constexpr int kPageBits = 12;
constexpr qint64 kNeighbourBuckets = 64;

qint64 commonLength(const unsigned char* a, qint64 aSize, const unsigned char* b, qint64 bSize) {
    const qint64 most = std::min({aSize, bSize, kLongestCompared});
    qint64 i = 0;
    while (i + 8 <= most) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            break;
        i += 8;
    }
    while (i < most && a[i] == b[i])
        ++i;
    return i;
}

// The old file with its suffix array: where the longest exact run of given bytes begins.
class OldFile final {
public:
    explicit OldFile(const QByteArray& old)
        : m_bytes(reinterpret_cast<const unsigned char*>(old.constData())), m_size(old.size()),
          m_sorted(suffixArray(old)) {}

    const unsigned char* bytes() const { return m_bytes; }
    qint64 size() const { return m_size; }

    // The length of the longest run of `text` (of `size` bytes) in the old file, and where it
    // begins. A binary search over the sorted suffixes that skips what both ends already share.
    qint64 longestMatch(const unsigned char* text, qint64 size, qint64& at) const {
        qint64 low = 0;
        qint64 high = m_size - 1;
        qint64 lowCommon = common(low, text, size);
        qint64 highCommon = common(high, text, size);
        while (high - low > 1) {
            const qint64 middle = low + (high - low) / 2;
            const qint64 known = std::min(lowCommon, highCommon);
            const qint64 suffix = m_sorted[static_cast<size_t>(middle)];
            const qint64 length =
                known + commonLength(m_bytes + suffix + known, m_size - suffix - known, text + known, size - known);
            if (length == size || length >= kLongestCompared) {
                at = suffix;
                return length;
            }
            // Past the common part: a suffix that ends there, or a smaller byte, sorts below.
            if (suffix + length == m_size || m_bytes[suffix + length] < text[length]) {
                low = middle;
                lowCommon = length;
            } else {
                high = middle;
                highCommon = length;
            }
        }
        if (lowCommon >= highCommon) {
            at = m_sorted[static_cast<size_t>(low)];
            return lowCommon;
        }
        at = m_sorted[static_cast<size_t>(high)];
        return highCommon;
    }

private:
    qint64 common(qint64 index, const unsigned char* text, qint64 size) const {
        const qint64 suffix = m_sorted[static_cast<size_t>(index)];
        return commonLength(m_bytes + suffix, m_size - suffix, text, size);
    }

    const unsigned char* m_bytes;
    qint64 m_size;
    std::vector<std::int32_t> m_sorted;
};

void appendNumber(QByteArray& to, std::uint64_t value) {
    do {
        const auto low = static_cast<char>(value & 0x7f);
        value >>= 7;
        to.append(value != 0 ? static_cast<char>(low | 0x80) : low);
    } while (value != 0);
}

// Collects the records as the scan finds them: a move with nothing to give joins the next one.
class Writer final {
public:
    explicit Writer(std::vector<DifferenceRecord>& records) : m_records(records) {}

    void add(qint64 copy, qint64 insert, qint64 seekAfter) {
        if (copy + insert > 0) {
            m_records.push_back(DifferenceRecord{.seek = m_seek, .copy = copy, .insert = insert});
            m_seek = 0;
        }
        m_seek += seekAfter;
    }

private:
    std::vector<DifferenceRecord>& m_records;
    qint64 m_seek = 0;
};

// Old bytes [from, to) copied to the new file at from + shift.
struct Region {
    qint64 from = 0;
    qint64 to = 0;
    qint64 shift = 0;
};

// The regions the records copy, cut so that none overlaps another (where two copy the same
// old bytes, the one that begins first keeps them), in order.
template <typename R> std::vector<R> regionsOf(const std::vector<DifferenceRecord>& records) {
    std::vector<R> copied;
    qint64 at = 0;
    qint64 made = 0;
    for (const DifferenceRecord& r : records) {
        at += r.seek;
        if (r.copy > 0)
            copied.push_back(R{.from = at, .to = at + r.copy, .shift = made - at});
        at += r.copy;
        made += r.copy + r.insert;
    }
    std::sort(copied.begin(), copied.end(),
              [](const R& a, const R& b) { return a.from != b.from ? a.from < b.from : a.shift < b.shift; });
    std::vector<R> regions;
    qint64 covered = 0;
    for (R r : copied) {
        r.from = std::max(r.from, covered);
        if (r.from < r.to) {
            regions.push_back(r);
            covered = r.to;
        }
    }
    return regions;
}

// The region that holds `at`, or none.
template <typename R> const R* regionHolding(const std::vector<R>& regions, std::uint64_t at) {
    if (at > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        return nullptr;
    const auto position = static_cast<qint64>(at);
    const auto after =
        std::upper_bound(regions.begin(), regions.end(), position, [](qint64 x, const R& r) { return x < r.from; });
    if (after == regions.begin())
        return nullptr;
    const R& r = *(after - 1);
    return position < r.to ? &r : nullptr;
}

std::uint32_t word32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void putBytes(unsigned char* to, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        to[i] = static_cast<unsigned char>(value >> (8 * i) & 0xff);
}

// Whether the 4 bytes at `p` (at least 3) read as the displacement of an x86 instruction,
// relative to the end of those 4 bytes: call, jmp, jcc, and the operands [rip + disp32] of the
// common instructions without an immediate after them.
// The bytes that may come just before a displacement (relativeAt), for a quick refusal of the rest.
constexpr auto kMayPrecede = [] {
    std::array<bool, 256> may{};
    may[0xe8] = may[0xe9] = true;
    for (int op = 0x80; op <= 0x8f; ++op)
        may[static_cast<size_t>(op)] = true;
    for (int op = 0; op < 256; ++op)
        if ((op & 0xc7) == 0x05)
            may[static_cast<size_t>(op)] = true;
    return may;
}();

bool relativeAt(const unsigned char* b, qint64 p) {
    const unsigned op = b[p - 1];
    if (!kMayPrecede[op])
        return false;
    const unsigned before = b[p - 2];
    if (op == 0xe8 || op == 0xe9)
        return true;
    if (before == 0x0f && (op & 0xf0) == 0x80)
        return true;
    if ((op & 0xc7) != 0x05) // the ModRM byte of [rip + disp32]
        return false;
    switch (before) {
    case 0x01:
    case 0x03:
    case 0x09:
    case 0x0b:
    case 0x21:
    case 0x23:
    case 0x29:
    case 0x2b:
    case 0x31:
    case 0x33:
    case 0x38:
    case 0x39:
    case 0x3a:
    case 0x3b:
    case 0x63:
    case 0x84:
    case 0x85:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8a:
    case 0x8b:
    case 0x8d:
        return true;
    case 0xff: // call, jmp, push [rip + disp32]
        return (op & 0x38) == 0x10 || (op & 0x38) == 0x20 || (op & 0x38) == 0x30;
    default:
        break;
    }
    if (b[p - 3] != 0x0f)
        return false;
    switch (before) {
    case 0x10:
    case 0x11:
    case 0x28:
    case 0x29:
    case 0x2e:
    case 0x2f:
    case 0x54:
    case 0x57:
    case 0x58:
    case 0x59:
    case 0x5c:
    case 0x5e:
    case 0x6f:
    case 0x7f:
    case 0xb6:
    case 0xb7:
    case 0xbe:
    case 0xbf:
    case 0xd6:
    case 0xdb:
    case 0xef:
        return true;
    default:
        return false;
    }
}

// The old file with its references moved as the regions the records copy move their targets
// (the first of MovedReferences' guesses, for each old byte once): what the second scan
// matches the new file against, so that its matches run across references that moved.
QByteArray referencesMoved(const QByteArray& old, const std::vector<DifferenceRecord>& records) {
    const std::vector<Region> regions = regionsOf<Region>(records);
    QByteArray moved = old;
    const auto* b = reinterpret_cast<const unsigned char*>(old.constData());
    const auto size = static_cast<std::uint64_t>(old.size());
    auto* to = reinterpret_cast<unsigned char*>(moved.data());
    for (const Region& site : regions) {
        for (qint64 p = std::max<qint64>(site.from, 3); p + 4 <= site.to; ++p) {
            if (p % 8 == 0 && p + 8 <= site.to && word32(b + p + 4) == 0 && word32(b + p) < size) {
                if (const Region* target = regionHolding(regions, word32(b + p))) {
                    putBytes(to + p, word32(b + p) + static_cast<std::uint64_t>(target->shift), 8);
                    p += 7;
                    continue;
                }
            }
            if (!relativeAt(b, p))
                continue;
            const auto displacement = static_cast<std::int32_t>(word32(b + p));
            const Region* target = regionHolding(regions, static_cast<std::uint64_t>(p + 4 + displacement));
            if (!target)
                continue;
            putBytes(to + p,
                     static_cast<std::uint32_t>(displacement) + static_cast<std::uint32_t>(target->shift - site.shift),
                     4);
            p += 3;
        }
    }
    return moved;
}

// A record as the control stream holds it.
void appendRecord(QByteArray& control, const DifferenceRecord& record) {
    const auto seek = static_cast<std::uint64_t>(record.seek);
    appendNumber(control, record.seek < 0 ? ~(seek << 1) : seek << 1);
    appendNumber(control, static_cast<std::uint64_t>(record.copy));
    appendNumber(control, static_cast<std::uint64_t>(record.insert));
}

} // namespace

QByteArray controlOf(const std::vector<DifferenceRecord>& records) {
    QByteArray control;
    for (const DifferenceRecord& r : records)
        appendRecord(control, r);
    return control;
}

std::uint64_t fingerprint(const char* data, qint64 size) {
    // Four lanes of 8 bytes each, so that the multiplications do not wait for one another.
    constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
    std::uint64_t lanes[4] = {static_cast<std::uint64_t>(size), 1, 2, 3};
    qint64 i = 0;
    for (; i + 32 <= size; i += 32)
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i + 8 * lane, 8);
            lanes[lane] = (lanes[lane] ^ word) * kOdd;
            lanes[lane] ^= lanes[lane] >> 29;
        }
    std::uint64_t hash = lanes[0];
    for (int lane = 1; lane < 4; ++lane)
        hash = (hash ^ lanes[lane]) * kOdd ^ (hash >> 31);
    for (; i < size; ++i)
        hash = ((hash ^ static_cast<unsigned char>(data[i])) * kOdd) ^ (hash >> 31);
    return hash ^ (hash >> 32);
}

// The scan: at each position of the new file the longest exact match in the old one is found.
// While the current alignment (new position minus old position of the last match) keeps
// matching about as well, the scan goes on; when a new match is exact and beats the alignment
// by more than kBetterBy bytes, the stretch between the two is settled: the last match extended
// forwards and the new one backwards as far as each matches more often than not, overlaps given
// to the better side, and what lies between inserted as it is.
namespace {

struct Scanned {
    std::vector<DifferenceRecord> records;
    QByteArray extra;
};

Scanned scanned(const QByteArray& oldBytes, const QByteArray& nowBytes) {
    const OldFile old(oldBytes);
    const auto* now = reinterpret_cast<const unsigned char*>(nowBytes.constData());
    const qint64 nowSize = nowBytes.size();
    const unsigned char* const was = old.bytes();
    const qint64 oldSize = old.size();
    Scanned streams;
    Writer writer(streams.records);
    const auto same = [&](qint64 newAt, qint64 oldAt) {
        return oldAt >= 0 && oldAt < oldSize && was[oldAt] == now[newAt];
    };

    qint64 scan = 0;
    qint64 length = 0;
    qint64 at = 0;         // where the match at `scan` begins in the old file
    qint64 lastScan = 0;   // where the stretch to settle begins in the new file
    qint64 lastAt = 0;     // and in the old one
    qint64 lastOffset = 0; // old position minus new position of the current alignment
    while (scan < nowSize) {
        qint64 alignedScore = 0; // bytes of the match at `scan` that the current alignment has too
        qint64 counted = scan += length;
        for (; scan < nowSize; ++scan) {
            length = old.longestMatch(now + scan, nowSize - scan, at);
            for (; counted < scan + length; ++counted)
                if (same(counted, counted + lastOffset))
                    ++alignedScore;
            if ((length == alignedScore && length != 0) || length > alignedScore + kBetterBy)
                break;
            if (same(scan, scan + lastOffset))
                --alignedScore;
        }
        if (length == alignedScore && scan != nowSize)
            continue;

        // The last match forwards: the length where matches minus mismatches is largest.
        qint64 forward = 0;
        for (qint64 i = 0, score = 0, best = 0; lastScan + i < scan && lastAt + i < oldSize; ++i) {
            if (was[lastAt + i] == now[lastScan + i])
                ++score;
            if (2 * score - (i + 1) > 2 * best - forward) {
                best = score;
                forward = i + 1;
            }
        }
        // The new match backwards, likewise.
        qint64 backward = 0;
        if (scan < nowSize)
            for (qint64 i = 1, score = 0, best = 0; scan - i >= lastScan && at - i >= 0; ++i) {
                if (was[at - i] == now[scan - i])
                    ++score;
                if (2 * score - i > 2 * best - backward) {
                    best = score;
                    backward = i;
                }
            }
        // Where both reach over the same bytes, the split that matches most.
        if (lastScan + forward > scan - backward) {
            const qint64 overlap = (lastScan + forward) - (scan - backward);
            qint64 split = 0;
            for (qint64 i = 0, score = 0, best = 0; i < overlap; ++i) {
                if (now[lastScan + forward - overlap + i] == was[lastAt + forward - overlap + i])
                    ++score;
                if (now[scan - backward + i] == was[at - backward + i])
                    --score;
                if (score > best) {
                    best = score;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }

        const qint64 insert = (scan - backward) - (lastScan + forward);
        streams.extra.append(reinterpret_cast<const char*>(now + lastScan + forward), insert);
        writer.add(forward, insert, scan < nowSize ? (at - backward) - (lastAt + forward) : 0);
        lastScan = scan - backward;
        lastAt = at - backward;
        lastOffset = at - scan;
    }
    return streams;
}

} // namespace

// Two scans: the first finds where the old file's pieces went; the second matches the new file
// against the old one with its references moved accordingly, so that its matches are longer
// and its differences fewer.
DifferenceStreams differenceOf(const QByteArray& old, const QByteArray& now) {
    Scanned scan = scanned(old, now);
    scan = scanned(referencesMoved(old, scan.records), now);
    DifferenceStreams streams{.control = controlOf(scan.records), .diff = {}, .extra = std::move(scan.extra)};
    qint64 size = 0;
    for (const DifferenceRecord& r : scan.records)
        size += r.copy;
    streams.diff.resize(size);
    auto* diff = reinterpret_cast<unsigned char*>(streams.diff.data());
    const auto* made = reinterpret_cast<const unsigned char*>(now.constData());
    MovedReferences references(old, scan.records);
    qint64 at = 0;
    for (const DifferenceRecord& r : scan.records) {
        at += r.seek;
        references.beginCopy(at, r.copy, made - reinterpret_cast<const unsigned char*>(now.constData()));
        references.predict(diff, made, r.copy);
        for (qint64 i = 0; i < r.copy; ++i)
            diff[i] = static_cast<unsigned char>(made[i] - diff[i]);
        diff += r.copy;
        at += r.copy;
        made += r.copy + r.insert;
    }
    return streams;
}

MovedReferences::MovedReferences(const QByteArray& old, const std::vector<DifferenceRecord>& records)
    : m_old(reinterpret_cast<const unsigned char*>(old.constData())), m_oldSize(old.size()),
      m_regions(regionsOf<Region>(records)), m_learned(static_cast<size_t>(old.size() >> kBucketBits) + 1),
      m_pageFirst(static_cast<size_t>(old.size() >> kPageBits) + 1) {
    // For each page of the old file, the first region that ends past its beginning.
    size_t first = 0;
    for (size_t page = 0; page < m_pageFirst.size(); ++page) {
        while (first < m_regions.size() && m_regions[first].to <= static_cast<qint64>(page << kPageBits))
            ++first;
        m_pageFirst[page] = first;
    }
    readTables();
}

void MovedReferences::beginCopy(qint64 at, qint64 size, qint64 made) {
    m_at = m_scan = m_from = at;
    m_tableNext = static_cast<size_t>(
        std::lower_bound(m_table.begin(), m_table.end(), at, [](const TableEntry& e, qint64 x) { return e.at < x; }) -
        m_table.begin());
    m_end = at + size;
    m_made = made;
    findSite();
}

void MovedReferences::give(unsigned char* bytes, qint64 n) {
    const unsigned char* old = m_old + m_at;
    for (qint64 i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(bytes[i] + old[i]);
    // A reference that began in the piece before ends in this one: its first bytes are just
    // before `bytes` (see give's contract), the difference added to their old bytes already.
    while (m_site.at >= 0 && m_site.at + m_site.size <= m_at + n) {
        unsigned char* at = bytes + (m_site.at - m_at);
        // The difference was added to the old bytes: to the predicted ones instead, byte by byte.
        const std::uint64_t guess = predicted(m_site);
        for (int i = 0; i < m_site.size; ++i)
            at[i] = static_cast<unsigned char>(at[i] - m_old[m_site.at + i] + (guess >> (8 * i) & 0xff));
        learn(m_site, valueAt(at, m_site.size));
        m_scan = m_site.at + m_site.size;
        findSite();
    }
    m_at += n;
    m_made += n;
}

void MovedReferences::predict(unsigned char* predictedBytes, const unsigned char* now, qint64 n) {
    std::memcpy(predictedBytes, m_old + m_at, static_cast<size_t>(n));
    while (m_site.at >= 0 && m_site.at + m_site.size <= m_at + n) {
        const qint64 offset = m_site.at - m_at;
        putBytes(predictedBytes + offset, predicted(m_site), m_site.size);
        learn(m_site, valueAt(now + offset, m_site.size));
        m_scan = m_site.at + m_site.size;
        findSite();
    }
    m_at += n;
    m_made += n;
}

std::uint64_t MovedReferences::valueAt(const unsigned char* bytes, int size) const {
    return size == 4 ? word32(bytes) : word32(bytes) | std::uint64_t{word32(bytes + 4)} << 32;
}

const MovedReferences::Region* MovedReferences::regionAt(std::uint64_t at) const {
    if (at >= static_cast<std::uint64_t>(m_oldSize))
        return nullptr;
    const auto position = static_cast<qint64>(at);
    size_t i = m_pageFirst[static_cast<size_t>(at >> kPageBits)];
    while (i < m_regions.size() && m_regions[i].to <= position)
        ++i;
    return i < m_regions.size() && m_regions[i].from <= position ? &m_regions[i] : nullptr;
}

// The places a reference at `origin` + sign × value may take in the new file: where its copy
// puts it, when the copy holds it, else where the records copy it; none when they do not.
std::uint64_t MovedReferences::newPlace(qint64 oldPlace) const {
    if (oldPlace >= m_from && oldPlace < m_end)
        return static_cast<std::uint64_t>(m_made + (oldPlace - m_at));
    const Region* r = regionAt(static_cast<std::uint64_t>(oldPlace));
    return r ? static_cast<std::uint64_t>(oldPlace + r->shift) : ~std::uint64_t{0};
}

// A 4-byte reference at `at` to origin + sign × its value, when that target is in the old file
// and known or copied, and its origin has a place in the new file.
bool MovedReferences::takeSite(qint64 at, qint64 origin, int sign) {
    const auto value =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(word32(m_old + at))));
    const std::uint64_t target = static_cast<std::uint64_t>(origin) + (sign > 0 ? value : 0 - value);
    if (target >= static_cast<std::uint64_t>(m_oldSize) || (!regionAt(target) && !learned(target)) ||
        newPlace(origin) == ~std::uint64_t{0})
        return false;
    m_site = Site{.at = at, .size = 4, .target = target, .origin = origin, .sign = sign};
    return true;
}

// The next reference of the copy at or after m_scan whose target is known or copied.
void MovedReferences::findSite() {
    const auto size = static_cast<std::uint64_t>(m_oldSize);
    const unsigned char* const b = m_old;
    const qint64 end = m_end - 3; // the last place a 4-byte reference may begin, plus one
    while (m_tableNext < m_table.size() && m_table[m_tableNext].at < m_scan)
        ++m_tableNext;
    const qint64 table = m_tableNext < m_table.size() ? m_table[m_tableNext].at : m_oldSize;
    auto range = std::upper_bound(m_ranges.begin(), m_ranges.end(), m_scan,
                                  [](qint64 x, const ScanRange& r) { return x < r.to; });
    for (qint64 p = std::max<qint64>(m_scan, 3); p < end && p <= table;) {
        if (p == table) {
            m_site = Site{.at = p, .size = 4, .column = m_table[m_tableNext++].column};
            return;
        }
        while (range != m_ranges.end() && range->to <= p)
            ++range;
        if (range == m_ranges.end() || range->from >= std::min(end, table)) {
            p = table; // nothing to scan before the next entry of a table
            continue;
        }
        p = std::max(p, std::max<qint64>(range->from, 3));
        const qint64 stop = std::min({range->to, end, table});
        const bool addresses = range->addresses;
        const bool code = range->code;
        for (; p < stop; ++p) {
            if (addresses && p % 8 == 0 && p + 8 <= m_end && word32(b + p + 4) == 0 && word32(b + p) < size) {
                const std::uint64_t target = word32(b + p);
                if (regionAt(target) || learned(target)) {
                    m_site = Site{.at = p, .size = 8, .target = target};
                    return;
                }
            }
            if (code && relativeAt(b, p) && takeSite(p, p + 4, 1))
                return;
        }
    }
    m_site = Site{};
}

bool MovedReferences::learned(std::uint64_t place) const {
    return m_learned[static_cast<size_t>(place >> kBucketBits)].place == place + 1;
}

// Where `place` of the old file went: as learned, else as the nearest place below it that was
// learned, in the same copy, else as the records copy it.
std::uint64_t MovedReferences::newTarget(std::uint64_t place) const {
    const auto bucket = static_cast<qint64>(place >> kBucketBits);
    const Region* region = regionAt(place);
    for (qint64 b = bucket; b >= 0 && b > bucket - kNeighbourBuckets; --b) {
        const Learned& known = m_learned[static_cast<size_t>(b)];
        if (known.place == 0 || known.place - 1 > place)
            continue;
        if (known.place - 1 == place || regionAt(known.place - 1) == region)
            return place +
                   static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(known.shift)));
        break;
    }
    return region ? place + static_cast<std::uint64_t>(region->shift) : place;
}

std::uint64_t MovedReferences::predicted(const Site& site) const {
    if (site.column >= 0)
        return word32(m_old + site.at) + m_columnChange[site.column];
    const std::uint64_t target = newTarget(site.target);
    if (site.size == 8)
        return target;
    const std::uint64_t origin = newPlace(site.origin);
    return (site.sign > 0 ? target - origin : origin - target) & 0xffffffffu;
}

void MovedReferences::learn(const Site& site, std::uint64_t value) {
    if (site.column >= 0) {
        m_columnChange[site.column] = static_cast<std::uint32_t>(value) - word32(m_old + site.at);
        return;
    }
    std::uint64_t target = value;
    if (site.size == 4) {
        const auto offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
        const std::uint64_t origin = newPlace(site.origin);
        target = site.sign > 0 ? origin + offset : origin - offset;
    }
    m_learned[static_cast<size_t>(site.target >> kBucketBits)] =
        Learned{.place = static_cast<std::uint32_t>(site.target + 1),
                .shift = static_cast<std::uint32_t>(target - site.target)};
}

void MovedReferences::sortRanges() {
    std::sort(m_ranges.begin(), m_ranges.end(), [](const ScanRange& a, const ScanRange& b) { return a.from < b.from; });
    // Overlapping sections of a damaged file: each byte searched once, as the first says.
    qint64 covered = 0;
    std::vector<ScanRange> ranges;
    for (ScanRange r : m_ranges) {
        r.from = std::max(r.from, covered);
        if (r.from < r.to) {
            ranges.push_back(r);
            covered = r.to;
        }
    }
    m_ranges = std::move(ranges);
}

// The code sections of a PE file (a Windows program), found through its section table: where
// its references are searched for (its addresses are the image's, not the file's: none).
// False when the old file is no PE file.
bool MovedReferences::readPeSections() {
    const auto u16 = [&](qint64 at) {
        return at >= 0 && at + 2 <= m_oldSize ? static_cast<qint64>(m_old[at] | m_old[at + 1] << 8) : qint64{-1};
    };
    const auto u32 = [&](qint64 at) {
        return at >= 0 && at + 4 <= m_oldSize ? static_cast<qint64>(word32(m_old + at)) : qint64{-1};
    };
    if (m_oldSize < 64 || m_old[0] != 'M' || m_old[1] != 'Z')
        return false;
    const qint64 pe = u32(0x3c);
    if (pe < 0 || u32(pe) != 0x00004550) // "PE\0\0"
        return false;
    const qint64 count = u16(pe + 6);
    const qint64 optional = u16(pe + 20);
    if (count < 0 || optional < 0)
        return false;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 header = pe + 24 + optional + i * 40;
        const qint64 size = u32(header + 16);
        const qint64 at = u32(header + 20);
        const qint64 flags = u32(header + 36);
        if (flags < 0 || at < 0 || size <= 0 || at + size > m_oldSize)
            continue;
        if ((flags & 0x20) != 0 || (flags & 0x20000000) != 0)
            m_ranges.push_back(ScanRange{.from = at, .to = at + size, .code = true, .addresses = false});
    }
    sortRanges();
    return true;
}

// The unwinding tables of a 64-bit little-endian ELF file, found through its section headers
// (a stripped program keeps them): every reference they hold, in order. Anything that does not
// read as expected ends the search; the rest of the file is guessed at as code.
void MovedReferences::readTables() {
    const auto u16 = [&](qint64 at) {
        return at + 2 <= m_oldSize ? static_cast<qint64>(m_old[at] | m_old[at + 1] << 8) : qint64{-1};
    };
    const auto u32 = [&](qint64 at) {
        return at + 4 <= m_oldSize ? static_cast<qint64>(word32(m_old + at)) : qint64{-1};
    };
    const auto u64 = [&](qint64 at) {
        const qint64 low = u32(at);
        const qint64 high = u32(at + 4);
        return low < 0 || high != 0 ? qint64{-1} : low;
    };
    if (readPeSections())
        return;
    if (m_oldSize < 64 || std::memcmp(m_old,
                                      "\x7f"
                                      "ELF\x02\x01",
                                      6) != 0) {
        // Not a file whose sections this knows: all of it may be code or hold addresses.
        m_ranges.push_back(ScanRange{.from = 0, .to = m_oldSize, .code = true, .addresses = true});
        return;
    }
    const qint64 sections = u64(0x28);
    const qint64 entrySize = u16(0x3a);
    const qint64 count = u16(0x3c);
    const qint64 names = u16(0x3e);
    if (sections < 0 || entrySize != 64 || count <= 0 || names >= count || sections + count * 64 > m_oldSize)
        return;
    const qint64 namesAt = u64(sections + names * 64 + 24);
    qint64 frames = -1, framesSize = 0, index = -1, indexSize = 0;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 header = sections + i * 64;
        const qint64 name = namesAt < 0 ? -1 : namesAt + u32(header);
        const qint64 at = u64(header + 24);
        const qint64 size = u64(header + 32);
        if (at < 0 || size < 0 || at + size > m_oldSize)
            continue;
        // Code is searched for its references, writable data and relocations for addresses;
        // a section of no bytes in the file (.bss) for nothing.
        const qint64 type = u32(header + 4);
        const qint64 flags = u32(header + 8);
        const bool code = (flags & 4) != 0;
        const bool addresses = type == 4 || (type != 8 && (flags & 3) == 3);
        if (code || addresses)
            m_ranges.push_back(ScanRange{.from = at, .to = at + size, .code = code, .addresses = addresses});
        if (name < 0 || name + 14 > m_oldSize)
            continue;
        if (std::memcmp(m_old + name, ".eh_frame\0", 10) == 0) {
            frames = at;
            framesSize = size;
        } else if (std::memcmp(m_old + name, ".eh_frame_hdr\0", 14) == 0) {
            index = at;
            indexSize = size;
        }
    }
    // .eh_frame: entries of a 4-byte length; a function's entry (a non-zero second word) links
    // back to its common entry and gives its start relative to that field.
    for (qint64 at = frames; frames >= 0 && at + 16 <= frames + framesSize;) {
        const qint64 length = u32(at);
        if (length <= 0 || length == 0xffffffff || at + 4 + length > frames + framesSize)
            break;
        if (u32(at + 4) != 0) {
            m_table.push_back(TableEntry{.at = at + 4, .column = 0});
            m_table.push_back(TableEntry{.at = at + 8, .column = 1});
        }
        at += 4 + length;
    }
    // .eh_frame_hdr: version 1, then the table of (start, entry) relative to its own beginning
    // when its encoding says so (0x3b: 4 bytes, signed, relative to the section).
    if (index >= 0 && indexSize >= 12 && m_old[index] == 1 && m_old[index + 3] == 0x3b && m_old[index + 2] == 0x03) {
        const qint64 entries = u32(index + 8);
        for (qint64 i = 0; entries > 0 && i < entries && index + 12 + i * 8 + 8 <= index + indexSize; ++i) {
            m_table.push_back(TableEntry{.at = index + 12 + i * 8, .column = 2});
            m_table.push_back(TableEntry{.at = index + 16 + i * 8, .column = 3});
        }
    }
    std::sort(m_table.begin(), m_table.end(), [](const TableEntry& a, const TableEntry& b) { return a.at < b.at; });
    sortRanges();
}

} // namespace atualizar::update
