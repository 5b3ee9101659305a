#pragma once

// What the program's last update of itself left for the starts after it: from which version
// to which, whether the new version has shown that it starts, how many of its starts did not,
// and the installer that puts the previous version back. Read and written as a small INI
// file of its own; the decisions over it are pure.

#include <QByteArray>
#include <QString>

#include <optional>

namespace atualizar::selfupdate {

// Starts of a new version that never reached its window before the previous version is
// installed again.
inline constexpr int kFailedStartsBeforeReinstall = 2;

struct StartRecord {
    QString from;              // the version that started the installer ("1.0.0.0")
    QString to;                // the version it installed
    int failedStarts = 0;      // starts of `to` that began and never showed the window
    bool started = false;      // `to` showed its window (or answered --version) once
    QString previousInstaller; // the kept installer of `from` (a Windows path); empty: none
    QString previousSha256;    // its SHA-256 when the installer of `to` was started
    QString refused;           // a version given up after it failed to start: never taken again

    // std::nullopt for a text that is not such a record (a missing file reads as none).
    static std::optional<StartRecord> parse(const QByteArray& text);
    QByteArray format() const;
};

// What a start of the program itself does with the record, for its own version `own`.
enum class AtStart {
    Nothing,   // no update of itself pending on this version
    Count,     // a start of the new version: counted until the window shows
    Reinstall, // the new version failed to start kFailedStartsBeforeReinstall times: put the previous back
};
AtStart decideAtStart(const std::optional<StartRecord>& record, const QString& own);

// Whether a program other than the new one (atualizar-cli started by the schedule) finds the
// installed version `installed` failed: the record's new version, never started well,
// kFailedStartsBeforeReinstall failed starts, and a previous installer to put back.
bool previousIsDue(const std::optional<StartRecord>& record, const QString& installed);

// Whether the ready installer of `release` may be started: newer than `own`, and not a
// version the record gave up.
bool mayInstall(const std::optional<StartRecord>& record, const QString& own, const QString& release);

} // namespace atualizar::selfupdate
