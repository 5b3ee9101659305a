#pragma once

#include <QString>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace atualizar::test {

// Certificate and key files, made once per test process with the openssl program.
struct CertificateFiles {
    QString cert;
    QString key;
};

// Self-signed, valid for localhost and 127.0.0.1.
const CertificateFiles& loopbackCertificate();
// Self-signed, valid only for another host name: trusted, but not for 127.0.0.1.
const CertificateFiles& otherHostCertificate();

struct ReceivedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers; // names match without regard to case
    std::string body;
};

// What the server answers to every request.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool stall = false; // never answer: hold the request until the server is destroyed
};

// An HTTPS server on 127.0.0.1 (any free port) that records every request it receives and
// answers each with the current Answer. Throws std::runtime_error with the reason when it
// cannot start.
class HttpsServer final {
public:
    explicit HttpsServer(const CertificateFiles& certificate);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return m_port; }
    // https://127.0.0.1:<port>/api/Integracao/
    QString baseUrl() const;
    void answer(Answer a);
    std::vector<ReceivedRequest> received() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    httplib::SSLServer m_server;
    int m_port = -1;
    std::atomic<bool> m_listenEnded{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_stopping = false;
    Answer m_answer;
    std::vector<ReceivedRequest> m_received;
};

// A loopback port that is bound but never listens, held for the life of the object so no
// one else takes it: connections to it are refused.
class RefusingPort final {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = -1;
};

} // namespace atualizar::test
