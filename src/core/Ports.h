#pragma once

// The small interfaces the update runs talk through. The window implements them with
// widgets; tests implement them with scripts of answers and records of what was shown.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace atualizar {

// The status label `btnAtu`.
class IStatusLabel {
public:
    virtual ~IStatusLabel() = default;
    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;
};

// Lets the window handle its pending messages (repaint, input).
class IMessagePump {
public:
    virtual ~IMessagePump() = default;
    virtual void processMessages() = 0;
};

// Message, confirmation and input boxes. Captions are the application title unless given.
class IDialogs {
public:
    virtual ~IDialogs() = default;
    // Plain message box with one OK button.
    virtual void showMessage(const QString& text) = 0;
    // Yes/No confirmation; true only for Yes.
    virtual bool confirm(const QString& text) = 0;
    // Input box; std::nullopt on Cancel.
    virtual std::optional<QString> input(const QString& caption, const QString& prompt, const QString& defaultText) = 0;
    // The default error box: stop icon, the error's text, one OK.
    virtual void showError(const QString& text) = 0;
};

// One row of the version record table ATUALIZAR; a null QVariant for NULL.
struct VersionRow {
    QVariant codigo;
    QVariant versao;
};

// The version record of the update database.
class IVersionRecorder {
public:
    virtual ~IVersionRecorder() = default;
    // Writes the version key into ATUALIZAR and commits; throws atualizar::Error.
    virtual void RecordVersion(const QString& key, bool withCode) = 0;
    // The rows of ATUALIZAR as they are now, read before a record so that it can be undone.
    // Throws atualizar::Error.
    virtual std::vector<VersionRow> ReadRecord() = 0;
    // Puts back what the last record changed (an updater that was recorded did not start):
    // each row read before it gets its own values again by an UPDATE, a row the record
    // inserted is removed, no other column or row changes; then commits. `rows` are those
    // ReadRecord gave before that record. Throws atualizar::Error; nothing is committed then.
    virtual void RestoreRecord(const std::vector<VersionRow>& rows) = 0;
    // While the database keeps a record waiting (a row another session holds locked), the
    // window handles its messages through `pump` about every 50 ms. Null: none.
    virtual void setWaitPump(IMessagePump* pump) = 0;
    // The program is closing: a record under way is cancelled and fails with an error, and
    // so does every later one. Thread-safe; never undone.
    virtual void Abort() = 0;
};

// Starts programs the way the runs and the restore command do. Paths are Windows paths
// on drive C (mapped by the implementation). Throws atualizar::Error when the program
// cannot be started, with the reason.
class ILauncher {
public:
    virtual ~ILauncher() = default;
    // ShellExecute "open": `file` with no parameters; an empty workDir inherits ours.
    virtual void shellOpen(const QString& file, const QString& workDir) = 0;
    // WinExec: the whole command line, no arguments.
    virtual void winExec(const QString& commandLine) = 0;
    // Whether a Windows executable can be started here (on POSIX: Wine is there).
    virtual bool startsWindowsPrograms() const = 0;
};

// The three ways a run that downloaded ends the program.
class IProgramEnd {
public:
    virtual ~IProgramEnd() = default;
    // FatalExit(0): the process ends now; no destructors, no close event. Does not return
    // in the program; a test double may return.
    virtual void immediate() = 0;
    // Ordinary exit with code 0: exit clean-up runs, the window's close handling does not.
    virtual void ordinaryExit() = 0;
    // The loop ends when it next runs; the caller returns normally.
    virtual void terminateApplication() = 0;
};

} // namespace atualizar
