#pragma once

// The diagnostics log's file: its rotation and its care with names others may plant.

#include "core/Log.h"

#include <QFile>
#include <QString>

#include <QtGlobal>

#include <mutex>

namespace atualizar::diagnostics {

// One log file with its rotation: when a line would take the file past `rotateAtBytes`,
// the file becomes "<name>.1", an older "<name>.1" becomes "<name>.2" and so on, so that
// `filesKept` files (the current one included) remain. Each line is
// "yyyy-MM-dd hh:mm:ss.zzz [step] text"; line breaks inside the text become " | ".
// Registered secrets are replaced by "****" in every line. Thread-safe.
//
// The file stays open between lines (a run writes a hundred lines or more, most of them while
// it waits for servers). Each line still goes to the file the path names at that moment:
// when the file there is not the size our writes left it (removed, renamed, truncated, or
// written by another instance of the program), it is opened again.
//
// The folder may be one that other users can write to, so nothing planted there is written
// through: the log is only ever a regular file of this user with no other name that no one
// else may change (platform::openOwnFile). Anything else at its name (a link, a second name of
// another file, another user's file) is replaced by a new file. A log that cannot be written
// (no folder, no rights, a folder at its name, a full disk) costs one try: after the first
// failure no later line touches the disk until tryAgain (each run calls it as it starts), and
// a note goes to stderr, once until the log works again. Rotation only renames and removes names, never following a
// link, and drops a link found at a rotated name.
class LogFile final : public LogSink {
public:
    explicit LogFile(QString localPath, qint64 rotateAtBytes = 1024 * 1024, int filesKept = 3);

    // Appends one line; false when it could not be written (folder missing, no rights,
    // disk full). Never throws.
    bool append(const QString& step, const QString& text) override;
    const QString& path() const { return m_path; }
    // After a failure the next line tries the file again (and notes a failure again).
    void tryAgain() override;

private:
    void rotate();
    bool openCurrent();
    // Puts a new, empty file of our own at the path, over whatever is there, and opens it.
    bool replaceWithNewFile(const QString& refusal);
    // Gives the log up until tryAgain, saying why on stderr the first time.
    void giveUp(const QString& reason);
    QString timestamp();

    QString m_path;
    qint64 m_rotateAt;
    int m_filesKept;
    std::mutex m_mutex;
    QFile m_file;
    qint64 m_size = -1;     // of the open file, as our writes left it
    bool m_givenUp = false; // a line failed: none is tried until tryAgain
    bool m_noted = false;   // a failure was said on stderr, and no line has been written since
    // The local time's offset from UTC, taken again each minute (offsets change on a minute).
    qint64 m_offsetMinute = -1;
    int m_offsetS = 0;
};

} // namespace atualizar::diagnostics
