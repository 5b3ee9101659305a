/*
 * Runs programs directly as children through QProcess. A one-off run collects the merged output
 * and ends before returning, while a HostProcess keeps its child inside the Handle from
 * constructor to destructor. Failures come back as text in the result or the object, not as
 * exceptions.
 */
#include "support/Host.h"

#include <QProcess>

namespace atualizar::test {

QString hostPath(const QString& local) {
    return local;
}

HostRun runOnHost(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    HostRun run;
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit) {
        run.failure = p.error() == QProcess::FailedToStart ? p.errorString()
                                                           : QStringLiteral("did not end within %1 ms").arg(timeoutMs);
        // Ends a program that is still running; the second wait collects it, so that the output
        // read next includes what it wrote before it died.
        p.kill();
        p.waitForFinished();
        run.output = p.readAll();
        return run;
    }
    run.finished = true;
    run.exitCode = p.exitCode();
    run.output = p.readAll();
    return run;
}

struct HostProcess::Handle {
    QProcess process;
};

HostProcess::HostProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                         const QString& errFile, int timeoutMs)
    : m_handle(std::make_unique<Handle>()) {
    QProcess& p = m_handle->process;
    p.setProcessEnvironment(env);
    // With errors going to a file, standard output carries just the line awaited below.
    p.setStandardErrorFile(errFile);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs)) {
        m_failure = p.errorString();
        return;
    }
    // A line may arrive in pieces: "80" and then "80\n" are joined to "8080\n". Buffered bytes are
    // checked first because waitForReadyRead waits for new data.
    while (!m_firstLine.endsWith('\n') && p.state() == QProcess::Running &&
           (p.bytesAvailable() > 0 || p.waitForReadyRead(timeoutMs)))
        m_firstLine += p.readLine();
}

HostProcess::~HostProcess() {
    // QProcess signals its own child by pid.
    QProcess& p = m_handle->process;
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
    }
}

bool HostProcess::runs() const {
    return m_handle->process.state() == QProcess::Running;
}

} // namespace atualizar::test
