/*
 * Looks a file up on the FTP server even where the server will not list a file's own path. find()
 * takes its names from listFile(), which falls back to the folder's listing, and asks for sizes
 * and times once a name was found.
 */
#include "update/sources/FtpSource.h"

#include "core/Log.h"

#include <algorithm>
#include <exception>

namespace atualizar::update {

namespace {

// Where the last path component of a server path begins ("/" and "\\" both separate).
qsizetype lastComponent(const QString& path) {
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
}

} // namespace

QStringList listFile(const QString& path, FtpClient& client) {
    QStringList lines;
    try {
        client.List(lines, path);
        return lines;
    } catch (const Error&) {
        const std::exception_ptr refusal = std::current_exception();
        const qsizetype cut = lastComponent(path);
        // The separator is dropped unless it is the root: "/a.exe" gives "/", "dir/a.exe" gives
        // "dir", and a bare "a.exe" gives an empty folder.
        const QString folder = cut <= 1 ? path.left(cut) : path.left(cut - 1);
        const QString name = path.mid(cut);
        try {
            client.List(lines, folder);
        } catch (const Error&) {
            std::rethrow_exception(refusal);
        }
        for (const QString& entry : std::as_const(lines)) {
            // Entries may come bare or with their folder: "a.exe" and "dir/A.EXE" both match
            // "a.exe".
            if (entry.mid(lastComponent(entry)).compare(name, Qt::CaseInsensitive) == 0) {
                diagnostics::write(
                    QStringLiteral("baixar"),
                    QStringLiteral("listagem do arquivo recusada; \"%1\" achado na pasta \"%2\"").arg(entry, folder));
                return QStringList{entry};
            }
        }
        std::rethrow_exception(refusal);
    }
}

FoundFile FtpSource::find(const QString& path) {
    FoundFile found{.names = listFile(path, m_client)};
    if (found.names.isEmpty())
        return found;
    found.listedSize = m_client.Size(found.names.first());
    found.file = m_client.Stat(path);
    return found;
}

} // namespace atualizar::update
