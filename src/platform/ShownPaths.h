#pragma once

// Local paths in the texts a user reads (message boxes, the diagnostics log), spelled with
// the system's own separators.

#include <QString>

namespace atualizar::platform {

// `text` with every local path in it spelled with the system's separators. On Windows a path
// is what starts with a drive ("c:/", "C:\"): inside quotes up to the closing quote, else up
// to the next blank; each "/" in it becomes "\" ("c:/qvtSistemas/x.ini" gives
// "c:\qvtSistemas\x.ini"). Remote paths ("/contratos/..."), addresses ("https://...") and
// everything else stay as they are. Elsewhere (POSIX) the text is returned unchanged.
QString withNativePaths(const QString& text);

} // namespace atualizar::platform
