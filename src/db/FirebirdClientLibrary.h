#pragma once

// Where the Firebird client library is looked for on this system.

#include <QStringList>

namespace atualizar::db {

// The names to load, in order; the first that loads is used. Linux: "libfbclient.so.2", by
// the system's search. Windows: "fbclient.dll" from the ERP's own folders first (the client
// the ERP itself runs with), then by the system's search order (the program's folder, the
// system folders, PATH).
QStringList firebirdClientCandidates();

} // namespace atualizar::db
