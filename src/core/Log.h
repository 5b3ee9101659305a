#pragma once

#include <QString>
#include <QStringList>

#include <QtGlobal>

namespace atualizar::diagnostics {

// The diagnostics log a technician reads after a failure: one line per event, appended.
inline constexpr const char* kLogFile = "c:\\qvtSistemas\\Atualizar_TESSAVIN.log";

// Where the program-wide log's lines go: the log file (platform/LogFile.h) in the program and
// in the tests.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Appends one line; false when it could not be written. Never throws.
    virtual bool append(const QString& step, const QString& text) = 0;
    // After a failure the next line tries again.
    virtual void tryAgain() = 0;
};

// The program-wide log. Nothing is written until a log is installed (the program installs
// its file at start-up; tests install one in their sandbox); installing nullptr stops it.
// The log must outlive its installation.
void install(LogSink* log);

// Appends to the installed log; never throws. False when no log is installed or the line
// could not be written: an error box then names no log file.
bool write(const QString& step, const QString& text);

// The installed log, given up after a failure, tries its file again with the next line
// (a run starts). Does nothing without a log.
void tryAgain();

// A password, key or token that must never reach the log: every line written afterwards
// shows "****" in its place (see maskSecrets). Short texts count too: a secret of one or two
// characters masks every occurrence of it, in ordinary words as well. Empty texts are ignored.
void addSecret(const QString& secret);

// The text with every registered secret replaced by "****".
QString masked(QString text);

// `text` with each stretch covered by occurrences of any of `secrets` replaced by one "****":
// occurrences that overlap or touch (one secret inside or across another) form one stretch,
// so no character of any secret shows, whatever the secrets' order. Case-sensitive; empty
// secrets are ignored.
QString maskSecrets(const QString& text, const QStringList& secrets);

} // namespace atualizar::diagnostics
