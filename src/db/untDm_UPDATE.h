#pragma once

// untDm_UPDATE: the update database module Tdm_UPDATE and the version record.

#include "core/Ports.h"
#include "db/Firebird.h"
#include "db/WaitCursor.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace atualizar::db {

// Where the update database lies, from "drive" and "pasta" of the update-database
// configuration file.
struct UpdateDbLocation {
    QString serverLine;   // "Server=" + host taken from drive, or "Server=localhost"
    QString databasePath; // trimmed drive + ":\" + folder + "\qvtUpdate.FDB"
};

// Drive "C" (any case, blanks around) keeps the drive as written and the server
// "localhost"; any other drive names the host before its first ':' (empty without one)
// and becomes "C". The folder is used as read.
UpdateDbLocation LocateUpdateDb(const QString& drive, const QString& folder);

// The nine parameter lines of the update connection, in their order. The user and password
// come from the deployment file ([firebird] usuario / senha).
QStringList UpdateDbParams(const UpdateDbLocation& location, const QString& user, const QString& password);

// The message shown when the update database cannot be reached (lines joined by CR LF).
QString UpdateDbFailureMessage(const QString& databasePath, const QString& systemName, const QString& errorText);

// The update database module: connects at start-up (a failure ends the program) and
// records the downloaded version.
class Tdm_UPDATE final : public IVersionRecorder {
public:
    // `waitCursor` is shown while the module connects; none: nothing is shown.
    explicit Tdm_UPDATE(IDialogs& dialogs, IWaitCursor* waitCursor = nullptr);
    ~Tdm_UPDATE() override; // DataModuleDestroy
    Tdm_UPDATE(const Tdm_UPDATE&) = delete;
    Tdm_UPDATE& operator=(const Tdm_UPDATE&) = delete;

    // Creation event: reads the system name and the update-database configuration file,
    // fills the parameter lines and connects. Returns false after showing the failure
    // message; the caller then ends the program with exit code 0 before any window exists.
    bool DataModuleCreate();
    // Destruction: closes the connection (an open transaction is rolled back).
    void DataModuleDestroy() noexcept;

    // Writes `key` into every row of ATUALIZAR (or inserts one row into an empty table) and
    // commits. With code, `codigo` becomes 1 as well. The key travels as a parameter, never
    // as SQL text. A row that another session holds locked is waited for at most
    // [firebird] timeout_bloqueio seconds. Throws fb::FirebirdError whose text says, in
    // Portuguese, that the version could not be recorded and why, the database's own text
    // last (missing table or column, value too long, lost connection, the lock, a cancel);
    // nothing is committed then.
    void RecordVersion(const QString& key, bool withCode) override;
    // Every row's codigo and versao. Each row's identity (RDB$DB_KEY) is kept with them for a
    // RestoreRecord after the next RecordVersion. Throws fb::FirebirdError (missing table, lost
    // connection), its text said as RecordVersion says it.
    std::vector<VersionRow> ReadRecord() override;
    // Undoes the last RecordVersion, which followed a ReadRecord that returned `rows`: each row
    // it rewrote gets its own values of `rows` back by an UPDATE (versao; codigo too when the
    // record set it), so every other column keeps what it holds; the row it inserted into an
    // empty table is deleted; no other row is ever deleted. A row that no longer holds what the
    // record wrote (another connection changed or removed it since) is left as it is. Commits.
    // Throws fb::FirebirdError (nothing is committed then), also when there is no such record
    // to undo or `rows` is not what ReadRecord returned before it.
    void RestoreRecord(const std::vector<VersionRow>& rows) override;
    void setWaitPump(IMessagePump* pump) override;
    void Abort() override;

    const QStringList& Params() const { return zConnectionUPDATE.params(); }
    bool Connected() const { return zConnectionUPDATE.connected(); }
    // The statement texts of the last RecordVersion, in the order they ran.
    const QStringList& LastStatements() const { return m_lastStatements; }

private:
    // Reads the version table once and lets go of it: the server then has the table's
    // description at hand, and the record after a download, which the user waits for, does
    // not wait for that. A failure here is left for the record to say; nothing stays held.
    void readRecordAhead() noexcept;
    // From a catch block of the record: undoes the open transaction and throws the error
    // again, a database error in the words of the record step (RecordFailureMessage).
    [[noreturn]] void rollbackAndRethrow();

    // What the last record did, for RestoreRecord to undo.
    struct Recorded {
        QString key;
        bool withCode = false;
        bool inserted = false;  // into an empty table: that row is the one to delete
        QStringList rowsBefore; // identities of the rows ReadRecord read, in its order
    };

    IDialogs& m_dialogs;
    IWaitCursor* m_waitCursor = nullptr;
    fb::Connection zConnectionUPDATE;
    fb::Query zQryGeral{zConnectionUPDATE};
    QStringList m_lastStatements;
    int m_lockTimeoutS = 0;
    std::optional<QStringList> m_rowsRead; // since the last ReadRecord, until a record takes them
    std::optional<Recorded> m_recorded;
};

// The text of a failed RecordVersion: what failed, then why.
QString RecordFailureMessage(const fb::FirebirdError& error, int lockTimeoutS);

} // namespace atualizar::db
