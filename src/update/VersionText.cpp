/*
 * Turns dotted version text into fixed-position keys that can be compared as plain strings. Text
 * is cut into four fields, each is trimmed and zero-padded, and the joined fields form the key
 * that the comparison and the display both take. Nothing here keeps state or reports errors;
 * unusable parts become zeros.
 */
#include "update/VersionText.h"

#include <QStringList>

namespace atualizar::update {

QString TrimLeftChar(const QString& text, QChar c) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == c)
        ++i;
    return text.mid(i);
}

QString TrimRightChar(const QString& text, QChar c) {
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == c)
        --n;
    return text.left(n);
}

QString TrimSpaces(const QString& text) {
    return TrimRightChar(TrimLeftChar(text, QLatin1Char(' ')), QLatin1Char(' '));
}

// Text already at or over the width comes back whole, never cut.
QString PadLeftChar(const QString& text, QChar c, qint32 width) {
    if (width <= text.size())
        return text;
    return QString(width - text.size(), c) + text;
}

QString ZeroPadField(const QString& text, qint32 width) {
    return PadLeftChar(TrimSpaces(text), QLatin1Char('0'), width);
}

VersionFields SplitVersion(const QString& versionText) {
    VersionFields fields;
    QString rest = versionText;
    for (int i = 0; i < 3; ++i) {
        const qsizetype p = rest.indexOf(QLatin1Char('.')); // 0-based; -1 when missing
        fields.field[i] = p > 0 ? rest.left(p) : QString();
        // With no dot left, p + 1 is 0, so the text stays and ends in the last field: "15" splits
        // into 00, 00, 00, 15.
        rest = rest.mid(p + 1, 20);
    }
    fields.field[3] = rest.left(20);
    for (QString& f : fields.field)
        f = ZeroPadField(f, 2);
    return fields;
}

QString VersionKey(const QString& versionText) {
    const VersionFields f = SplitVersion(versionText);
    return f.field[0] + f.field[1] + f.field[2] + f.field[3];
}

QString VersionKeyDisplay(const QString& key) {
    return key.mid(0, 2) + QLatin1Char('.') + key.mid(2, 2) + QLatin1Char('.') + key.mid(4, 2) + QLatin1Char('.') +
           key.mid(6, 3);
}

bool KeyIsOlder(const QString& installed, const QString& published) {
    // QString's operator< compares UTF-16 code units by value, with no locale.
    return installed < published;
}

bool IsPublishableVersion(const QString& versionText) {
    if (versionText.isEmpty())
        return true;
    const QStringList parts = versionText.split(QLatin1Char('.'));
    if (parts.size() > 4)
        return false;
    for (const QString& part : parts) {
        const QString digits = TrimSpaces(part);
        // The length limit counts surrounding spaces too, and an empty part, as in "15..2", is
        // refused.
        if (part.size() > 20 || digits.isEmpty())
            return false;
        for (const QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    return true;
}

QString AlreadyCurrentQuestion(const QString& installedKey) {
    return QStringLiteral("Deseja baixar a atualização ? Você já está com a última versão( ") +
           VersionKeyDisplay(installedKey) + QStringLiteral(" )");
}

int MajorVersion(const VersionFields& fields) {
    bool ok = false;
    // Base 10 is explicit, so the padded "08" reads as 8.
    const int value = fields.field[0].toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace atualizar::update
