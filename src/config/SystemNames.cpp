/*
 * Reads the system name from the product INI file and takes the folder name from fixed positions
 * in it, so a product name laid out differently gives a different folder.
 */
#include "config/SystemNames.h"

#include "config/Settings.h"

namespace atualizar::config {

QString trimControl(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString systemFolderName(const QString& systemName) {
    QString folder = trimControl(systemName.mid(9, 30));
    for (QChar& c : folder) {
        // Only the 26 ASCII letters are lowered ('A' is 65, 'a' is 97); accented capitals stay as
        // they are, which toLower would change.
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    }
    return folder;
}

QString updateDbConfigPath(const QString& systemName) {
    return QStringLiteral("c:\\qvtSistemas\\qvtCfg") + systemName + QStringLiteral(".Ini");
}

SystemNames readSystemNames() {
    SystemNames names;
    names.name = read(QString::fromLatin1(kProductIni), product::Nome);
    names.folderName = systemFolderName(names.name);
    return names;
}

} // namespace atualizar::config
