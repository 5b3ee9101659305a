#pragma once

// Where the Firebird client library is looked for on this system.

#include <QStringList>

namespace atualizar::db {

// The names to load, in order; the first that loads is used. Linux: "libfbclient.so.2", by
// the system's search. Windows: "fbclient.dll" from the ERP's own folders first (the client
// the ERP itself runs with, its own libraries taken from its folder), then by name from the
// program's folder and the system folders (never the current folder nor PATH).
QStringList firebirdClientCandidates();

} // namespace atualizar::db
