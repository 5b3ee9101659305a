#pragma once

// The suffix array of a file: its positions ordered by the bytes that follow each, for finding
// the longest run of another file's bytes anywhere in it. Built in linear time by induced
// sorting (the suffixes whose left neighbour is larger are sorted first, by their names,
// recursively; every other order follows from theirs), so that a patch of a large updater is
// made in seconds.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace atualizar::update {

// The positions 0 to bytes.size() - 1 of `bytes`, ordered by the suffix that begins at each
// (a suffix that is a prefix of another comes first). Needs about 5 bytes of memory per byte
// of `bytes` besides the result's 4; std::bad_alloc when there is not as much. `bytes` holds
// fewer than 2^31 - 1 bytes.
std::vector<std::int32_t> suffixArray(const QByteArray& bytes);

} // namespace atualizar::update
