#pragma once

// The system name and the system folder name derived from it.

#include <QString>

namespace atualizar::config {

// The system name as read from the product INI file and what derives from it.
struct SystemNames {
    QString name;       // "nome" of [sistema], exactly as read; empty when missing
    QString folderName; // characters 10..39 of name, trimmed, A-Z lowered
};

// Characters 10 to 39 (at most 30, from the 10th) of the system name, with spaces and
// control characters removed at both ends, then A-Z turned into a-z. Empty for a name of
// nine characters or fewer.
QString systemFolderName(const QString& systemName);

// "c:\qvtSistemas\qvtCfg" + system name + ".Ini".
QString updateDbConfigPath(const QString& systemName);

// Reads the product INI file; never fails (a missing file gives empty names).
SystemNames readSystemNames();

// Trims characters up to U+0020 at both ends, as the toolkit's Trim does.
QString trimControl(const QString& text);

} // namespace atualizar::config
