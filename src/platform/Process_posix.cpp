#include "platform/Process.h"

#include "core/Error.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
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

// A pipe whose ends close on exec.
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

// Everything the start needs, made beforehand.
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

// Why the program could not be started in `folder`, when the folder is the cause: 0 when
// the folder can be entered.
int folderFailure(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return ::access(folder.constData(), X_OK) == 0 ? 0 : errno;
}

// posix_spawn's attributes and file actions, released on every way out.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the prepared program as our child: its own session, every signal at its default
// and none blocked (an ignored SIGPIPE, say, would stay ignored in the program), the folder
// asked for, standard streams on /dev/null and no other descriptor of ours (not every
// library marks its sockets close-on-exec: an updater would otherwise hold our database
// connection and the FTP session open for as long as it runs), our environment. The child
// shares our memory until it has become the program (posix_spawn), so nothing of this large
// process is copied for it: the start costs the same whatever our size. Returns the pid once the
// program is running; throws with the reason (the folder's, or the program's) otherwise.
pid_t spawn(const Prepared& p) {
    SpawnSetup setup;
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID;
    int rc = ::posix_spawnattr_setflags(&setup.attributes, flags);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (rc == 0 && !p.folder.isEmpty())
        rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, p.folder.constData());
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDWR, 0);
    for (int stream = 1; rc == 0 && stream < 3; ++stream)
        rc = ::posix_spawn_file_actions_adddup2(&setup.actions, 0, stream);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (rc != 0)
        throw Error(QStringLiteral("Não foi possível preparar o início do programa: %1").arg(reason(rc)));
    pid_t pid = -1;
    rc = ::posix_spawn(&pid, p.path.constData(), &setup.actions, &setup.attributes, p.argv.data(), environ);
    if (rc == 0)
        return pid;
    if (!p.folder.isEmpty()) {
        if (const int folder = folderFailure(p.folder); folder != 0)
            throw Error(QStringLiteral("Não foi possível iniciar \"%1\" na pasta \"%2\": %3")
                            .arg(p.program, p.folderText, reason(folder)));
    }
    throw Error(startFailure(p.program, rc));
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

bool windowsProgramsRunNatively() {
    return false;
}

qint64 startDetached(const QStringList& argv, const QString& workDir) {
    const pid_t pid = spawn(prepare(argv, workDir));
    // Our child until this process ends (init takes it then); reaped here when it ends first,
    // so it never waits as a zombie.
    std::thread([pid] { waitForPid(pid, 0); }).detach();
    return pid;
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
    const pid_t pid = spawn(prepare(argv, QString()));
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
