#pragma once

#include "config/Deployment.h"
#include "support/ScriptServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace atualizar::test {

// A real web server on 127.0.0.1 for one test or fixture, serving a temporary root: nginx
// (Debian's, a private instance: the mirror as a site's CDN or web host runs it) or the test
// tree's own server (tests/support/http_server.py), which takes faults and logs requests.
// Both speak HTTPS with a certificate for localhost and 127.0.0.1 made on the spot (the test
// server can speak plain HTTP too). The constructor throws std::runtime_error with the reason
// when the server does not start; the destructor stops it by its pid.
//
// Faults (test server only) apply to the requests after the call, until clearFaults():
//   connection refused   a base URL with closedPort()
//   an HTTP error        answerStatus("versaoonlineerp.ini", 404), answerStatus("*", 503)
//   no answer            stall(), with a short reply time-out
//   broken transfer      cutTransfers(n, times): a whole-file GET ends after n bytes
//   range ignored        ignoreRanges(): 200 and the whole file for a range
//   redirect             redirectTo("http://127.0.0.1:<port>")
// and a hostile source's answers (`pathSuffix` picks the files, "*" every one):
//   a body without end   sendEndlessly(".ini"): 200, no length, bytes until the client leaves
//   no length            leaveOutLengths(): no Content-Length on any answer
//   a trickle            drip(".exe", 1, 0.5): the body one byte every half second
//   a flood of headers   addHeaderLines(4000): that many header lines more on every answer
class HttpTestServer final {
public:
    enum class Software { Nginx, TestServer };
    enum class Scheme { Https, Http };

    explicit HttpTestServer(Software software = Software::Nginx, Scheme scheme = Scheme::Https);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    QString root() const;
    // Writes `bytes` at the path ("/contratos/x/File.exe"), creating folders.
    void put(const QString& path, const QByteArray& bytes) const;
    // "https://localhost:<port>" (or http://), with `prefix` ("/at") appended.
    QString baseUrl(const QString& prefix = QString()) const;
    int port() const { return m_port; }
    // The certificate (PEM) a client trusts through ca=.
    QString certificateFile() const;
    // Settings of a client of this server's mirrors, its certificate trusted.
    config::MirrorSettings settings(int replyTimeoutS = 30) const;

    void answerStatus(const QString& pathSuffix, int code);
    void stall();
    void cutTransfers(qint64 bytes, int times = -1);
    void ignoreRanges();
    void redirectTo(const QString& baseUrl);
    void sendEndlessly(const QString& pathSuffix);
    void leaveOutLengths();
    void drip(const QString& pathSuffix, int bytes, double intervalS);
    void addHeaderLines(int lines);
    void clearFaults();

    // "GET /path range=bytes=100-" for each request (test server only).
    QStringList requests() const;

private:
    void writeModes() const;

    QTemporaryDir m_dir;
    Scheme m_scheme;
    std::unique_ptr<ScriptServer> m_server;
    int m_port = 0;
    QJsonObject m_modes;
};

} // namespace atualizar::test
