#include "platform/Process.h"

#include "core/Error.h"
#include "platform/WinHandle.h"
#include "platform/WindowsError.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWinEventNotifier>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace atualizar::platform {

namespace {

constexpr quint32 kUnknownEnd = 4294967295u;

QString startFailure(const QString& program, DWORD code) {
    return QStringLiteral("Não foi possível iniciar \"%1\": %2").arg(program, describeWindowsError(code));
}

// Starts argv[0] with the rest as its arguments: no handle of ours inherited (our database
// connection and FTP session stay ours), no console window for a console program (a windowed
// updater opens its own windows as usual), its own process group (a Ctrl+C in our console is
// not its), our environment, `workDir` as its folder. A file still being closed by another
// program (an antivirus reading a new updater) is tried again for a moment. Throws with the
// reason in Portuguese.
PROCESS_INFORMATION spawn(const QStringList& argv, const QString& workDir) {
    if (argv.isEmpty() || argv.first().isEmpty())
        throw Error(QStringLiteral("Nenhum programa foi indicado para iniciar."));
    const QString program = argv.first();
    QString path = program;
    if (QFileInfo(path).isRelative() && !path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'))) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            throw Error(startFailure(program, ERROR_FILE_NOT_FOUND));
    }
    const std::wstring application = QDir::toNativeSeparators(path).toStdWString();
    QStringList args = argv;
    args[0] = path;
    std::wstring commandLine = windowsCommandLine(args).toStdWString(); // CreateProcessW may write to it
    const std::wstring folder = QDir::toNativeSeparators(workDir).toStdWString();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
    for (int attempt = 0;; ++attempt) {
        if (::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             workDir.isEmpty() ? nullptr : folder.c_str(), &startup, &info))
            break;
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION && attempt < 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (!workDir.isEmpty() && !QFileInfo(workDir).isDir())
            throw Error(QStringLiteral("Não foi possível iniciar \"%1\" na pasta \"%2\": %3")
                            .arg(program, workDir, describeWindowsError(ERROR_DIRECTORY)));
        throw Error(startFailure(program, code));
    }
    ::CloseHandle(info.hThread);
    return info;
}

} // namespace

bool windowsProgramsRunNatively() {
    return true;
}

qint64 startDetached(const QStringList& argv, const QString& workDir) {
    const PROCESS_INFORMATION info = spawn(argv, workDir);
    ::CloseHandle(info.hProcess); // nothing to reap on Windows
    return static_cast<qint64>(info.dwProcessId);
}

struct ChildProcess::State {
    WinHandle process;
    DWORD pid = 0;
};

ChildProcess::ChildProcess(const QStringList& argv, EndWatch) : m_state(std::make_shared<State>()) {
    const PROCESS_INFORMATION info = spawn(argv, QString());
    m_state->process.reset(info.hProcess);
    m_state->pid = info.dwProcessId;
}

ChildProcess::~ChildProcess() = default; // the program goes on; its handle is let go

qint64 ChildProcess::pid() const {
    return static_cast<qint64>(m_state->pid);
}

int ChildProcess::endedDescriptor() const {
    return -1; // Windows waits on the process handle itself
}

quint32 ChildProcess::wait() {
    if (::WaitForSingleObject(m_state->process.get(), INFINITE) != WAIT_OBJECT_0)
        return kUnknownEnd;
    DWORD code = 0;
    return ::GetExitCodeProcess(m_state->process.get(), &code) ? static_cast<quint32>(code) : kUnknownEnd;
}

bool ChildProcess::waitInEventLoop() {
    if (!QCoreApplication::instance())
        return true;
    // The event dispatcher waits for the window's messages and the program's end together
    // (MsgWaitForMultipleObjectsEx): the window paints, timers run and a close of the window
    // (which quits the application) ends this loop at once.
    QEventLoop loop;
    bool ended = false;
    QWinEventNotifier notifier(m_state->process.get());
    QObject::connect(&notifier, &QWinEventNotifier::activated, &loop, [&] {
        ended = true;
        loop.quit();
    });
    if (::WaitForSingleObject(m_state->process.get(), 0) == WAIT_OBJECT_0)
        return true;
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return ended;
}

} // namespace atualizar::platform
