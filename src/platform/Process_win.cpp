#include "platform/Process.h"

#include "core/Error.h"
#include "core/Log.h"
#include "platform/StartFaults.h"
#include "platform/WinHandle.h"
#include "platform/WindowsError.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWinEventNotifier>

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace atualizar::platform {

namespace {

constexpr quint32 kUnknownEnd = 4294967295u;

QString startFailure(const QString& program, DWORD code) {
    return QStringLiteral("Não foi possível iniciar \"%1\": %2").arg(program, describeWindowsError(code, program));
}

// A started program: its process handle (the caller closes it) and id.
struct Started {
    HANDLE process = nullptr;
    DWORD pid = 0;
};

// The arguments after the program, as `commandLine` (windowsCommandLine) spells them.
std::wstring argumentsOf(const std::wstring& commandLine, const std::wstring& application) {
    const std::size_t programEnd = application.size() + 2; // the program is always quoted
    return commandLine.size() > programEnd ? commandLine.substr(programEnd + 1) : std::wstring();
}

// The start of a program whose manifest asks for the administrator: CreateProcessW refuses it
// (ERROR_ELEVATION_REQUIRED) where the shell's "open" asks the user to allow it (the elevation
// prompt) and starts it elevated, as a double click would. The same folder and arguments; its
// process handle is kept as CreateProcessW's would be. Throws with the reason in Portuguese; a
// prompt the user refused says so.
Started shellStart(const QString& program, const std::wstring& application, const std::wstring& commandLine,
                   const QString& workDir, const std::wstring& folder) {
    diagnostics::write(
        QStringLiteral("iniciar"),
        QStringLiteral("\"%1\" exige permissão de administrador: o Windows pede a confirmação do usuário")
            .arg(program));
    // The shell may use COM; a thread that has not set it up gets it for the call.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring arguments = argumentsOf(commandLine, application);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the start is over when the call returns, even when this program ends right after.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = application.c_str();
    info.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
    info.lpDirectory = workDir.isEmpty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    DWORD code = injectedStartFailure(StartCall::ThroughShell);
    if (code == 0 && !::ShellExecuteExW(&info))
        code = ::GetLastError();
    if (SUCCEEDED(com))
        ::CoUninitialize();
    if (code == ERROR_CANCELLED)
        throw Error(QStringLiteral("Não foi possível iniciar \"%1\": o programa precisa da permissão de "
                                   "administrador, e ela foi recusada.")
                        .arg(program));
    if (code != 0)
        throw Error(startFailure(program, code));
    if (!info.hProcess) // the shell handed the file to a program already running
        return Started{};
    return Started{.process = info.hProcess, .pid = ::GetProcessId(info.hProcess)};
}

// Starts argv[0] with the rest as its arguments: no handle of ours inherited (our database
// connection and FTP session stay ours), no console window for a console program (a windowed
// updater opens its own windows as usual), its own process group (a Ctrl+C in our console is
// not its), our environment, `workDir` as its folder. A file still being closed by another
// program (an antivirus reading a new updater) is tried again for a moment. A program that
// asks for the administrator is started through the shell, with the user's confirmation
// (shellStart). Throws with the reason in Portuguese.
Started spawn(const QStringList& argv, const QString& workDir) {
    if (argv.isEmpty() || argv.first().isEmpty())
        throw Error(QStringLiteral("Nenhum programa foi indicado para iniciar."));
    const QString program = QDir::toNativeSeparators(argv.first()); // as Windows spells it, in every message
    QString path = program;
    if (QFileInfo(path).isRelative() && !path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\'))) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            throw Error(startFailure(program, ERROR_FILE_NOT_FOUND));
    }
    const std::wstring application = QDir::toNativeSeparators(path).toStdWString();
    QStringList args = argv;
    args[0] = path;
    const std::wstring line = windowsCommandLine(args).toStdWString();
    std::wstring commandLine = line; // CreateProcessW may write to it
    const std::wstring folder = QDir::toNativeSeparators(workDir).toStdWString();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
    for (int attempt = 0;; ++attempt) {
        DWORD code = injectedStartFailure(StartCall::Direct);
        if (code == 0) {
            if (::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                                 workDir.isEmpty() ? nullptr : folder.c_str(), &startup, &info))
                break;
            code = ::GetLastError();
        }
        if (code == ERROR_SHARING_VIOLATION && attempt < 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (code == kErrorElevationRequired)
            return shellStart(program, application, line, workDir, folder);
        if (!workDir.isEmpty() && !QFileInfo(workDir).isDir())
            throw Error(QStringLiteral("Não foi possível iniciar \"%1\" na pasta \"%2\": %3")
                            .arg(program, QDir::toNativeSeparators(workDir), describeWindowsError(ERROR_DIRECTORY)));
        throw Error(startFailure(program, code));
    }
    ::CloseHandle(info.hThread);
    return Started{.process = info.hProcess, .pid = info.dwProcessId};
}

} // namespace

bool windowsProgramsRunNatively() {
    return true;
}

qint64 startDetached(const QStringList& argv, const QString& workDir) {
    const Started started = spawn(argv, workDir);
    if (started.process)
        ::CloseHandle(started.process); // nothing to reap on Windows
    return static_cast<qint64>(started.pid);
}

struct ChildProcess::State {
    WinHandle process;
    DWORD pid = 0;
};

ChildProcess::ChildProcess(const QStringList& argv, EndWatch) : m_state(std::make_shared<State>()) {
    const Started started = spawn(argv, QString());
    m_state->process.reset(started.process);
    m_state->pid = started.pid;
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
    if (!QCoreApplication::instance() || !m_state->process.valid())
        return true; // without a handle (the shell gave none) there is nothing to wait on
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
