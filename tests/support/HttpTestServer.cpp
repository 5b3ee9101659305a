/*
 * Prepares a temporary folder with the served root, the certificate and the server's state, then
 * starts a Python script on it through ScriptServer. Files reach the server through put(). Faults
 * reach it through modes.json: the fault methods change one entry of m_modes and rewrite the whole
 * file, so different faults add up until clearFaults(). Failures to prepare or write these files
 * are thrown as std::runtime_error.
 */
#include "support/HttpTestServer.h"

#include "support/Host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSaveFile>

#include <stdexcept>

namespace atualizar::test {

HttpTestServer::HttpTestServer(Software software, Scheme scheme) : m_scheme(scheme) {
    // Checked before anything else, since the root, the keys, the logs and the modes all live in
    // this folder.
    if (!m_dir.isValid())
        throw std::runtime_error("HTTP test server: cannot create a temporary folder");
    if (software == Software::Nginx && scheme != Scheme::Https)
        throw std::runtime_error("HTTP test server: nginx is started with HTTPS only");
    QDir().mkpath(root());
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    // The script runs on the host, so the paths it receives go through hostPath(); the files made
    // here in the test keep their local names.
    QStringList args{QStringLiteral("--root"), hostPath(root()), QStringLiteral("--state"), hostPath(m_dir.path())};
    if (scheme == Scheme::Https) {
        // The certificate and key must exist before the server starts, because their paths are
        // among its arguments. With plain HTTP neither is made.
        makeTestCertificate(certificateFile(), key, QStringLiteral("localhost"));
        args << QStringLiteral("--tls-cert") << hostPath(certificateFile()) << QStringLiteral("--tls-key")
             << hostPath(key);
    }
    const bool nginx = software == Software::Nginx;
    m_server = std::make_unique<ScriptServer>(
        nginx ? QStringLiteral("nginx") : QStringLiteral("HTTP test server"),
        QStringLiteral(ATUALIZAR_SOURCE_DIR "/tests/support/") +
            (nginx ? QStringLiteral("nginx_server.py") : QStringLiteral("http_server.py")),
        args, QProcessEnvironment::systemEnvironment(), m_dir.filePath(QStringLiteral("server.err")), nginx);
    m_port = m_server->port();
}

// Members are destroyed in reverse order of declaration: m_server goes before m_dir, so the server
// is stopped before its folder is removed.
HttpTestServer::~HttpTestServer() = default;

QString HttpTestServer::root() const {
    return m_dir.filePath(QStringLiteral("root"));
}

QString HttpTestServer::certificateFile() const {
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

// A path with a leading slash works too: "/a/b.exe" gives "root//a/b.exe", and the doubled slash
// means the same file. An existing file is replaced.
void HttpTestServer::put(const QString& path, const QByteArray& bytes) const {
    const QString local = root() + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(local).path());
    QFile f(local);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("HTTP test server: cannot write " + local.toStdString());
}

QString HttpTestServer::baseUrl(const QString& prefix) const {
    return QStringLiteral("%1://localhost:%2%3")
        .arg(m_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port)
        .arg(prefix);
}

config::MirrorSettings HttpTestServer::settings(int replyTimeoutS) const {
    config::MirrorSettings s;
    s.baseUrls = {baseUrl()};
    if (m_scheme == Scheme::Https)
        s.ca = certificateFile();
    s.connectTimeoutS = 5;
    s.replyTimeoutS = replyTimeoutS;
    s.dataTimeoutS = 5;
    return s;
}

// toObject() gives a copy, so the changed object has to be put back. Calls for different suffixes
// add up, and a repeated suffix takes the newer code.
void HttpTestServer::answerStatus(const QString& pathSuffix, int code) {
    QJsonObject status = m_modes.value(QStringLiteral("status")).toObject();
    status.insert(pathSuffix, code);
    m_modes.insert(QStringLiteral("status"), status);
    writeModes();
}

void HttpTestServer::stall() {
    m_modes.insert(QStringLiteral("stall"), true);
    writeModes();
}

void HttpTestServer::cutTransfers(qint64 bytes, int times) {
    // Removed before the new mode is written, so that nothing left in this file from earlier cuts
    // is there when the new fault takes effect.
    QFile::remove(m_dir.filePath(QStringLiteral("cuts-done")));
    m_modes.insert(QStringLiteral("cut"),
                   QJsonObject{{QStringLiteral("bytes"), bytes}, {QStringLiteral("times"), times}});
    writeModes();
}

void HttpTestServer::ignoreRanges() {
    m_modes.insert(QStringLiteral("ignore_range"), true);
    writeModes();
}

void HttpTestServer::redirectTo(const QString& baseUrl) {
    m_modes.insert(QStringLiteral("redirect"), baseUrl);
    writeModes();
}

// Holds a single suffix: a second call replaces the first, unlike answerStatus().
void HttpTestServer::sendEndlessly(const QString& pathSuffix) {
    m_modes.insert(QStringLiteral("endless"), pathSuffix);
    writeModes();
}

void HttpTestServer::leaveOutLengths() {
    m_modes.insert(QStringLiteral("no_length"), true);
    writeModes();
}

void HttpTestServer::drip(const QString& pathSuffix, int bytes, double intervalS) {
    m_modes.insert(QStringLiteral("drip"), QJsonObject{{QStringLiteral("suffix"), pathSuffix},
                                                       {QStringLiteral("bytes"), bytes},
                                                       {QStringLiteral("interval"), intervalS}});
    writeModes();
}

void HttpTestServer::addHeaderLines(int lines) {
    m_modes.insert(QStringLiteral("header_lines"), lines);
    writeModes();
}

// Writes an empty object rather than deleting the file, which drops the faults set so far
// together.
void HttpTestServer::clearFaults() {
    m_modes = {};
    writeModes();
}

void HttpTestServer::writeModes() const {
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a server reading
    // meanwhile finds the old modes or the new ones, not half a file.
    QSaveFile f(m_dir.filePath(QStringLiteral("modes.json")));
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(m_modes).toJson()) < 0 || !f.commit())
        throw std::runtime_error("HTTP test server: cannot write its fault modes");
}

QStringList HttpTestServer::requests() const {
    return readLogLines(m_dir.filePath(QStringLiteral("requests.log")));
}

} // namespace atualizar::test
