#pragma once

// Partial updates: a patch turns the updater a site already has into the new one. It comes in
// two forms, and makePatch writes the smaller:
// - plain: a zstd frame compressed with the old updater as its prefix ("patch from"):
//   long-distance matching and a window that reaches over the old file, so whatever the two
//   releases share costs a few bytes;
// - difference: a header ("ATDF", a format version, the sizes of both files, the old file's
//   fingerprint, the lengths of three zstd frames) and three frames: the control records,
//   the byte-wise difference of the long approximate matches and the bytes inserted (see
//   update/Difference.h). A build moves code and data by a few bytes and with them every
//   address across the move; as differences those come out as a few repeated values among
//   zeros, where a plain patch pays for each.
// A compressed whole (a patch from nothing) is always plain. A patch carries no signature of
// its own; what it produces goes through the same whole-file checks as a full download.
//
// A program of before the difference form, offered one, refuses it as "não é uma atualização
// parcial" before it reads the old updater (its first bytes are no zstd frame nor a skippable
// one), logs that and takes the next way (the compressed whole, else the whole updater): it
// never writes anything from it. Such a site fetches the patch once in vain and the rest
// whole, until it runs this program.

#include "config/IniFile.h"

#include <QIODevice>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace atualizar::update {

// A site refuses a patch whose window (the memory it needs to apply it) is above this.
inline constexpr qint64 kPatchMemoryLimit = qint64{512} * 1024 * 1024;
// The level publicar makes patches at unless told otherwise: the smallest patches zstd makes
// in seconds to minutes; applying one is as fast at any level.
inline constexpr int kPatchLevel = 19;
inline constexpr int kPatchLevelMin = 1;
inline constexpr int kPatchLevelMax = 22;

// What the version file says of one patch: "delta.<base key>=<size> <sha256>" in [sistema].
struct PatchOffer {
    qint64 size = -1;
    QString sha256; // lower-case hex
};

// The base key of an updater: the first 16 hex digits of its SHA-256, lower case.
QString patchBaseKey(const QString& sha256Hex);
// Where a patch is published: beside the full updater, "<updater>.de-<base key>.zst".
QString patchPath(const QString& updaterPath, const QString& baseKey);
// The patches a version file offers, by base key. Lines that do not read as a size and a
// SHA-256 are left out (an older or damaged publisher's line never stops a run).
std::map<QString, PatchOffer> readPatchOffers(const config::IniFile& versionFile);

// The compressed whole updater a version file offers: "comprimido=<size> <sha256>" in
// [sistema]; std::nullopt when it offers none or the line does not read as a size and a
// SHA-256. It is a patch from nothing, published beside the updater as "<updater>.zst".
std::optional<PatchOffer> readCompressedOffer(const config::IniFile& versionFile);
QString compressedPath(const QString& updaterPath);

// A patch written by makePatch.
struct PatchMade {
    qint64 size = 0;
    QString sha256;
};

// Writes the patch that turns `base` into `target` to `patchFile` (replaced), in `form`, at zstd
// level `level` (kPatchLevelMin to kPatchLevelMax) on one thread, whose patches are smaller
// than the library's workers make. All three are paths on this machine; an empty `base` makes
// the compressed whole `target` (a patch from nothing). The window covers both files, within
// kPatchMemoryLimit; a pair too large for that throws Error, as do unreadable inputs
// (IoError) and a patch that cannot be written. The difference form takes about 7 bytes of
// memory per byte of `base` more than the plain one (a suffix array of it), and from a few
// seconds to half a minute for each 10 MB: 32 s and 620 MB for a 66 MB pair of builds.
enum class PatchForm {
    Smaller,    // the smaller of the two (a compressed whole: plain)
    Plain,      // a zstd frame with the old file as its prefix
    Difference, // the difference stage's three streams, each a zstd frame (needs a base)
};

PatchMade makePatch(const QString& base, const QString& target, const QString& patchFile, int level = kPatchLevel,
                    PatchForm form = PatchForm::Smaller);

// The share of its size that a quick compression (zstd level 1) leaves of the file at `path`;
// std::nullopt for an empty or unreadable file.
std::optional<double> quickCompressedShare(const QString& path);

// Applies the patch in `patchFile` to `base` and writes the result to `out`; returns the
// bytes written; an empty `base` applies a compressed whole (a patch from nothing). The patch
// is refused before anything is written when its window is above
// `memoryLimit`; the result may not pass `expectedSize` (when ≥ 0; else `largestSize`, when
// ≥ 0: a few KiB of patch may expand to any size) and must end where the patch's frame ends.
// `keepGoing` is asked before each piece the decoder gives (false: stop), so a close is
// honoured however much a small input expands. Both forms are applied; a difference patch
// is refused before anything is written when its frames together would take more than
// `memoryLimit`, or when it was made from another file than `base`. The base is read into memory first: a base
// that another program cuts short meanwhile changes nothing of what is applied. Throws Error
// with the reason in Portuguese: a damaged, truncated or foreign patch, the memory it would
// take, a result past its bound, an unreadable base or patch, a refused write, a stop.
qint64 applyPatch(const QString& base, const QString& patchFile, QIODevice& out, qint64 expectedSize,
                  qint64 largestSize, const std::function<bool()>& keepGoing, qint64 memoryLimit = kPatchMemoryLimit);

} // namespace atualizar::update
