#include "db/FirebirdClientMissing.h"

namespace atualizar::db {

QString missingClientText(const QStringList& tried, const QStringList& failures) {
    const bool windows = !tried.isEmpty() && tried.back().endsWith(QLatin1String(".dll"), Qt::CaseInsensitive);
    const QString install =
        windows ? QStringLiteral("Copie o fbclient.dll do Firebird que o ERP usa para a pasta do ERP "
                                 "(c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP), ou instale o cliente do Firebird.")
                : QStringLiteral("Instale o pacote libfbclient2 (apt install libfbclient2), ou indique o arquivo em "
                                 "ATUALIZAR_FBCLIENT.");
    return QStringLiteral("Biblioteca cliente do Firebird não carregada: %1. %2")
        .arg(failures.join(QStringLiteral("; ")), install);
}

} // namespace atualizar::db
