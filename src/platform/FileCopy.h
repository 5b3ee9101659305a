#pragma once

// Copying and replacing files whole or not at all.

#include <QString>

namespace atualizar::platform {

// Copies the rest of the open file `from` (from its current offset) to the open file `to`
// (at its current offset), both native file handles. The system copies file to file where
// it can, without a trip through our memory; otherwise through a buffer. False on any
// read or write failure (a full disk included), with the files' offsets left anywhere.
bool copyFileData(int from, int to);

// Puts the file `from` in the place of `to` in one step, replacing `to` when it exists:
// there is never a moment without a file at `to`, and a reader sees the old file or the
// new one, never a mix. Both paths are on this machine, in the same folder in practice.
// False on failure, with the reason in `error`; nothing has moved then.
bool replaceFile(const QString& from, const QString& to, QString* error);

} // namespace atualizar::platform
