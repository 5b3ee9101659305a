#include "platform/ShownPaths.h"

namespace atualizar::platform {

namespace {

bool isLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// A drive path starts at `i`: a letter, ":" and a separator, with no letter or digit before
// it (the "s:" of "https://" is part of a word).
bool drivePathAt(const QString& text, qsizetype i) {
    return i + 2 < text.size() && isLetter(text[i]) && text[i + 1] == QLatin1Char(':') &&
           (text[i + 2] == QLatin1Char('/') || text[i + 2] == QLatin1Char('\\')) &&
           (i == 0 || !text[i - 1].isLetterOrNumber());
}

} // namespace

QString withNativePaths(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (!drivePathAt(out, i))
            continue;
        const bool quoted = i > 0 && out[i - 1] == QLatin1Char('"');
        for (; i < out.size(); ++i) {
            const QChar c = out[i];
            if (quoted ? c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n') : c.isSpace())
                break;
            if (c == QLatin1Char('/'))
                out[i] = QLatin1Char('\\');
        }
    }
    return out;
}

} // namespace atualizar::platform
