// A small program that tests start in place of updaters and waited-for programs.
//
// It runs its actions in the order given: from its arguments when one of them begins with
// "--" (arguments before the first such one are only recorded), otherwise from
// ATUALIZAR_HELPER_ACTIONS, one token per line: so it can stand in for an updater started
// without arguments, or for Wine started with a program path. Without any it exits with 0.
//   --record FILE      write what it was started with (JSON: pid, session, program, cwd,
//                      stdin, args, inherited: the descriptors above 2 it found open) to FILE
//   --notify FIFO      write the same record into a named pipe (blocks until read)
//   --wait FIFO        block until the other end of a named pipe is opened and closed
//   --marker FILE      create FILE
//   --at-exit FILE     create FILE when the exit clean-up runs (not on an immediate end)
//   --cleanup FILE     create FILE from the clean-up handed to an ordinary exit
//   --sleep MS         sleep
//   --pause            sleep until a signal ends it
//   --winexec LINE     start LINE detached, as the restore starts a kept updater
//   --end immediate|ordinary|terminate   end as a run that downloaded does
//   --exit CODE        exit with CODE (default 0)

#include "support/helper_program/HelperSelf.h"
#include "update/ProcessLauncher.h"
#include "update/ProgramEndings.h"

#include "core/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace helper = atualizar::test::helper;

QString g_atExitFile;

// Looked at before anything here opens a descriptor of its own.
const QJsonArray g_inherited = [] {
    QJsonArray open;
    for (const int fd : helper::inheritedDescriptors())
        open.append(fd);
    return open;
}();

// Destroyed by the exit clean-up only: std::exit and a return from main run it, an
// immediate end does not.
struct AtExit {
    ~AtExit() {
        if (!g_atExitFile.isEmpty()) {
            QFile f(g_atExitFile);
            (void)f.open(QIODevice::WriteOnly);
        }
    }
} g_atExit;

QByteArray record(const QStringList& args) {
    QJsonObject o;
    o[QStringLiteral("pid")] = helper::ownPid();
    o[QStringLiteral("session")] = helper::ownSession();
    o[QStringLiteral("program")] = helper::ownProgram();
    o[QStringLiteral("cwd")] = QDir::currentPath();
    o[QStringLiteral("stdin")] = helper::standardInput();
    o[QStringLiteral("args")] = QJsonArray::fromStringList(args);
    o[QStringLiteral("inherited")] = g_inherited;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void touch(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        std::fprintf(stderr, "helper: cannot create %s\n", qPrintable(file));
}

[[noreturn]] void fail(const QString& text) {
    std::fprintf(stderr, "helper: %s\n", text.toLocal8Bit().constData());
    std::_Exit(120);
}

} // namespace

int main(int argc, char** argv) {
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    QStringList actions;
    for (qsizetype i = 0; i < given.size(); ++i) {
        if (given[i].startsWith(QLatin1String("--"))) {
            actions = given.mid(i);
            break;
        }
    }
    if (actions.isEmpty())
        actions = qEnvironmentVariable("ATUALIZAR_HELPER_ACTIONS").split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    QString cleanupFile;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QString action = actions[i];
        auto value = [&]() -> QString {
            if (i + 1 >= actions.size())
                fail(action + QStringLiteral(" needs a value"));
            return actions[++i];
        };
        if (action == QLatin1String("--record")) {
            QSaveFile f(value());
            if (!f.open(QIODevice::WriteOnly) || f.write(record(given)) < 0 || !f.commit())
                fail(QStringLiteral("cannot write the record"));
        } else if (action == QLatin1String("--notify")) {
            if (!helper::notifyThroughPipe(value(), record(given)))
                fail(QStringLiteral("cannot notify"));
        } else if (action == QLatin1String("--wait")) {
            if (!helper::waitOnPipe(value()))
                fail(QStringLiteral("cannot wait"));
        } else if (action == QLatin1String("--marker")) {
            touch(value());
        } else if (action == QLatin1String("--at-exit")) {
            g_atExitFile = value();
        } else if (action == QLatin1String("--cleanup")) {
            cleanupFile = value();
        } else if (action == QLatin1String("--sleep")) {
            QThread::msleep(value().toULong());
        } else if (action == QLatin1String("--pause")) {
            helper::pauseForever();
        } else if (action == QLatin1String("--winexec")) {
            try {
                atualizar::update::ProcessLauncher().winExec(value());
            } catch (const atualizar::Error& e) {
                fail(e.text());
            }
        } else if (action == QLatin1String("--end")) {
            const QString how = value();
            atualizar::update::ProgramEndings end([cleanupFile] {
                if (!cleanupFile.isEmpty())
                    touch(cleanupFile);
            });
            if (how == QLatin1String("immediate"))
                end.immediate();
            if (how == QLatin1String("ordinary"))
                end.ordinaryExit();
            if (how != QLatin1String("terminate"))
                fail(QStringLiteral("unknown ending ") + how);
            QCoreApplication app(argc, argv);
            end.terminateApplication();
            return QCoreApplication::exec();
        } else if (action == QLatin1String("--exit")) {
            return value().toInt();
        } else {
            fail(QStringLiteral("unknown action ") + action);
        }
    }
    return 0;
}
