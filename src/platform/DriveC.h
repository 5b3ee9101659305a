#pragma once

// Drive C paths mapped to local paths on this machine.

#include <QString>

namespace atualizar::platform {

// The folder that stands for drive C. Taken from ATUALIZAR_DRIVE_C; when unset,
// $WINEPREFIX/drive_c; else $HOME/.wine/drive_c, so that an ERP installed under Wine is
// found where it lies. Read on every call: tests switch it between cases.
QString driveCRoot();

// Maps a Windows path such as "c:\qvtutils\Tessavin_Atualizador.exe" to a local path.
// "\" and "/" both separate; empty components are skipped (Windows reads "C:\\x" as "C:\x").
// Each component that exists is matched without regard to case, an exact-case match
// winning; a component that does not exist keeps the spelling given, so new files are
// created as the caller spells them. A path without a drive letter is returned with its
// separators turned into "/" and otherwise unchanged. Never fails.
QString localPath(const QString& windowsPath);

// True when the path names drive C ("c:" or "C:" followed by a separator or nothing).
bool isDriveCPath(const QString& windowsPath);

} // namespace atualizar::platform
