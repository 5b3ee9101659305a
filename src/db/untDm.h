#pragma once

// untDm: the ERP database module Tdm.

#include "core/Ports.h"
#include "db/Firebird.h"
#include "db/WaitCursor.h"

#include <QString>
#include <QStringList>

namespace atualizar::db {

// The settings of the ERP connection, as built from the ERP connection file.
struct ErpConnectionSettings {
    QString host;     // normalised: 127.0.0.1 for empty, "127.0.0.1" or any case of "localhost"
    QString folder;   // "pasta" without "/" and "\"
    QString fileName; // "nomebd", the database file without ".FDB"
    QString port;     // "porta" exactly as read
    QString user;
    QString password; // decoded; never shown or logged

    // "C:\" + folder + "\" + fileName + ".FDB": a path on the database server.
    QString databasePath() const;
};

// Decodes a coded "pass_bd": the first 34 characters are the alphabet, characters 35 to 44
// the code; each code character becomes a space (position 1), A..W (2..24) or 0..9 (25..34)
// by its first position in the alphabet, and is dropped when it is not there. Empty for a
// text of 34 characters or fewer.
QString DecodePassword(const QString& stored);

// 127.0.0.1 for an empty host, "127.0.0.1" or "localhost" in any case; else the host as given.
QString NormaliseErpHost(const QString& hostname);

// The password of the ERP connection from "pass_bd" as stored. Plain text when it is the
// fixed default "lanternox" or `configured` (the deployment's [firebird] senha), compared
// with case; empty (or missing) gives `configured`; anything else is a coded password and
// gives its decoding.
QString ErpPassword(const QString& stored, const QString& configured);

// Reads "c:\qvtSistemas\qvtCfgTessavin_Commerce_Erp.Ini" (section "acesso"); a missing file
// or key takes its default. `configuredPassword` is the deployment's [firebird] senha
// (see ErpPassword).
ErpConnectionSettings ReadErpConnectionSettings(const QString& configuredPassword);

// The nine parameter lines of the ERP connection, in their order.
QStringList ErpConnectionParams(const ErpConnectionSettings& settings);

// The message shown when the ERP database cannot be reached (lines joined by CR LF).
QString ErpConnectionFailureMessage(const QString& errorText, const QString& port, const QString& supportEmail);

// The ERP database module: opens the ERP connection at start-up and reports a failure.
// The program reads and writes nothing in this database.
class Tdm final {
public:
    // `waitCursor` is shown while the module connects; none: nothing is shown.
    explicit Tdm(IDialogs& dialogs, IWaitCursor* waitCursor = nullptr);
    ~Tdm(); // DataModuleDestroy
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // Creation event: builds the settings from the ERP connection file and the deployment
    // file, fills the parameter lines and connects. A failure is shown in one message box,
    // never thrown; the connection then stays closed and start-up goes on.
    void DataModuleCreate();
    // Closing of the main window: commit when inside a transaction, then disconnect.
    // Errors of the commit are not raised (the window is closing); the connection is
    // closed in any case.
    void FormClose();
    // Destruction: closes the connection; harmless when it is closed.
    void DataModuleDestroy() noexcept;

    // The parameter lines of zConnection as last filled.
    const QStringList& Params() const { return zConnection.params(); }
    bool Connected() const { return zConnection.connected(); }
    fb::Connection& Connection() { return zConnection; }

private:
    IDialogs& m_dialogs;
    IWaitCursor* m_waitCursor = nullptr;
    fb::Connection zConnection;
};

} // namespace atualizar::db
