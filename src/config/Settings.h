#pragma once

// Every INI key the program reads, with its section and default: the settings table.

#include "config/IniFile.h"

#include <QString>

namespace atualizar::config {

// Every INI key the program reads, declared once: its section, name, default and meaning.
// Callers read through read() so that no section or key is spelled twice in the code.
struct IniKey {
    const char* section;
    const char* name;
    const char* defaultValue;
    const char* meaning;
};

QString read(const IniFile& ini, const IniKey& key);
QString read(const QString& windowsPath, const IniKey& key);
// A key of a section chosen by the caller (key.section is not used): the FTP clients'
// sections share their keys.
QString read(const IniFile& ini, const QString& section, const IniKey& key);

// The default of a numeric key as the table declares it (0 when it has none).
constexpr int intDefault(const IniKey& key) {
    int value = 0;
    for (const char* c = key.defaultValue; *c >= '0' && *c <= '9'; ++c)
        value = value * 10 + (*c - '0');
    return value;
}
// A whole number read from the INI; the key's default when the text is missing or not a number.
int readInt(const IniFile& ini, const IniKey& key);
int readInt(const IniFile& ini, const QString& section, const IniKey& key, int fallback);

// Fixed files.
inline constexpr const char* kProductIni = "c:\\qvtSistemas\\qvtTessavin.Ini";
inline constexpr const char* kErpConnectionIni = "c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini";
// The deployment's own settings: servers, accounts, service addresses. Read only.
inline constexpr const char* kDeploymentIni = "c:\\qvtSistemas\\Atualizar_TESSAVIN.ini";

namespace product {
inline constexpr IniKey Nome{"sistema", "nome", "", "system name: the installed edition, as in Tessavin_Commerce_Erp"};
}

namespace erpConnection {
inline constexpr IniKey Hostname{"acesso", "hostname", "",
                                 "host of the ERP database server; empty, 127.0.0.1 or localhost mean this machine"};
inline constexpr IniKey Pasta{"acesso", "pasta", "QVTDADOS", "folder of the ERP database on drive C of the server"};
inline constexpr IniKey NomeBd{"acesso", "nomebd", "QVTDATAFILE", "ERP database file name without .FDB"};
inline constexpr IniKey Porta{"acesso", "porta", "3050", "TCP port of the database server"};
inline constexpr IniKey UserBd{"acesso", "user_bd", "SYSDBA", "database user"};
// The default is the deployment's [firebird] senha; see DeploymentSettings::firebirdPassword.
inline constexpr IniKey PassBd{"acesso", "pass_bd", "lanternox", "database password, plain default or coded"};
} // namespace erpConnection

namespace updateDb {
inline constexpr IniKey Drive{"acesso", "drive", "", "C on the database machine; elsewhere host:C"};
inline constexpr IniKey Pasta{"acesso", "pasta", "", "folder of the update database on drive C"};
} // namespace updateDb

namespace versionFile {
inline constexpr IniKey Versao{"sistema", "versao", "", "published version text of the product"};
inline constexpr IniKey Sha256{"sistema", "sha256", "", "optional SHA-256 (hex) of the published updater"};
inline constexpr IniKey Tamanho{"sistema", "tamanho", "", "optional size in bytes of the published updater"};
inline constexpr IniKey Liberacao{"sistema", "liberacao", "100",
                                  "share of the sites (0..100) whose scheduled download takes this release"};
} // namespace versionFile

namespace deployment {
// One section per FTP client, named as the client component (the section here is not used).
// timeout_resposta has a default per client: config::kFtpClients.
inline constexpr IniKey FtpHost{"", "host", "", "FTP server host name or address"};
inline constexpr IniKey FtpPorta{"", "porta", "21", "FTP control port"};
inline constexpr IniKey FtpUsuario{"", "usuario", "", "FTP account"};
inline constexpr IniKey FtpSenha{"", "senha", "", "FTP password"};
inline constexpr IniKey FtpTimeout{"", "timeout_resposta", "", "longest wait for a greeting or reply (ms)"};
inline constexpr IniKey FtpDataTimeout{"", "timeout_dados", "30",
                                       "longest quiet time of a data connection before the transfer fails (s)"};
inline constexpr IniKey FtpTls{"", "tls", "nao",
                               "FTP over TLS: nao (plain), tentar (TLS when the server offers it), exigir (TLS "
                               "for control and data, certificate and host name verified, or no connection)"};
inline constexpr IniKey FtpCa{"", "ca", "", "PEM certificate file trusted for TLS besides the system's"};

inline constexpr IniKey FidelimaxUrl{"fidelimax", "url", "",
                                     "base URL of the loyalty service, ending in /api/Integracao/"};
inline constexpr IniKey FidelimaxCa{"fidelimax", "ca", "", "extra certificate file to trust for the loyalty service"};
inline constexpr IniKey FidelimaxConnectTimeout{"fidelimax", "timeout_conexao", "30000", "connect time-out (ms)"};
inline constexpr IniKey FidelimaxReadTimeout{"fidelimax", "timeout_leitura", "30000", "read time-out (ms)"};
inline constexpr IniKey SuporteEmail{"suporte", "email", "suporte@brastovane.com.br",
                                     "support address named in error messages"};
inline constexpr IniKey FirebirdUsuario{"firebird", "usuario", "sysdba", "update database user"};
inline constexpr IniKey FirebirdSenha{"firebird", "senha", "lanternox",
                                      "update database password and ERP default password"};
inline constexpr IniKey FirebirdConnectTimeout{"firebird", "timeout_conexao", "10",
                                               "longest wait for a database server to accept a connection (s)"};
inline constexpr IniKey FirebirdLockTimeout{"firebird", "timeout_bloqueio", "10",
                                            "longest wait for a row that another session holds locked (s)"};
inline constexpr IniKey AssinaturaChavePublica{"assinatura", "chave_publica", "",
                                               "minisign public keys (base64 lines of .pub files) separated by "
                                               "commas; set: only updaters signed by one of them are accepted"};
inline constexpr IniKey PlataformaWine{"plataforma", "wine", "wine", "program that starts Windows executables"};
inline constexpr IniKey ProxyUrl{"proxy", "url", "",
                                 "HTTP proxy (http://host:port) for the FTP runs and the loyalty service; empty: none"};
inline constexpr IniKey ProxyUsuario{"proxy", "usuario", "", "proxy account; empty: none"};
inline constexpr IniKey ProxySenha{"proxy", "senha", "", "proxy password"};
// [espelhos]: per run (producao, testes, lw, cb, servidor1, servidor2) the base URLs of its
// HTTPS mirrors, comma-separated, tried before the run's FTP server.
inline constexpr IniKey EspelhosFontes{"espelhos", "", "",
                                       "per run name: base URLs of HTTPS mirrors, comma-separated, in order"};
inline constexpr IniKey EspelhosCa{"espelhos", "ca", "",
                                   "PEM certificate file trusted for the mirrors besides the system's"};
inline constexpr IniKey EspelhosTimeoutConexao{"espelhos", "timeout_conexao", "10",
                                               "longest wait for a mirror's connection, TLS included (s)"};
inline constexpr IniKey EspelhosTimeoutResposta{"espelhos", "timeout_resposta", "30",
                                                "longest wait for a mirror's answer to a request (s)"};
inline constexpr IniKey EspelhosTimeoutDados{"espelhos", "timeout_dados", "30",
                                             "longest quiet time of a mirror's transfer (s)"};
inline constexpr IniKey AtualizacaoTamanhoMaximo{"atualizacao", "tamanho_maximo", "1024",
                                                 "largest updater or patch result taken from a source that does not "
                                                 "tell its size (MiB)"};
} // namespace deployment

} // namespace atualizar::config
