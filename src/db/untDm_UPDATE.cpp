/*
 * Keeps the program's connection to the Firebird update database and reads, writes and restores
 * the version held in ATUALIZAR. DataModuleCreate comes first, since the other steps use the
 * connection it opens. An undoable write takes three calls in order: ReadRecord keeps the row
 * identities in m_rowsRead, RecordVersion moves them into m_recorded once its change is committed,
 * and RestoreRecord uses m_recorded to put the old values back. One query object on one connection
 * serves all of them, and a database error while reading, recording or restoring rolls the
 * transaction back before it is thrown on.
 */
#include "db/untDm_UPDATE.h"

#include "config/Deployment.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "config/SystemNames.h"
#include "core/Log.h"

#include <functional>
#include <utility>

namespace atualizar::db {

namespace {

// Only the number of rows this returns is used, to choose between insert and update.
const QString kSelect = QStringLiteral(" Select versao from ATUALIZAR ");
const QString kInsertWithCode =
    QStringLiteral(" Insert Into ATUALIZAR ( codigo, versao )              Values   ( :codigo, :versao ) ");
const QString kInsert = QStringLiteral(" Insert Into ATUALIZAR ( versao )              Values   ( :versao ) ");
// Every row takes the new version: the update has no condition on purpose.
const QString kUpdateWithCode = QStringLiteral(" Update ATUALIZAR  Set versao = :versao,     codigo = 1");
// Leaves codigo alone, which is why the matching restore statement neither checks nor writes it.
const QString kUpdate = QStringLiteral(" Update ATUALIZAR  Set versao = :versao");
// Reading the record before it is written, and putting it back for an updater that did not
// start. Rows are told apart by RDB$DB_KEY, the place of the row in the database: an UPDATE
// leaves a row where it is, so the key read before the record still names the same row in
// the later transaction of the restore; only a row deleted (and its place taken by a new
// one) loses it, and the restore guards against that by touching only a row that still
// holds what the record wrote. The layer reads and binds text, so the key's eight bytes
// travel padded to sixteen, written as a UUID.
const QString kSelectRows = QStringLiteral(
    "select uuid_to_char(cast(rdb$db_key || x'0000000000000000' as char(16) character set octets)), codigo, versao "
    "from ATUALIZAR");
// The substring takes the first eight bytes back out of the sixteen that kSelectRows padded. The
// last two conditions are what the record wrote, so a row changed since then matches nothing and
// the statement succeeds without touching it.
const QString kRestoreRowWithCode = QStringLiteral(
    "update ATUALIZAR set codigo = :codigo, versao = :versao "
    "where rdb$db_key = substring(char_to_uuid(:linha) from 1 for 8) and versao = :gravada and codigo = 1");
const QString kRestoreRow = QStringLiteral("update ATUALIZAR set versao = :versao "
                                           "where rdb$db_key = substring(char_to_uuid(:linha) from 1 for 8) and "
                                           "versao = :gravada");
// The row the record inserted into the empty table, as it left it: one row, never more.
const QString kDeleteInsertedWithCode =
    QStringLiteral("delete from ATUALIZAR where versao = :gravada and codigo = 1 rows 1");
const QString kDeleteInserted = QStringLiteral("delete from ATUALIZAR where versao = :gravada rows 1");

} // namespace

// With drive "SRV:C" and folder "dados" the result is "Server=SRV" and "C:\dados\qvtUpdate.FDB".
// With drive " c " it is "Server=localhost" and "c:\dados\qvtUpdate.FDB", because the comparison
// ignores case but the path keeps the letter as written.
UpdateDbLocation LocateUpdateDb(const QString& drive, const QString& folder) {
    QString effectiveDrive = drive;
    UpdateDbLocation location;
    if (config::trimControl(drive).toUpper() != u"C") {
        const qsizetype colon = drive.indexOf(QLatin1Char(':'));
        location.serverLine = QStringLiteral("Server=") + (colon < 0 ? QString() : drive.left(colon));
        // Whatever follows the colon is dropped: the path on a named host starts at C.
        effectiveDrive = QStringLiteral("C");
    } else {
        location.serverLine = QStringLiteral("Server=localhost");
    }
    // The trim matters for the local case, where the drive still carries the blanks it was read
    // with.
    location.databasePath =
        config::trimControl(effectiveDrive) + QStringLiteral(":\\") + folder + QStringLiteral("\\qvtUpdate.FDB");
    return location;
}

QStringList UpdateDbParams(const UpdateDbLocation& location, const QString& user, const QString& password) {
    return {
        QStringLiteral("DriverID=FB"),
        QStringLiteral("User_Name=") + user,
        QStringLiteral("Password=") + password,
        QStringLiteral("Protocol=TCPIP"),
        QStringLiteral("CharacterSet=win1252"),
        QStringLiteral("PageSize=8192"),
        QStringLiteral("ExtendedMetadata=True"),
        location.serverLine,
        QStringLiteral("Database=") + location.databasePath,
    };
}

QString UpdateDbFailureMessage(const QString& databasePath, const QString& systemName, const QString& errorText) {
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("Erro ao Conectar Banco de Dados Atualização...") + crlf + crlf +
           QStringLiteral(" 1. Se este micro for o servidor do sistema, pode ser que o FIREBIRD tenha sido parado "
                          "ou desinstalado. ") +
           crlf + crlf +
           QStringLiteral(" 2. Se este micro for estação do sistema, além da causa (1), pode ser que o IP do servidor "
                          "não está configurado no arquivo \"C:\\qvtSistemas\\qvtCFGTessavin_xxxx.Ini\", na linha "
                          "\"DRIVE = IP:C \"") +
           crlf + crlf +
           QStringLiteral(" 3. Se este micro for estação do sistema, além das causas anteriores, pode ser que a PORTA "
                          "3050 não tenha sido aberta no FIREWALL do Servidor") +
           crlf + crlf +
           QStringLiteral(" 4. Ainda há o problema com incompatibilidade entre versões do FIREBIRD e INTERBASE, "
                          "comunique-se com a Brastovane.") +
           crlf + crlf + crlf + QStringLiteral("Conexão: Database=") + databasePath + crlf +
           QStringLiteral("Sistema: ") + systemName + crlf + crlf + QStringLiteral(" Mensagem de ERRO: ") + errorText;
}

Tdm_UPDATE::Tdm_UPDATE(IDialogs& dialogs, IWaitCursor* waitCursor) : m_dialogs(dialogs), m_waitCursor(waitCursor) {}

Tdm_UPDATE::~Tdm_UPDATE() {
    DataModuleDestroy();
}

// The settings are read before the try block, so only a failure to connect becomes the message and
// the false result.
bool Tdm_UPDATE::DataModuleCreate() {
    const config::SystemNames names = config::readSystemNames();
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();
    const config::IniFile ini = config::IniFile::load(config::updateDbConfigPath(names.name));
    const UpdateDbLocation location =
        LocateUpdateDb(config::read(ini, config::updateDb::Drive), config::read(ini, config::updateDb::Pasta));
    // The parameters are replaced on a closed connection, so a repeated call starts from the new
    // settings.
    zConnectionUPDATE.close();
    zConnectionUPDATE.params() = UpdateDbParams(location, deployment.firebirdUser, deployment.firebirdPassword);
    zConnectionUPDATE.setTimeouts(deployment.firebirdConnectTimeoutS, deployment.firebirdLockTimeoutS);
    // Kept because RecordFailureMessage later tells the user how long the lock was waited for.
    m_lockTimeoutS = deployment.firebirdLockTimeoutS;
    try {
        const WaitCursorScope busy(m_waitCursor); // restored before any message
        zConnectionUPDATE.open();
        diagnostics::write(QStringLiteral("banco"),
                           QStringLiteral("banco de atualização conectado: \"%1\"").arg(location.databasePath));
        // Cannot turn a good connection into a failed start: it swallows database errors itself.
        readRecordAhead();
        return true;
    } catch (const Error& e) {
        diagnostics::write(
            QStringLiteral("banco"),
            QStringLiteral("banco de atualização \"%1\" não conectado: %2").arg(location.databasePath, e.text()));
        m_dialogs.showMessage(UpdateDbFailureMessage(location.databasePath, names.name, e.text()));
        return false;
    }
}

// Runs the same statement as ReadRecord but stores no identities, so this early read never makes a
// later record undoable.
void Tdm_UPDATE::readRecordAhead() noexcept {
    try {
        zQryGeral.setSql(kSelectRows);
        zQryGeral.open();
    } catch (const Error&) {
        // Said by the record itself, in its words, when it comes to that.
    }
    // Reached after success and failure alike; it ends the transaction the read opened.
    zConnectionUPDATE.rollback();
}

// The destructor calls this too, so it may run a second time on a connection that is already
// closed.
void Tdm_UPDATE::DataModuleDestroy() noexcept {
    zConnectionUPDATE.close();
}

// What the previous record left is cleared first, so a record that fails here leaves nothing for
// RestoreRecord to undo.
void Tdm_UPDATE::RecordVersion(const QString& key, bool withCode) {
    m_lastStatements.clear();
    m_recorded.reset();
    // The identities serve one record only. A second RecordVersion without a new ReadRecord still
    // writes, but cannot be undone.
    const std::optional<QStringList> rowsRead = std::exchange(m_rowsRead, std::nullopt);
    try {
        zQryGeral.setSql(kSelect);
        m_lastStatements.append(kSelect);
        zQryGeral.open();
        const bool empty = zQryGeral.recordCount() < 1;
        // An empty table gets an insert; one row or more gets the update, which rewrites them all.
        // withCode then picks the variant that also sets codigo.
        const QString& statement =
            empty ? (withCode ? kInsertWithCode : kInsert) : (withCode ? kUpdateWithCode : kUpdate);
        zQryGeral.setSql(statement);
        m_lastStatements.append(statement);
        // Only kInsertWithCode has a :codigo parameter; kUpdateWithCode carries the 1 in its text.
        if (empty && withCode)
            zQryGeral.setParam(QStringLiteral("codigo"), 1);
        zQryGeral.setParam(QStringLiteral("versao"), key);
        zQryGeral.execSql();
        // The commit comes before m_recorded is filled, so m_recorded describes only a change that
        // is really in the database.
        zConnectionUPDATE.commit();
        if (rowsRead)
            m_recorded = Recorded{.key = key, .withCode = withCode, .inserted = empty, .rowsBefore = *rowsRead};
    } catch (const Error&) {
        rollbackAndRethrow();
    }
}

// Both kept states are dropped before reading: after a new read, an earlier record can no longer
// be restored.
std::vector<VersionRow> Tdm_UPDATE::ReadRecord() {
    m_rowsRead.reset();
    m_recorded.reset();
    std::vector<VersionRow> rows;
    QStringList identities;
    try {
        zQryGeral.setSql(kSelectRows);
        zQryGeral.open();
        for (const std::vector<QVariant>& row : zQryGeral.rows()) {
            // Columns follow kSelectRows: identity, codigo, versao. Both lists grow together, so
            // index i names the same row in each, and RestoreRecord pairs them that way.
            identities.append(row.at(0).toString());
            rows.push_back({.codigo = row.at(1), .versao = row.at(2)});
        }
    } catch (const Error&) {
        rollbackAndRethrow(); // reading what is there is the first step of recording
    }
    // Stored only after the whole read succeeded; a failure leaves no partial list behind.
    m_rowsRead = std::move(identities);
    return rows;
}

// Must be called while an exception is being handled, since a bare throw without one ends the
// program. Rethrowing inside the inner try sorts the error by type: a FirebirdError gets the
// record's wording, any other Error leaves unchanged.
void Tdm_UPDATE::rollbackAndRethrow() {
    zConnectionUPDATE.rollback();
    try {
        throw;
    } catch (const fb::FirebirdError& e) {
        // The kind is carried over, so a caller can still tell a lock from another failure.
        throw fb::FirebirdError(RecordFailureMessage(e, m_lockTimeoutS), e.kind());
    }
}

// If two rows held "1.0" and "1.1" and the record wrote "1.2", both now hold "1.2" and each gets
// its own value back through its identity. If another connection has since set the second to
// "1.3", only the first is restored.
void Tdm_UPDATE::RestoreRecord(const std::vector<VersionRow>& rows) {
    if (!m_recorded)
        throw fb::FirebirdError(QStringLiteral("não há versão gravada nesta execução a desfazer"));
    const Recorded& recorded = *m_recorded;
    // Rows and identities are paired by index, so the caller passes the rows in the order
    // ReadRecord returned them.
    if (rows.size() != static_cast<size_t>(recorded.rowsBefore.size()))
        throw fb::FirebirdError(QStringLiteral("as linhas a restabelecer não são as lidas antes da gravação"));
    try {
        for (size_t i = 0; i < rows.size(); ++i) {
            zQryGeral.setSql(recorded.withCode ? kRestoreRowWithCode : kRestoreRow);
            zQryGeral.setParam(QStringLiteral("linha"), recorded.rowsBefore.at(static_cast<qsizetype>(i)));
            if (recorded.withCode)
                zQryGeral.setParam(QStringLiteral("codigo"), rows[i].codigo);
            zQryGeral.setParam(QStringLiteral("versao"), rows[i].versao);
            zQryGeral.setParam(QStringLiteral("gravada"), recorded.key);
            zQryGeral.execSql();
        }
        // The table was empty when the record ran, so the row it inserted is removed rather than
        // rewritten.
        if (recorded.inserted) {
            zQryGeral.setSql(recorded.withCode ? kDeleteInsertedWithCode : kDeleteInserted);
            zQryGeral.setParam(QStringLiteral("gravada"), recorded.key);
            zQryGeral.execSql();
        }
        // One commit covers all rows and the delete: the restore takes effect as a whole or not at
        // all.
        zConnectionUPDATE.commit();
    } catch (const Error&) {
        // m_recorded is kept on failure, so the restore can be tried again.
        zConnectionUPDATE.rollback();
        throw;
    }
    // A second restore of the same record is refused from here on.
    m_recorded.reset();
}

// The hook holds the bare pointer, so the pump must stay alive until it is replaced or removed;
// passing null installs an empty hook.
void Tdm_UPDATE::setWaitPump(IMessagePump* pump) {
    zConnectionUPDATE.setWaitHook(pump ? std::function<void()>([pump] { pump->processMessages(); })
                                       : std::function<void()>());
}

void Tdm_UPDATE::Abort() {
    zConnectionUPDATE.abort();
}

// Only a lock gets its own explanation, with the seconds waited. The database text is inserted
// last, so a "%1" inside it is not taken for a placeholder.
QString RecordFailureMessage(const fb::FirebirdError& error, int lockTimeoutS) {
    QString why = error.text();
    if (error.kind() == fb::FirebirdError::Kind::Locked)
        why = QStringLiteral("o registro da versão está bloqueado por outra conexão com o banco de dados, que não o "
                             "liberou em %1 s. Tente de novo quando ela terminar. (%2)")
                  .arg(lockTimeoutS)
                  .arg(error.text());
    return QStringLiteral("Não foi possível gravar a versão no banco de dados de atualização: ") + why;
}

} // namespace atualizar::db
