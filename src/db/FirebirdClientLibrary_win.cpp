/*
 * Puts the ERP folders' existing client copies ahead of the bare DLL name, so the list is never
 * empty.
 */
#include "db/FirebirdClientLibrary.h"

#include <QFileInfo>

namespace atualizar::db {

QStringList firebirdClientCandidates() {
    QStringList names;
    for (const char* folder : {"c:/qvtSistemas/qvtTessavin_COMMERCE_ERP", "c:/qvtSistemas/qvtTessavin_COMMERCE_PAF"}) {
        const QString inFolder = QString::fromLatin1(folder) + QStringLiteral("/fbclient.dll");
        // A folder without the file adds no candidate.
        if (QFileInfo(inFolder).isFile())
            names.append(inFolder);
    }
    names.append(QStringLiteral("fbclient.dll"));
    return names;
}

} // namespace atualizar::db
