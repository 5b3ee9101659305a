#pragma once

// What the database modules say when no Firebird client library could be loaded.

#include <QStringList>

namespace atualizar::db {

// The error's text when none of `tried` (file names for the system's loader, or paths) could
// be loaded, `failures` the loader's account of each, in the same order (which file, where,
// why not: platform::DynamicLibrary::failure()): each of them, then how to install a client
// (a Windows or a Linux hint, by the names tried).
QString missingClientText(const QStringList& tried, const QStringList& failures);

} // namespace atualizar::db
