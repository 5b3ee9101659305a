#pragma once

#include <QString>

#include <QtGlobal>

namespace atualizar::diagnostics {

// The diagnostics log a technician reads after a failure: one line per event, appended.
inline constexpr const char* kLogFile = "c:\\qvtSistemas\\Atualizar_TESSAVIN.log";

// One log file with its rotation: when a line would take the file past `rotateAtBytes`,
// the file becomes "<name>.1", an older "<name>.1" becomes "<name>.2" and so on, so that
// `filesKept` files (the current one included) remain. Each line is
// "yyyy-MM-dd hh:mm:ss.zzz [step] text"; line breaks inside the text become " | ".
// Registered secrets are replaced by "****" in every line. Thread-safe.
class LogFile final {
public:
    explicit LogFile(QString localPath, qint64 rotateAtBytes = 1024 * 1024, int filesKept = 3);

    // Appends one line; false when it could not be written (folder missing, no rights,
    // disk full). Never throws.
    bool append(const QString& step, const QString& text);
    const QString& path() const { return m_path; }

private:
    void rotate();

    QString m_path;
    qint64 m_rotateAt;
    int m_filesKept;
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
