#include "update/SuffixArray.h"

#include <algorithm>

namespace atualizar::update {

namespace {

// A text of symbols held as integers: the named strings of the recursion.
struct Symbols {
    const std::int32_t* symbols;
    std::int32_t operator()(std::int32_t i) const { return symbols[i]; }
};

// The bytes of a file as symbols 1 to 256 and a sentinel 0 after them, whose suffix sorts first.
struct BytesAndSentinel {
    const unsigned char* bytes;
    std::int32_t size;
    std::int32_t operator()(std::int32_t i) const { return i < size ? std::int32_t{bytes[i]} + 1 : 0; }
};

// Sorts the suffixes of a text of `n` symbols below `alphabet`, read through `at`, whose last
// symbol is 0 and occurs nowhere else, into `sa` (n entries).
template <typename Text> void induceSort(const Text& at, std::int32_t n, std::int32_t alphabet, std::int32_t* sa) {
    // Each suffix is "smaller" (S) or "larger" (L) than the one after it; the sentinel is S.
    std::vector<bool> smaller(static_cast<size_t>(n));
    smaller[static_cast<size_t>(n - 1)] = true;
    for (std::int32_t i = n - 2; i >= 0; --i)
        smaller[static_cast<size_t>(i)] =
            at(i) < at(i + 1) || (at(i) == at(i + 1) && smaller[static_cast<size_t>(i + 1)]);
    // A leftmost S: an S suffix whose left neighbour is L. The sentinel is one.
    const auto leftmost = [&](std::int32_t i) {
        return i > 0 && smaller[static_cast<size_t>(i)] && !smaller[static_cast<size_t>(i - 1)];
    };
    std::vector<std::int32_t> bucket(static_cast<size_t>(alphabet));
    // Each symbol's bucket in `sa`: where it begins, or where it ends.
    const auto buckets = [&](bool ends) {
        std::fill(bucket.begin(), bucket.end(), 0);
        for (std::int32_t i = 0; i < n; ++i)
            ++bucket[static_cast<size_t>(at(i))];
        std::int32_t sum = 0;
        for (std::int32_t& b : bucket) {
            sum += b;
            b = ends ? sum : sum - b;
        }
    };
    // From leftmost S suffixes in their order at their buckets' ends: the L suffixes in order
    // (left to right), then every S suffix (right to left).
    const auto induce = [&] {
        buckets(false);
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t j = sa[i] - 1;
            if (sa[i] > 0 && !smaller[static_cast<size_t>(j)])
                sa[bucket[static_cast<size_t>(at(j))]++] = j;
        }
        buckets(true);
        for (std::int32_t i = n - 1; i >= 0; --i) {
            const std::int32_t j = sa[i] - 1;
            if (sa[i] > 0 && smaller[static_cast<size_t>(j)])
                sa[--bucket[static_cast<size_t>(at(j))]] = j;
        }
    };

    // 1. The leftmost S suffixes, sorted by their substrings up to the next one.
    std::fill(sa, sa + n, -1);
    buckets(true);
    for (std::int32_t i = 1; i < n; ++i)
        if (leftmost(i))
            sa[--bucket[static_cast<size_t>(at(i))]] = i;
    induce();
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (leftmost(sa[i]))
            sa[count++] = sa[i];

    // 2. Equal substrings get one name; names kept at half their position, past the first
    // `count` entries (two leftmost S suffixes are never next to each other).
    std::fill(sa + count, sa + n, -1);
    std::int32_t names = 0;
    std::int32_t previous = -1;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t position = sa[i];
        bool differs = previous < 0;
        for (std::int32_t d = 0; !differs; ++d) {
            if (at(position + d) != at(previous + d) ||
                smaller[static_cast<size_t>(position + d)] != smaller[static_cast<size_t>(previous + d)])
                differs = true;
            else if (d > 0 && (leftmost(position + d) || leftmost(previous + d)))
                break;
        }
        if (differs) {
            ++names;
            previous = position;
        }
        sa[count + position / 2] = names - 1;
    }
    for (std::int32_t i = n - 1, j = n - 1; i >= count; --i)
        if (sa[i] >= 0)
            sa[j--] = sa[i];

    // 3. The order of the named string: direct when every name is unique, else recursively.
    std::int32_t* const reduced = sa + n - count;
    if (names < count)
        induceSort(Symbols{reduced}, count, names, sa);
    else
        for (std::int32_t i = 0; i < count; ++i)
            sa[reduced[i]] = i;

    // 4. The leftmost S suffixes in that order, at their buckets' ends; the rest induced.
    for (std::int32_t i = 1, j = 0; i < n; ++i)
        if (leftmost(i))
            reduced[j++] = i;
    for (std::int32_t i = 0; i < count; ++i)
        sa[i] = reduced[sa[i]];
    std::fill(sa + count, sa + n, -1);
    buckets(true);
    for (std::int32_t i = count - 1; i >= 0; --i) {
        const std::int32_t j = sa[i];
        sa[i] = -1;
        sa[--bucket[static_cast<size_t>(at(j))]] = j;
    }
    induce();
}

} // namespace

std::vector<std::int32_t> suffixArray(const QByteArray& bytes) {
    const auto n = static_cast<std::int32_t>(bytes.size());
    if (n == 0)
        return {};
    std::vector<std::int32_t> sa(static_cast<size_t>(n) + 1);
    induceSort(BytesAndSentinel{reinterpret_cast<const unsigned char*>(bytes.constData()), n}, n + 1, 257, sa.data());
    sa.erase(sa.begin());
    return sa;
}

} // namespace atualizar::update
