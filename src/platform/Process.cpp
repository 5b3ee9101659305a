/*
 * Takes a Windows command line apart, builds one from a list of arguments, and tells from a file's
 * first bytes what kind of program it is. Splitting and building follow the same two sets of
 * rules: the program's name takes no escapes, while in the arguments backslashes matter only
 * before a quote. A change to one side's quoting therefore has to be matched in the other.
 */
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace atualizar::platform {

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QStringList splitCommandLine(const QString& line) {
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    // An empty or blank line gives an empty list, not a list with an empty program.
    if (i == n)
        return out;

    // The program: no escapes, so a Windows folder path keeps its backslashes.
    QString program;
    // An unclosed quote takes the rest of the line as the program.
    if (line[i] == QLatin1Char('"')) {
        ++i;
        while (i < n && line[i] != QLatin1Char('"'))
            program += line[i++];
        if (i < n)
            ++i; // closing quote; the arguments start right after it
    } else {
        while (i < n && !isBlank(line[i]))
            program += line[i++];
    }
    out.append(program);

    QString current;
    // Tells an empty argument from none: "" sets it without adding a character, so an empty string
    // is appended, while a run of blanks adds nothing.
    bool inToken = false;
    bool quoted = false;
    while (i < n) {
        const QChar c = line[i];
        if (isBlank(c) && !quoted) {
            if (inToken)
                out.append(current);
            current.clear();
            inToken = false;
            ++i;
            continue;
        }
        inToken = true;
        if (c == QLatin1Char('\\')) {
            // Backslashes are counted first, as their meaning hangs on what follows. Before a
            // quote, two give one backslash and the quote still opens or closes; three give one
            // backslash and a literal quote. Before anything else all are kept.
            qsizetype slashes = 0;
            while (i < n && line[i] == QLatin1Char('\\')) {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == QLatin1Char('"')) {
                current += QString(slashes / 2, QLatin1Char('\\'));
                if (slashes % 2 == 1) {
                    current += QLatin1Char('"');
                    ++i;
                }
                // an even count leaves the quote to act below
            } else {
                current += QString(slashes, QLatin1Char('\\'));
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            // A doubled quote inside quotes is one literal quote and the quoting goes on: "a""b"
            // gives a"b.
            if (quoted && i + 1 < n && line[i + 1] == QLatin1Char('"')) {
                current += QLatin1Char('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The last argument has no blank after it to end it; one whose quote was left open is taken as
    // well.
    if (inToken)
        out.append(current);
    return out;
}

namespace {

// One argument quoted so that the C run-time of the started program (CommandLineToArgvW's
// rules, the inverse of splitCommandLine) gives it back unchanged.
QString quoteArgument(const QString& argument) {
    // An empty argument must be quoted or it would vanish between the blanks. Backslashes alone
    // need no quoting, since no quote follows them.
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t')) &&
        !argument.contains(QLatin1Char('"')))
        return argument;
    QString out = QStringLiteral("\"");
    qsizetype slashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Each held backslash is doubled and one more escapes the quote: a\"b becomes
            // "a\\\"b", whose three backslashes are read back as one and a literal quote.
            out += QString(slashes * 2 + 1, QLatin1Char('\\'));
            out += c;
        } else {
            out += QString(slashes, QLatin1Char('\\'));
            out += c;
        }
        slashes = 0;
    }
    out += QString(slashes * 2, QLatin1Char('\\')); // before the closing quote
    out += QLatin1Char('"');
    return out;
}

} // namespace

QString windowsCommandLine(const QStringList& argv) {
    QString line;
    for (qsizetype i = 0; i < argv.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(' ');
        // The program's own name ends at the closing quote and takes no escapes.
        line +=
            i == 0 ? QLatin1Char('"') + QDir::toNativeSeparators(argv[i]) + QLatin1Char('"') : quoteArgument(argv[i]);
    }
    return line;
}

// A folder or a file that cannot be opened counts as Missing too; an empty or very short file
// matches no signature and is NotProgram.
ProgramKind programKind(const QString& localFile) {
    if (!QFileInfo(localFile).isFile())
        return ProgramKind::Missing;
    QFile f(localFile);
    if (!f.open(QIODevice::ReadOnly))
        return ProgramKind::Missing;
    const QByteArray head = f.read(4);
    if (head.startsWith("MZ"))
        return ProgramKind::Windows;
    // The literal is in two pieces because E is a hex digit and would be read as part of the \x
    // escape.
    if (head == "\x7f"
                "ELF" ||
        head.startsWith("#!"))
        return ProgramKind::Native;
    return ProgramKind::NotProgram;
}

} // namespace atualizar::platform
