#include "platform/Process.h"

#include "core/Error.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace atualizar::platform {

namespace {

constexpr quint32 kUnknownEnd = 4294967295u;

// Owns one file descriptor.
class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The system's reason in words a user reads, with the system's own text after it.
QString reason(int error) {
    const QString system = QString::fromLocal8Bit(std::strerror(error));
    QString words;
    switch (error) {
    case ENOENT:
        words = QStringLiteral("o arquivo, ou o interpretador que ele indica, não existe");
        break;
    case EACCES:
    case EPERM:
        words = QStringLiteral("sem permissão para executá-lo");
        break;
    case ENOEXEC:
        words = QStringLiteral("o sistema não reconhece o formato do programa");
        break;
    case ETXTBSY:
        words = QStringLiteral("o arquivo ainda está sendo gravado");
        break;
    case ENOMEM:
    case EAGAIN:
        words = QStringLiteral("faltam recursos do sistema (memória ou processos)");
        break;
    case ENOTDIR:
        words = QStringLiteral("uma pasta do caminho não existe");
        break;
    default:
        return system;
    }
    return words + QStringLiteral(" (") + system + QLatin1Char(')');
}

QString startFailure(const QString& program, int error) {
    return QStringLiteral("Não foi possível iniciar \"%1\": %2").arg(program, reason(error));
}

// A pipe whose ends close on exec: a child that reaches its program closes the write end
// without writing, which the parent reads as success.
std::pair<Fd, Fd> closeOnExecPipe() {
    int fds[2];
#ifdef __linux__
    const int rc = ::pipe2(fds, O_CLOEXEC);
#else
    int rc = ::pipe(fds);
    if (rc == 0) {
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    }
#endif
    if (rc != 0)
        throw Error(QStringLiteral("Não foi possível preparar o início do programa: %1").arg(reason(errno)));
    return {Fd(fds[0]), Fd(fds[1])};
}

// What a child writes back before it gives up; nothing arrives when exec succeeded.
enum class Stage : int { Pid = 1, Folder, Streams, Exec, Fork };
struct Report {
    Stage stage;
    int value;
};

// Everything the child needs, made before fork: after fork only async-signal-safe calls
// are allowed (other threads may hold the allocator's lock).
struct Prepared {
    QString program;
    QString folderText;
    QByteArray path;
    QByteArray folder;
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
};

Prepared prepare(const QStringList& argv, const QString& workDir) {
    if (argv.isEmpty() || argv.first().isEmpty())
        throw Error(QStringLiteral("Nenhum programa foi indicado para iniciar."));
    Prepared p;
    p.program = argv.first();
    QString path = p.program;
    if (!path.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(p.program);
        if (path.isEmpty())
            throw Error(startFailure(p.program, ENOENT));
    }
    p.path = QFile::encodeName(path);
    p.folderText = workDir;
    p.folder = QFile::encodeName(workDir);
    p.storage.reserve(static_cast<std::size_t>(argv.size()));
    for (const QString& arg : argv)
        p.storage.push_back(QFile::encodeName(arg));
    for (QByteArray& arg : p.storage)
        p.argv.push_back(arg.data());
    p.argv.push_back(nullptr);
    return p;
}

[[noreturn]] void reportAndExit(int fd, Stage stage, int value) noexcept {
    const Report r{stage, value};
    [[maybe_unused]] const ssize_t written = ::write(fd, &r, sizeof r);
    ::_exit(127);
}

// Runs in the forked child: own session, default signals, folder, /dev/null streams, exec.
[[noreturn]] void becomeProgram(const Prepared& p, int reportFd) noexcept {
    ::setsid();
    // An ignored signal (SIGPIPE, say) would stay ignored in the program; handlers reset
    // on exec anyway.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (!p.folder.isEmpty() && ::chdir(p.folder.constData()) != 0)
        reportAndExit(reportFd, Stage::Folder, errno);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        reportAndExit(reportFd, Stage::Streams, errno);
    for (int stream = 0; stream < 3; ++stream) {
        if (null != stream && ::dup2(null, stream) < 0)
            reportAndExit(reportFd, Stage::Streams, errno);
    }
    if (null > 2)
        ::close(null);
    ::execv(p.path.constData(), p.argv.data());
    reportAndExit(reportFd, Stage::Exec, errno);
}

int waitForPid(pid_t pid, int options) {
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, options);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return -1;
    return status;
}

quint32 exitCodeOf(int status) {
    if (status < 0)
        return kUnknownEnd;
    if (WIFEXITED(status))
        return static_cast<quint32>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<quint32>(WTERMSIG(status));
    return kUnknownEnd;
}

// Reads the child's reports until every copy of the write end is closed. Returns the
// started program's pid when one was reported; throws on a reported failure.
pid_t readReports(int fd, const Prepared& p) {
    std::vector<char> bytes;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    pid_t pid = -1;
    for (std::size_t at = 0; at + sizeof(Report) <= bytes.size(); at += sizeof(Report)) {
        Report r;
        std::memcpy(&r, bytes.data() + at, sizeof r);
        switch (r.stage) {
        case Stage::Pid:
            pid = r.value;
            break;
        case Stage::Folder:
            throw Error(QStringLiteral("Não foi possível iniciar \"%1\" na pasta \"%2\": %3")
                            .arg(p.program, p.folderText, reason(r.value)));
        case Stage::Streams:
        case Stage::Exec:
        case Stage::Fork:
            throw Error(startFailure(p.program, r.value));
        }
    }
    return pid;
}

#ifdef SYS_pidfd_open
int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
#else
int openPidfd(pid_t) {
    return -1;
}
#endif

} // namespace

qint64 startDetached(const QStringList& argv, const QString& workDir) {
    const Prepared p = prepare(argv, workDir);
    auto [readEnd, writeEnd] = closeOnExecPipe();
    const pid_t middle = ::fork();
    if (middle < 0)
        throw Error(startFailure(p.program, errno));
    if (middle == 0) {
        // The middle child only forks the program and leaves, so that init adopts it.
        const pid_t program = ::fork();
        if (program < 0)
            reportAndExit(writeEnd.get(), Stage::Fork, errno);
        if (program == 0)
            becomeProgram(p, writeEnd.get());
        const Report r{Stage::Pid, program};
        [[maybe_unused]] const ssize_t written = ::write(writeEnd.get(), &r, sizeof r);
        ::_exit(0);
    }
    writeEnd.reset();
    waitForPid(middle, 0);
    const pid_t program = readReports(readEnd.get(), p);
    if (program < 0)
        throw Error(startFailure(p.program, ECHILD));
    return program;
}

struct ChildProcess::State {
    pid_t pid = -1;
    Fd ended;       // pidfd, or the read end of the waiter's pipe
    Fd endedWriter; // waiter mode: written once the program has been reaped
    std::thread waiter;
    std::mutex lock;
    bool reaped = false;
    int status = -1;
};

ChildProcess::ChildProcess(const QStringList& argv, EndWatch watch) : m_state(std::make_shared<State>()) {
    const Prepared p = prepare(argv, QString());
    auto [readEnd, writeEnd] = closeOnExecPipe();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw Error(startFailure(p.program, errno));
    if (pid == 0)
        becomeProgram(p, writeEnd.get());
    writeEnd.reset();
    try {
        readReports(readEnd.get(), p);
    } catch (...) {
        waitForPid(pid, 0); // the child has already given up
        throw;
    }
    m_state->pid = pid;

    if (watch == EndWatch::Best) {
        const int pidfd = openPidfd(pid);
        if (pidfd >= 0) {
            m_state->ended = Fd(pidfd);
            return;
        }
    }
    auto [endedRead, endedWrite] = closeOnExecPipe();
    m_state->ended = std::move(endedRead);
    m_state->endedWriter = std::move(endedWrite);
    m_state->waiter = std::thread([state = m_state] {
        const int status = waitForPid(state->pid, 0);
        {
            const std::lock_guard<std::mutex> guard(state->lock);
            state->status = status;
            state->reaped = true;
        }
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(state->endedWriter.get(), &byte, 1);
    });
}

ChildProcess::~ChildProcess() {
    if (m_state->waiter.joinable()) {
        m_state->waiter.detach(); // it reaps the program when it ends, then lets go of the state
        return;
    }
    if (!m_state->reaped && waitForPid(m_state->pid, WNOHANG) < 0) {
        const pid_t pid = m_state->pid;
        std::thread([pid] { waitForPid(pid, 0); }).detach();
    }
}

qint64 ChildProcess::pid() const {
    return m_state->pid;
}

int ChildProcess::endedDescriptor() const {
    return m_state->ended.get();
}

quint32 ChildProcess::wait() {
    if (m_state->waiter.joinable())
        m_state->waiter.join();
    const std::lock_guard<std::mutex> guard(m_state->lock);
    if (!m_state->reaped) {
        m_state->status = waitForPid(m_state->pid, 0);
        m_state->reaped = true;
    }
    return exitCodeOf(m_state->status);
}

} // namespace atualizar::platform
