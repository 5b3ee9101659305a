/*
 * Turns the ERP connection file and the deployment settings into the parameter lines of one
 * Firebird connection and manages that connection's life. DataModuleCreate resolves host and
 * password, then fills the lines and time-outs before opening, because the connection reads them
 * at open(). A failed open ends in a log entry and a message box. FormClose commits and
 * disconnects; the destructor closes again, which does nothing on a closed connection.
 */
#include "db/untDm.h"

#include "config/Deployment.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "core/Log.h"

namespace atualizar::db {

namespace {

constexpr qsizetype kAlphabetLength = 34;
constexpr qsizetype kCodeLength = 10;

} // namespace

QString ErpConnectionSettings::databasePath() const {
    // Backslashes are fixed because the path belongs to the server: folder "dados" and file "LOJA"
    // give C:\dados\LOJA.FDB.
    return QStringLiteral("C:\\") + folder + QLatin1Char('\\') + fileName + QStringLiteral(".FDB");
}

QString DecodePassword(const QString& stored) {
    const QString alphabet = stored.left(kAlphabetLength);
    // mid() returns what is there: a shorter code when fewer than ten characters follow the
    // alphabet, an empty one when none do.
    const QString code = stored.mid(kAlphabetLength, kCodeLength);
    QString out;
    for (const QChar c : code) {
        // indexOf gives -1 for an absent character, so p is 0 and no branch appends. Index 1 gives
        // p = 2 and 63 + 2 = 65, 'A'; index 33 gives p = 34 and 23 + 34 = 57, '9'.
        const qsizetype p = alphabet.indexOf(c) + 1; // 0 when absent
        if (p == 1)
            out += QLatin1Char(' ');
        else if (p >= 2 && p <= 24)
            out += QChar(static_cast<char16_t>(63 + p)); // 'A' for 2
        else if (p >= 25 && p <= 34)
            out += QChar(static_cast<char16_t>(23 + p)); // '0' for 25
    }
    return out;
}

QString NormaliseErpHost(const QString& hostname) {
    if (hostname.isEmpty() || hostname == u"127.0.0.1" || hostname.toLower() == u"localhost")
        return QStringLiteral("127.0.0.1");
    return hostname;
}

QString ErpPassword(const QString& stored, const QString& configured) {
    if (stored.isEmpty())
        return configured;
    // Plain passwords must be matched before decoding: DecodePassword would take their first 34
    // characters as an alphabet and return nothing for a short one.
    if (stored == QLatin1String(config::erpConnection::PassBd.defaultValue) || stored == configured)
        return stored;
    return DecodePassword(stored);
}

ErpConnectionSettings ReadErpConnectionSettings(const QString& configuredPassword) {
    namespace key = config::erpConnection;
    const config::IniFile ini = config::IniFile::load(QString::fromLatin1(config::kErpConnectionIni));
    ErpConnectionSettings s;
    s.host = NormaliseErpHost(config::read(ini, key::Hostname));
    s.folder = config::read(ini, key::Pasta);
    // Separators go from anywhere in the value, since databasePath() adds its own: "\dados\"
    // becomes "dados", but "a\b" becomes "ab".
    s.folder.remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
    s.fileName = config::read(ini, key::NomeBd);
    s.port = config::read(ini, key::Porta);
    s.user = config::read(ini, key::UserBd);
    // Read with an empty default, unlike the other keys, so that a missing entry reaches
    // ErpPassword as empty and selects configuredPassword instead of the key's fixed default.
    s.password = ErpPassword(
        ini.readString(QString::fromLatin1(key::PassBd.section), QString::fromLatin1(key::PassBd.name), QString()),
        configuredPassword);
    return s;
}

QStringList ErpConnectionParams(const ErpConnectionSettings& s) {
    return {
        QStringLiteral("Server=") + s.host,    QStringLiteral("DataBase=") + s.databasePath(),
        QStringLiteral("User_Name=") + s.user, QStringLiteral("Password=") + s.password,
        QStringLiteral("Port=") + s.port,      QStringLiteral("Protocol=TCPIP"),
        QStringLiteral("DriverID=FB"),         QStringLiteral("CharacterSet=WIN1252"),
        QStringLiteral("PageSize=16384"),
    };
}

// The port goes into cause 3 and the address into cause 5, both exactly as given.
QString ErpConnectionFailureMessage(const QString& errorText, const QString& port, const QString& supportEmail) {
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("Falha na conexão com o Banco de Dados: ") + crlf + crlf + QStringLiteral("Erro: ") +
           errorText + crlf + crlf +
           QStringLiteral(" 1. Se este micro for o servidor do sistema, pode ser que o FIREBIRD tenha sido parado "
                          "ou desinstalado. ") +
           crlf + crlf +
           QStringLiteral(" 2. Se este micro for estação do sistema, além da causa (1), pode ser que o IP do servidor "
                          "não esteja configurado no arquivo \"C:\\qvtSistemas\\qvtCfgTessavin_COMMERCE_ERP.Ini\", "
                          "na linha \"HOSTNAME = 'IP do Servidor' \"") +
           crlf + crlf +
           QStringLiteral(
               " 3. Se este micro for estação do sistema, além das causas anteriores, pode ser que a PORTA ") +
           port + QStringLiteral(" não tenha sido aberta no FIREWALL do Servidor") + crlf + crlf +
           QStringLiteral(" 4. Verifique ( ou solicite um técnico ) se os IPs da sua rede estão FIXOS, IPs dinâmicos "
                          "podem trazer instabilidade ao sistema") +
           crlf + crlf +
           QStringLiteral(" 5. Ainda há o problema com incompatibilidade entre versões do FIREBIRD e INTERBASE, "
                          "comunique-se com a Brastovane( ") +
           supportEmail + QStringLiteral(" )");
}

// Neither pointer nor reference is owned, so both objects must outlive the module.
Tdm::Tdm(IDialogs& dialogs, IWaitCursor* waitCursor) : m_dialogs(dialogs), m_waitCursor(waitCursor) {}

Tdm::~Tdm() {
    DataModuleDestroy();
}

void Tdm::DataModuleCreate() {
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();
    const ErpConnectionSettings settings = ReadErpConnectionSettings(deployment.firebirdPassword);
    zConnection.close();
    zConnection.params() = ErpConnectionParams(settings);
    zConnection.setTimeouts(deployment.firebirdConnectTimeoutS, deployment.firebirdLockTimeoutS);
    // Unwinding destroys the cursor scope before the catch body runs, so its show() is undone when
    // the message box opens.
    try {
        const WaitCursorScope busy(m_waitCursor); // restored before any message
        zConnection.open();
        diagnostics::write(QStringLiteral("banco"), QStringLiteral("banco do ERP conectado"));
    } catch (const Error& e) {
        diagnostics::write(QStringLiteral("banco"), QStringLiteral("banco do ERP não conectado: ") + e.text());
        m_dialogs.showMessage(ErpConnectionFailureMessage(e.text(), settings.port, deployment.supportEmail));
    }
}

void Tdm::FormClose() {
    try {
        if (zConnection.inTransaction())
            zConnection.commit();
    } catch (const Error&) {
        // The window is closing: a failed commit leaves nothing to report to anyone.
    }
    // Also reached after a failed commit, whose transaction is already rolled back by then.
    zConnection.close();
}

void Tdm::DataModuleDestroy() noexcept {
    zConnection.close();
}

} // namespace atualizar::db
