#include "update/Difference.h"

#include "update/SuffixArray.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace atualizar::update {

namespace {

// Longer exact matches than this are taken as this long: long runs of one byte in both files
// would otherwise cost their whole length at every position scanned.
constexpr qint64 kLongestCompared = qint64{1} << 20;
// A new match replaces the current alignment when it is exact and beats it by more than this.
constexpr qint64 kBetterBy = 8;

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
    explicit Writer(DifferenceStreams& streams) : m_streams(streams) {}

    void add(qint64 copy, qint64 insert, qint64 seekAfter) {
        if (copy + insert > 0) {
            appendRecord(m_streams.control, DifferenceRecord{.seek = m_seek, .copy = copy, .insert = insert});
            m_seek = 0;
        }
        m_seek += seekAfter;
    }

private:
    DifferenceStreams& m_streams;
    qint64 m_seek = 0;
};

} // namespace

void appendRecord(QByteArray& control, const DifferenceRecord& record) {
    const auto seek = static_cast<std::uint64_t>(record.seek);
    appendNumber(control, record.seek < 0 ? ~(seek << 1) : seek << 1);
    appendNumber(control, static_cast<std::uint64_t>(record.copy));
    appendNumber(control, static_cast<std::uint64_t>(record.insert));
}

std::uint64_t fingerprint(const char* data, qint64 size) {
    constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
    std::uint64_t hash = static_cast<std::uint64_t>(size) * kOdd;
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * kOdd;
        hash ^= hash >> 29;
    }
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
DifferenceStreams differenceOf(const QByteArray& oldBytes, const QByteArray& nowBytes) {
    const OldFile old(oldBytes);
    const auto* now = reinterpret_cast<const unsigned char*>(nowBytes.constData());
    const qint64 nowSize = nowBytes.size();
    const unsigned char* const was = old.bytes();
    const qint64 oldSize = old.size();
    DifferenceStreams streams;
    Writer writer(streams);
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

        const qsizetype diffFrom = streams.diff.size();
        streams.diff.resize(diffFrom + forward);
        char* diff = streams.diff.data() + diffFrom;
        for (qint64 i = 0; i < forward; ++i)
            diff[i] = static_cast<char>(now[lastScan + i] - was[lastAt + i]);
        const qint64 insert = (scan - backward) - (lastScan + forward);
        streams.extra.append(reinterpret_cast<const char*>(now + lastScan + forward), insert);
        writer.add(forward, insert, scan < nowSize ? (at - backward) - (lastAt + forward) : 0);
        lastScan = scan - backward;
        lastAt = at - backward;
        lastOffset = at - scan;
    }
    return streams;
}

} // namespace atualizar::update
