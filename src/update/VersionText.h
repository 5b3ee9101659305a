#pragma once

// Version texts and version keys: reading, comparing, showing.

#include <QString>

namespace atualizar::update {

// Text helpers of the version keys. Texts are UTF-16; positions count code units.

// The text without the run of `c` at its start.
QString TrimLeftChar(const QString& text, QChar c);
// The text without the run of `c` at its end.
QString TrimRightChar(const QString& text, QChar c);
// Without spaces (U+0020 only) at either end.
QString TrimSpaces(const QString& text);
// `c` put in front until the length is at least `width`; a width not above the length
// leaves the text unchanged.
QString PadLeftChar(const QString& text, QChar c, qint32 width);
// TrimSpaces, then PadLeftChar with '0' to `width`.
QString ZeroPadField(const QString& text, qint32 width);

struct VersionFields {
    QString field[4]; // each already through ZeroPadField at width 2
};

// Cuts a version text at "." into its four normalised fields: a missing separator leaves
// an empty field and hands the whole rest on; at most 20 characters go on after each cut.
VersionFields SplitVersion(const QString& versionText);

// The four fields joined without separators: 15.2.3.4 gives 15020304, "" gives 00000000.
QString VersionKey(const QString& versionText);

// The key cut 2, 2, 2, 3 and joined by ".": 15020304 gives 15.02.03.04.
QString VersionKeyDisplay(const QString& key);

// True when `installed` sorts before `published` by UTF-16 code units (a prefix sorts
// first): the installed version is older and the run downloads without asking.
bool KeyIsOlder(const QString& installed, const QString& published);

// True when a published version text may be used: empty (the version file names none), or
// one to four parts joined by ".", each of ASCII digits with spaces around them allowed, at
// most 20 characters with the spaces. Anything else (letters, an empty part, a fifth part,
// a field too long for a key) is refused before a run downloads anything.
bool IsPublishableVersion(const QString& versionText);

// "Deseja baixar a atualização ? Você já está com a última versão( " + display + " )".
QString AlreadyCurrentQuestion(const QString& installedKey);

// The installed major version as the window keeps it: field 1 read as a decimal number,
// 0 when it is not one.
int MajorVersion(const VersionFields& fields);

} // namespace atualizar::update
