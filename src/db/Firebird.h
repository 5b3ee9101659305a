#pragma once

// A small layer over the Firebird 3 client (fbclient): a connection configured by
// name=value lines, its one transaction, and queries with named parameters. Every client
// handle is owned by an object here and released by its destructor.
//
// The client library is loaded when the first connection opens (libfbclient.so.2 on
// Linux, fbclient.dll on Windows; the environment variable ATUALIZAR_FBCLIENT names
// another file). When it cannot be loaded, open() throws FirebirdError with the reason.

#include "core/Error.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace atualizar::db::fb {

// An error reported by the Firebird client. text() is the client's own text (as
// formatStatus writes it, lines joined by "\n"); kind() sorts out the causes that callers
// explain in their own words.
class FirebirdError final : public Error {
public:
    enum class Kind {
        Other,
        Locked,    // a row another transaction holds: the lock wait ran out (or a deadlock)
        Cancelled, // the connection was aborted while the statement ran, or before it
    };
    explicit FirebirdError(QString text, Kind kind = Kind::Other) : Error(std::move(text)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// What the parameter lines of a connection say, after parsing.
struct ConnectOptions {
    QString server;   // host; empty means this machine
    QString port;     // empty: the client's default port (3050)
    QString database; // path or alias on the server
    QString user;
    QString password;     // never shown or logged
    QString characterSet; // connection character set; empty: none
    int pageSize = 0;     // passed to the client, which uses it only when creating a database
};

// Reads the name=value lines of a connection. Names match without regard to case: Server,
// Port, Database, User_Name, Password, CharacterSet, PageSize; Protocol (only TCPIP),
// DriverID (only FB) and ExtendedMetadata are accepted and change nothing. Throws
// FirebirdError for a line without "=", an unknown name, another protocol or driver, or a
// page size that is not a number.
ConnectOptions parseConnectParams(const QStringList& params);

// The client's connection string: "server/port:database", or "server:database" without a
// port. An empty server becomes 127.0.0.1: a name without a host would open the file in
// embedded mode, bypassing the server and its passwords.
QString connectionString(const ConnectOptions& options);

// Text in the connection's Windows-1252 bytes; a character without a code there becomes '?'.
QByteArray encodeWindows1252(const QString& text);

// Replaces each named parameter ":name" outside quotes and comments by '?', returning the
// names in the order of their positions (a name used twice appears twice).
struct PositionalSql {
    QString sql;
    QStringList names;
};
PositionalSql toPositional(const QString& sql);

struct ClientState;

// A database connection: settings as name=value lines (params()), opened on demand, with at
// most one transaction, started by the first statement and ended by commit() / rollback().
class Connection final {
public:
    Connection();
    ~Connection(); // rolls back an open transaction, detaches; never throws
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The parameter lines; read when open() is called.
    QStringList& params() { return m_params; }
    const QStringList& params() const { return m_params; }

    // Bounds on the server's waits, in seconds (0: the client's and server's own): how long
    // open() waits for the server to accept and answer, and how long a statement waits for
    // a row that another transaction holds before it fails (FirebirdError::Kind::Locked).
    // Read when open() is called and when a transaction starts.
    void setTimeouts(int connectS, int lockWaitS);
    // Statements and commits run on a helper thread while the calling thread waits for
    // them, calling `whileWaiting` every kWaitStep, 20 ms (the window handles its messages
    // there). Null: it just waits.
    void setWaitHook(std::function<void()> whileWaiting) { m_whileWaiting = std::move(whileWaiting); }
    // Thread-safe and final, for a program that is closing: a statement or commit under
    // way is cancelled on the server within the wait hook's period and fails with
    // FirebirdError::Kind::Cancelled; every later one fails so at once.
    void abort();

    // Attaches with the current parameter lines (closing first). Throws FirebirdError with the
    // client's text (after "o servidor de banco de dados não respondeu em N s" when the
    // server took the connection and did not answer within the connect time-out); the
    // connection then stays closed.
    void open();
    // Rolls back an open transaction and detaches. Never throws; closing a closed
    // connection does nothing.
    void close() noexcept;
    bool connected() const;

    bool inTransaction() const;
    // Commits the open transaction; does nothing outside one. Throws FirebirdError; the
    // transaction is then rolled back.
    void commit();
    // Rolls back the open transaction, if any. Never throws.
    void rollback() noexcept;

private:
    friend class Query;
    void attach(const ConnectOptions& options, const QByteArray& target);
    // Runs client calls of a statement or commit on a helper thread (see setWaitHook).
    void runWaiting(const std::function<void()>& work);

    std::unique_ptr<ClientState> m_state;
    QStringList m_params;
    std::function<void()> m_whileWaiting;
};

// A statement on a connection, with named parameters (":codigo"). Text columns come back as
// QString, integer columns as qlonglong, anything else as its text; NULL as a null QVariant.
class Query final {
public:
    explicit Query(Connection& connection) : m_connection(connection) {}

    // Replaces the statement text; parameters and fetched rows are dropped.
    void setSql(const QString& sql);
    const QString& sql() const { return m_sql; }
    // Sets a parameter by name (case-insensitive); QString, integers, double and null.
    void setParam(const QString& name, const QVariant& value);

    // Runs a SELECT in the connection's transaction and fetches every row. Throws
    // FirebirdError (also for a parameter that was not set).
    void open();
    // Runs a statement that returns no rows. Throws as open().
    void execSql();

    int recordCount() const { return static_cast<int>(m_rows.size()); }
    const std::vector<std::vector<QVariant>>& rows() const { return m_rows; }

private:
    void run(bool fetch);

    Connection& m_connection;
    QString m_sql;
    std::vector<std::pair<QString, QVariant>> m_params;
    std::vector<std::vector<QVariant>> m_rows;
};

} // namespace atualizar::db::fb
