/*
 * Turns a dialog log into boxes, one for each non-empty line: the kind before the first tab, then
 * the text with its escapes undone.
 */
#include "support/DialogLog.h"

#include <QFile>

namespace atualizar::test {

std::vector<ShownBox> readDialogLog(const QString& file) {
    QFile f(file);
    std::vector<ShownBox> out;
    // A missing log reads the same as no boxes shown.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        const QString line = QString::fromUtf8(raw);
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        const QString escaped = line.mid(tab + 1);
        QString text;
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            // Reading pairs from the left keeps C:\\new as C:\new, not a line break.
            if (escaped[i] == QLatin1Char('\\') && i + 1 < escaped.size()) {
                const QChar n = escaped[++i];
                text += n == QLatin1Char('r') ? QChar(u'\r') : n == QLatin1Char('n') ? QChar(u'\n') : n;
            } else {
                text += escaped[i];
            }
        }
        out.push_back({line.left(tab), text});
    }
    return out;
}

} // namespace atualizar::test
