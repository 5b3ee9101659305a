#include "platform/Process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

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
    if (i == n)
        return out;

    // The program: no escapes, so a Windows folder path keeps its backslashes.
    QString program;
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
    if (inToken)
        out.append(current);
    return out;
}

ProgramKind programKind(const QString& localFile) {
    if (!QFileInfo(localFile).isFile())
        return ProgramKind::Missing;
    QFile f(localFile);
    if (!f.open(QIODevice::ReadOnly))
        return ProgramKind::Missing;
    const QByteArray head = f.read(4);
    if (head.startsWith("MZ"))
        return ProgramKind::Windows;
    if (head == "\x7f"
                "ELF" ||
        head.startsWith("#!"))
        return ProgramKind::Native;
    return ProgramKind::NotProgram;
}

bool ChildProcess::waitInEventLoop() {
    if (!QCoreApplication::instance())
        return true;
    QEventLoop loop;
    bool ended = false;
    QSocketNotifier notifier(static_cast<qintptr>(endedDescriptor()), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        ended = true;
        loop.quit();
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return ended;
}

} // namespace atualizar::platform
