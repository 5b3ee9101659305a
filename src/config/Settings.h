#pragma once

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
} // namespace versionFile

namespace deployment {
// One section per FTP client, named as the client component.
inline constexpr const char* FtpHost = "host";
inline constexpr const char* FtpPorta = "porta";
inline constexpr const char* FtpUsuario = "usuario";
inline constexpr const char* FtpSenha = "senha";
inline constexpr const char* FtpTimeout = "timeout_resposta";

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
inline constexpr IniKey PlataformaWine{"plataforma", "wine", "wine", "program that starts Windows executables"};
} // namespace deployment

} // namespace atualizar::config
