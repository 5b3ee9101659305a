#pragma once

// qvt_Funcs: FileVersionText, the installed version of a file as text, and whether a file is
// a whole Windows executable.

#include <QString>

namespace atualizar::util {

// The file version of a Windows executable as "major.minor.release.build" ("%d.%d.%d.%d"
// of the four words of the fixed file information; the product version is not used). Of
// several version resources the one Windows would show is read, in the user's language
// when the file has it (readFileVersion, platform::userUiLanguage).
// `windowsPath` is a path such as "c:\qvtSistemas\qvtTessavin_COMMERCE_ERP\Tessavin.exe",
// reached through drive C. Empty when the file is missing or unreadable, is not a PE
// executable, or has no readable version resource with fixed file information; never
// throws. Only the headers and the version resource are read, whatever the file's size.
QString FileVersionText(const QString& windowsPath);

// The same for a path on this machine, used as given.
QString FileVersionTextOfLocalFile(const QString& localPath);

// True when the local file is a whole Windows executable by its headers (isSoundPeImage);
// false when it is not, or cannot be read. Reads headers only; never throws.
bool IsSoundPeImageFile(const QString& localPath);

} // namespace atualizar::util
