/*
 * Runs an HTTPS server inside the test process and holds a port that refuses connections, so
 * client code can be tested over real sockets. The constructor loads the certificate, binds,
 * starts a thread for the accept loop and returns only once that loop runs. Requests reach
 * handle() on httplib's threads, which records and answers them under m_mutex, the lock that
 * answer() and received() take on the test's side. Destruction releases stalled requests first,
 * then stops the loop and joins its thread.
 */
#include "HttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace atualizar::test {

namespace {

// TLS clients match the host against the subject alternative name, so it is passed besides the CN.
// -nodes leaves the key unencrypted, since the server loads it without a passphrase.
CertificateFiles makeCertificate(const QString& name, const QString& subjectAltName) {
    // Static, so the folder and the files in it last until the process exits; the paths returned
    // here stay usable by later tests.
    static QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("cannot create a folder for test certificates");
    const CertificateFiles files{dir.filePath(name + QStringLiteral(".crt")),
                                 dir.filePath(name + QStringLiteral(".key"))};
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), files.key,
                   QStringLiteral("-out"), files.cert, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + subjectAltName});
    // The wait also fails when the program cannot be started; errorString() explains that case,
    // while standard error explains a run that exited with a non-zero code.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make a test certificate: " + openssl.errorString().toStdString() +
                                 " " + openssl.readAllStandardError().toStdString());
    return files;
}

} // namespace

const CertificateFiles& loopbackCertificate() {
    // Made on the first call and shared afterwards. If makeCertificate() throws, the static stays
    // uninitialised and the next call tries again.
    static const CertificateFiles files =
        makeCertificate(QStringLiteral("localhost"), QStringLiteral("DNS:localhost,IP:127.0.0.1"));
    return files;
}

const CertificateFiles& otherHostCertificate() {
    static const CertificateFiles files =
        makeCertificate(QStringLiteral("elsewhere.invalid"), QStringLiteral("DNS:elsewhere.invalid"));
    return files;
}

HttpsServer::HttpsServer(const CertificateFiles& certificate)
    : m_server(QFile::encodeName(certificate.cert).constData(), QFile::encodeName(certificate.key).constData()) {
    if (!m_server.is_valid())
        throw std::runtime_error("the HTTPS test server rejected its certificate or key");
    // In seconds. An idle kept-alive connection can occupy a worker thread, so a short limit keeps
    // shutdown from waiting long.
    m_server.set_keep_alive_timeout(1);
    m_server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    // Bound before the thread starts, so m_port is final by the time a request can arrive.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the HTTPS test server could not bind to 127.0.0.1");
    m_thread = std::thread([this] {
        m_server.listen_after_bind();
        m_listenEnded = true;
    });
    // stop() only ends a loop that has started: wait for it, so that destruction never hangs.
    while (!m_server.is_running() && !m_listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // ends the process, hence the join before the throw.
    if (!m_server.is_running()) {
        m_thread.join();
        throw std::runtime_error("the HTTPS test server stopped before it could accept connections");
    }
}

HttpsServer::~HttpsServer() {
    {
        // Set under the lock, so a handler between checking m_stopping and going to sleep cannot
        // miss the notification.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Must come before the join: a stalled handler returns only after this wake-up, and the loop
    // cannot finish while a worker is still inside handle().
    m_released.notify_all();
    m_server.stop();
    m_thread.join();
}

QString HttpsServer::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1/api/Integracao/").arg(m_port);
}

// Applies to requests that reach handle() afterwards; one already stalled goes on waiting, because
// only m_stopping ends its wait.
void HttpsServer::answer(Answer a) {
    std::lock_guard lock(m_mutex);
    m_answer = std::move(a);
}

std::vector<ReceivedRequest> HttpsServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void HttpsServer::handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(m_mutex);
    // Recorded before the stall, so a test can see a request that is never answered.
    m_received.push_back({req.method, req.path, req.headers, req.body});
    if (m_answer.stall) {
        // The wait gives up the mutex, so received(), answer() and other requests go on while this
        // one hangs.
        m_released.wait(lock, [this] { return m_stopping; });
        return;
    }
    res.status = m_answer.status;
    res.set_content(m_answer.body, m_answer.contentType.c_str());
}

RefusingPort::RefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() then reads back
    // which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Taken before close(), which may overwrite errno.
        const std::string reason = std::strerror(errno);
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("cannot bind a loopback port: " + reason);
    }
    m_port = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(m_fd);
}

} // namespace atualizar::test
