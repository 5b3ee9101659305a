#pragma once

namespace atualizar::platform {

// Copies the rest of the open file `from` (from its current offset) to the open file `to`
// (at its current offset), both native file handles. The system copies file to file where
// it can, without a trip through our memory; otherwise through a buffer. False on any
// read or write failure (a full disk included), with the files' offsets left anywhere.
bool copyFileData(int from, int to);

} // namespace atualizar::platform
