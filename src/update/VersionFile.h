#pragma once

// A release as a version file publishes it, against the installed version.

#include "update/Patch.h"
#include "update/RunProfile.h"
#include "update/sources/Source.h"

#include <QString>

#include <map>
#include <optional>

namespace atualizar::update {

// What a source may send of a file read whole into memory: a version file is a few hundred
// bytes, a signature a few lines.
inline constexpr qint64 kLargestSmallFile = 64 * 1024;

// The installed version against the one a server publishes.
struct VersionComparison {
    QString installedText;                 // file version of the installed executable; empty when it has none
    QString publishedText;                 // [sistema] versao of the version file
    QString publishedSha256;               // [sistema] sha256; empty when the version file publishes none
    qint64 publishedSize = -1;             // [sistema] tamanho; −1 when the version file publishes none
    std::map<QString, PatchOffer> patches; // [sistema] delta.<base key>: patches to this release
    std::optional<PatchOffer> compressed;  // [sistema] comprimido: the compressed whole updater
    int rollout = 100; // [sistema] liberacao: the share of sites a scheduled download serves, 0..100
    QString installedKey() const;
    QString publishedKey() const;
    bool newerPublished() const; // the installed key sorts before the published one
};

// Reads the installed version of `paths` and fetches the version file from `source` (open)
// into `localCopy`, a path on this machine. Throws atualizar::Error
// when the version file cannot be fetched or its copy cannot be written.
VersionComparison fetchVersions(const RunPaths& paths, Source& source, const QString& localCopy);

} // namespace atualizar::update
