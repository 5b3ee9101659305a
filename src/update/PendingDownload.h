#pragma once

// The new updater's file while it arrives: created for the download alone beside the
// updater, written and hashed as the bytes come, put on the disk behind the transfer, kept
// for the next run when a transfer breaks, and put in place of the updater in one step.

#include "platform/FlushBehind.h"
#include "update/Sha256.h"

#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace atualizar::update {

// The note beside a part left for the next run ("<updater>.baixando.origem"): which remote
// file of which release the part holds and the part's own file name, one per line:
//   remote path, size, modification time (−1 when the server gave none), the published
//   version key, the published SHA-256 (empty when none), the part's name.
struct ResumeNote {
    QString remotePath;
    qint64 size = -1;
    qint64 modified = -1;
    QString versionKey;
    QString sha256; // lower-case hex, or empty
    QString part;   // a file name beside the updater, never a path

    // The note's text, as format() writes it; std::nullopt for anything else (too few or
    // too many lines, a size or time that is no number).
    static std::optional<ResumeNote> parse(const QByteArray& text);
    QByteArray format() const;
    // Both name the same remote file of the same release: the same path, size, version key
    // and published SHA-256, and the same time where the server gave one both times.
    bool sameRemoteFile(const ResumeNote& other) const;
};

// What the FTP layer writes the updater into: the pieces are gathered into large writes to
// the download's file; each block written goes into the SHA-256 when the version file
// publishes a digest, hashed on a thread of its own while the next block arrives (the file is
// never read again for it); and the file is put on the disk behind the transfer
// (FlushBehind), so that making the new updater durable before it replaces the old one
// waits for the last few megabytes only. A part continued from an earlier run is read once,
// before the transfer, so that the digest covers the whole file.
class DownloadWriter final : public QIODevice {
public:
    DownloadWriter(QFile& file, bool wantDigest);

    // Takes the bytes already in the file (none in a new one) as written; throws IoError
    // when they cannot be read for the digest.
    void takeHeld(const QString& path);
    // Writes what is still gathered and returns the bytes in the file; throws IoError with
    // the reason (a full disk, say).
    qint64 finish();
    // The transfer is over: writes what is still gathered and starts putting the rest of the
    // file on the disk at once, so that the wait for it (makeDurable) overlaps the steps
    // before the replace. Returns the bytes in the file; throws IoError as finish() does.
    qint64 complete();
    // Writes what is still gathered and waits until the whole file is on the disk, calling
    // `whileWaiting` meanwhile (false: stop waiting). Throws IoError with the reason, or
    // Error when the wait was given up.
    void makeDurable(const std::function<bool()>& whileWaiting);
    // `once` is called when the next bytes arrive, on the thread that writes them, before
    // they are taken; then forgotten. An empty function forgets the one set before.
    void whenDataArrives(std::function<void()> once) { m_onData = std::move(once); }
    // Lower-case hex SHA-256 of the whole file; empty when no digest was wanted.
    QString sha256() { return m_digest ? m_digest->hex() : QString(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    static constexpr qint64 kWriteBlock = 1024 * 1024;
    static constexpr qint64 kWritebackStep = 2 * kWriteBlock;

    bool writeGathered(QString* reason);

    QFile& m_file;
    QString m_path;                       // the file's name, for messages (a file opened on a handle has none)
    std::optional<Sha256Behind> m_digest; // of what is written, in order
    std::vector<char> m_buffer;
    std::optional<platform::FlushBehind> m_behind; // for the file taken by takeHeld
    qint64 m_written = 0;                          // bytes in the file
    qint64 m_sent = 0;                             // bytes handed to startWriteback
    std::function<void()> m_onData;
};

// The download goes to a new file beside the local updater, "<updater>.baixando-<unique>",
// created for it alone (a link or file planted at some name is never followed or reused),
// with a note beside it, "<updater>.baixando.origem" (ResumeNote). It replaces the updater
// only once it has arrived whole and checked, with the old updater's permissions. A
// transfer that broke leaves both behind, and the next download continues that part when
// the server's file is the same one and the part is still a regular file of this user with
// no other name; anything else is removed and the download starts from zero in a new file.
// The publisher's signature, when one is fetched, goes to a new file of its own in the same
// way and is kept beside the updater it signs. Whatever is not committed or kept is removed
// when the object goes.
class PendingDownload final {
public:
    // `localUpdater` is the updater's path as the runs name it (a Windows path).
    PendingDownload(const QString& localUpdater, bool wantDigest);
    ~PendingDownload();
    PendingDownload(const PendingDownload&) = delete;
    PendingDownload& operator=(const PendingDownload&) = delete;

    // Opens the file for the remote file `wanted` names (its `part` is not looked at): the
    // part an earlier run left when it holds a part of that same file, else a new file. The
    // file is this process's alone while it is open (another copy of the program is refused
    // it). Returns the bytes it holds. Throws IoError when no file can be created, a
    // continued part cannot be read, or the part is being written by another copy of the
    // program.
    qint64 open(const ResumeNote& wanted);

    // Where the FTP layer writes; it tells the bytes in the file and their digest.
    DownloadWriter& writer() { return m_writer; }
    // The download's file on this machine.
    const QString& path() const { return m_path; }
    // What arrived stays for the next run to continue.
    void keepForResume() { m_keep = true; }

    // The new file for the signature, created on first use; throws IoError when it cannot be.
    QFile& signatureFile();
    const QString& signaturePath() const { return m_signaturePath; }

    // Puts the new updater in place; `whileWaiting` is called while the disk takes it
    // (false: give up, nothing replaced). Throws IoError or Error with the reason.
    void commit(const std::function<bool()>& whileWaiting);

private:
    std::optional<ResumeNote> readNote() const;
    // The part a note names, when it is a name of ours beside the updater; empty otherwise.
    QString notedPart(const ResumeNote& note) const;
    void writeNote(const ResumeNote& note) const;
    // A link is removed, never what it points to.
    void removeFiles();
    // A note that cannot be read (an earlier form of it) names no part: the parts of ours
    // beside the updater ("<updater>.baixando-*") that no copy of the program is writing go.
    void removeUnnotedParts() const;

    QString m_target;
    QString m_prefix;
    QString m_note;
    QString m_path;
    QFile m_file;
    DownloadWriter m_writer;
    bool m_committed = false;
    bool m_keep = false;
    QString m_signatureTarget;
    QString m_signaturePath;
    QFile m_signatureFile;
    bool m_signatureKept = false;
};

} // namespace atualizar::update
