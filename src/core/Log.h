#pragma once

#include <QFile>
#include <QString>

#include <QtGlobal>

#include <mutex>

namespace atualizar::diagnostics {

// The diagnostics log a technician reads after a failure: one line per event, appended.
inline constexpr const char* kLogFile = "c:\\qvtSistemas\\Atualizar_TESSAVIN.log";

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
class LogFile final {
public:
    explicit LogFile(QString localPath, qint64 rotateAtBytes = 1024 * 1024, int filesKept = 3);

    // Appends one line; false when it could not be written (folder missing, no rights,
    // disk full). Never throws.
    bool append(const QString& step, const QString& text);
    const QString& path() const { return m_path; }

private:
    void rotate();
    bool openCurrent();
    QString timestamp();

    QString m_path;
    qint64 m_rotateAt;
    int m_filesKept;
    std::mutex m_mutex;
    QFile m_file;
    qint64 m_size = -1; // of the open file, as our writes left it
    // The local time's offset from UTC, taken again each minute (offsets change on a minute).
    qint64 m_offsetMinute = -1;
    int m_offsetS = 0;
};

// The program-wide log. Nothing is written until a log is installed (the program installs
// its file at start-up; tests install one in their sandbox); installing nullptr stops it.
// The log must outlive its installation.
void install(LogFile* log);

// Appends to the installed log; never throws. False when no log is installed or the line
// could not be written: an error box then names no log file.
bool write(const QString& step, const QString& text);

// A password, key or token that must never reach the log: every line written afterwards
// shows "****" in its place. Texts shorter than 3 characters are ignored (they would mask
// ordinary words); empty texts too.
void addSecret(const QString& secret);

// The text with every registered secret replaced by "****".
QString masked(QString text);

} // namespace atualizar::diagnostics
