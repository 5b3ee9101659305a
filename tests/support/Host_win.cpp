#include "support/Host.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace atualizar::test {

namespace {

// The launcher's answers come within the program's own time plus this.
constexpr int kLauncherMarginMs = 10000;

// Winsock is started once per test program and left to the end of the process.
void startWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// One connection to the launcher, closed by the destructor (which makes the launcher stop
// the program it started on this connection, if any).
class LauncherConnection final {
public:
    LauncherConnection() = default;
    ~LauncherConnection() {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
    }
    LauncherConnection(const LauncherConnection&) = delete;
    LauncherConnection& operator=(const LauncherConnection&) = delete;

    // Connects and sends the request with the launcher's token; false with `why` otherwise.
    bool send(QJsonObject request, QString& why) {
        const QStringList launcher =
            qEnvironmentVariable("ATUALIZAR_TEST_LAUNCHER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (launcher.size() != 2) {
            why = QStringLiteral("no launcher of Linux programs (ATUALIZAR_TEST_LAUNCHER): run the Windows tests "
                                 "through scripts/wine-run.sh, which starts tests/support/test_launcher.py");
            return false;
        }
        startWinsock();
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<u_short>(launcher[0].toInt()));
        if (m_socket == INVALID_SOCKET ||
            ::connect(m_socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            why = QStringLiteral("cannot reach the launcher of Linux programs on port %1 (Winsock error %2)")
                      .arg(launcher[0])
                      .arg(WSAGetLastError());
            return false;
        }
        request.insert(QStringLiteral("token"), launcher[1]);
        return sendLine(QJsonDocument(request).toJson(QJsonDocument::Compact), why);
    }

    bool sendLine(const QByteArray& line, QString& why) {
        const QByteArray bytes = line + '\n';
        if (::send(m_socket, bytes.constData(), static_cast<int>(bytes.size()), 0) != bytes.size()) {
            why = QStringLiteral("the launcher of Linux programs took no request (Winsock error %1)")
                      .arg(WSAGetLastError());
            return false;
        }
        return true;
    }

    // The next answer, waiting at most `timeoutMs`; empty with `why` when none came.
    QJsonObject answer(int timeoutMs, QString& why) {
        const DWORD timeout = static_cast<DWORD>(timeoutMs);
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        while (!m_buffer.contains('\n')) {
            char chunk[4096];
            const int n = recv(m_socket, chunk, sizeof chunk, 0);
            if (n <= 0) {
                why = QStringLiteral("no answer from the launcher of Linux programs");
                return {};
            }
            m_buffer.append(chunk, n);
        }
        const qsizetype end = m_buffer.indexOf('\n');
        const QJsonObject o = QJsonDocument::fromJson(m_buffer.left(end)).object();
        m_buffer.remove(0, end + 1);
        if (o.contains(QStringLiteral("error")))
            why = o.value(QStringLiteral("error")).toString();
        return o;
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    QByteArray m_buffer;
};

} // namespace

QString hostPath(const QString& local) {
    // Wine's own call for the Linux name of a Windows path (Wine exports it from kernel32).
    using UnixName = char*(CDECL*)(const wchar_t*);
    static const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName)
        return local;
    const std::wstring windows = QDir::toNativeSeparators(QFileInfo(local).absoluteFilePath()).toStdWString();
    char* name = unixName(windows.c_str());
    if (!name)
        return local;
    QString host = QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name);
    // Wine names a drive's files through its link in the prefix (".../dosdevices/c:/..."):
    // the colon would break the programs that take paths in colon-separated lines (the FTP
    // servers' password files), so the link is resolved once per drive by the host.
    static std::mutex lock;
    static QHash<QString, QString> drives;
    const qsizetype at = host.indexOf(QLatin1String("/dosdevices/"));
    if (at < 0)
        return host;
    const qsizetype end = host.indexOf(QLatin1Char('/'), at + 12);
    const QString link = host.left(end < 0 ? host.size() : end);
    const std::lock_guard guard(lock);
    if (!drives.contains(link)) {
        const HostRun real = runOnHost(QStringLiteral("realpath"), {link}, 15000);
        if (!real.ok())
            return host;
        drives.insert(link, QString::fromUtf8(real.output).trimmed());
    }
    return drives.value(link) + host.mid(link.size());
}

HostRun runOnHost(const QString& program, const QStringList& args, int timeoutMs) {
    HostRun run;
    LauncherConnection launcher;
    if (!launcher.send({{QStringLiteral("run"), QJsonArray::fromStringList(QStringList{program} + args)},
                        {QStringLiteral("timeout_ms"), timeoutMs}},
                       run.failure))
        return run;
    const QJsonObject answer = launcher.answer(timeoutMs + kLauncherMarginMs, run.failure);
    if (!answer.contains(QStringLiteral("exit")))
        return run;
    run.finished = true;
    run.exitCode = answer.value(QStringLiteral("exit")).toInt();
    run.output = answer.value(QStringLiteral("output")).toString().toUtf8();
    return run;
}

struct HostProcess::Handle {
    LauncherConnection launcher;
    bool started = false;
};

HostProcess::HostProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                         const QString& errFile, int timeoutMs)
    : m_handle(std::make_unique<Handle>()) {
    // Only what the test changed: the launcher's own environment is the Linux one.
    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    QJsonObject changed;
    for (const QString& name : env.keys()) {
        if (!inherited.contains(name) || inherited.value(name) != env.value(name))
            changed.insert(name, env.value(name));
    }
    if (!m_handle->launcher.send({{QStringLiteral("start"), QJsonArray::fromStringList(QStringList{program} + args)},
                                  {QStringLiteral("env"), changed},
                                  {QStringLiteral("stderr"), hostPath(errFile)},
                                  {QStringLiteral("timeout_ms"), timeoutMs}},
                                 m_failure))
        return;
    const QJsonObject answer = m_handle->launcher.answer(timeoutMs + kLauncherMarginMs, m_failure);
    if (!answer.contains(QStringLiteral("pid")))
        return;
    m_handle->started = true;
    m_firstLine = answer.value(QStringLiteral("line")).toString().toUtf8();
}

HostProcess::~HostProcess() {
    // The launcher stops it by its pid and says so; the end of the connection would do the
    // same, but a test's files must not be removed under a server still running.
    if (!m_handle->started)
        return;
    QString why;
    if (m_handle->launcher.sendLine("stop", why))
        m_handle->launcher.answer(5000 + kLauncherMarginMs, why);
}

bool HostProcess::runs() const {
    QString why;
    if (!m_handle->started || !m_handle->launcher.sendLine("state", why))
        return false;
    return m_handle->launcher.answer(kLauncherMarginMs, why).value(QStringLiteral("running")).toBool();
}

} // namespace atualizar::test
