#pragma once

// The program's own releases as the sources publish them: the program's version file, the
// version texts of the program, and what the installer's signature must promise.

#include <QByteArray>
#include <QString>

#include <optional>

namespace atualizar::selfupdate {

// The folder of every source (the FTP server of the production run and each of its [espelhos]
// mirrors) where the program's releases are published, and the version file there.
inline constexpr char kReleaseFolder[] = "/contratos/atualizar_tessavin/";
inline constexpr char kVersionFileName[] = "versaoprograma.ini";

// One release of the program: [programa] versao, arquivo, sha256 and tamanho.
struct ProgramRelease {
    QString version;  // four numbers, as normalVersion gives them ("1.1.0.0")
    QString file;     // the installer's file name in kReleaseFolder
    QString sha256;   // lower-case hex
    qint64 size = -1; // tamanho=; −1 when the version file gives none

    // The installer's path on a source, and its signature's.
    QString remoteInstaller() const;
    QString remoteSignature() const;
};

// One to four decimal numbers separated by dots, the missing ones 0: "1.1" gives "1.1.0.0".
// std::nullopt for anything else (blanks, signs, empty fields, more than four, a field past
// 65535, which a Windows version resource cannot hold).
std::optional<QString> normalVersion(const QString& text);

// Whether `published` is a later version than `installed`, field by field as numbers; false
// when either is not a version normalVersion accepts.
bool isNewer(const QString& installed, const QString& published);

// The release a version file publishes. Throws atualizar::Error naming the key that is
// missing or wrong, in Portuguese: a version that is not one, an installer name that is not
// a bare ".exe" name (a path, "..", blanks), a SHA-256 that is not 64 hex digits, a size that
// is no number.
ProgramRelease parseRelease(const QByteArray& text);

// The version file's text, with Windows line ends, as parseRelease reads it.
QByteArray formatRelease(const ProgramRelease& release);

// What the installer's signature promises: "canal=programa versao=<version> arquivo=<file>".
QByteArray trustedComment(const ProgramRelease& release);

} // namespace atualizar::selfupdate
