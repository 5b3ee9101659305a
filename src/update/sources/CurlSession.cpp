/*
 * Runs one libcurl transfer at a time as a blocking call that can still be stopped and still lets
 * the window respond. A source checks refusal(), calls enter(), then perform(), reads what it
 * needs from the easy handle, calls detach() and finally leave(), closing if that returns true.
 * Only the abort and interrupt flags are atomic, so other threads may set those two.
 */
#include "update/sources/CurlSession.h"

#include <curl/curl.h>

#include <mutex>

namespace atualizar::update {

namespace {

// How long to wait for curl now: kIdlePollMs when it has no socket to wait on.
int pollMs(CURLM* multi) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int highest = -1;
    if (curl_multi_fdset(multi, &readable, &writable, &failed, &highest) != CURLM_OK)
        return CurlSession::kPollMs;
    // With no socket to watch, nothing would wake the wait early and each step would cost the full
    // kPollMs.
    return highest < 0 ? CurlSession::kIdlePollMs : CurlSession::kPollMs;
}

} // namespace

void CurlSession::EasyDeleter::operator()(void* handle) const {
    curl_easy_cleanup(handle);
}
void CurlSession::MultiDeleter::operator()(void* handle) const {
    curl_multi_cleanup(handle);
}

CurlSession::CurlSession() {
    // Sessions may be made on several threads; the others wait here until curl's global set-up is
    // done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Members are destroyed in reverse order of declaration, so the multi handle goes first here as in
// close().
CurlSession::~CurlSession() = default;

void* CurlSession::easy() {
    // Both handles exist or neither does: a half-made pair is dropped, and the next call tries
    // again.
    if (!m_easy || !m_multi) {
        m_easy.reset(curl_easy_init());
        m_multi.reset(curl_multi_init());
        if (!m_easy || !m_multi) {
            close();
            return nullptr;
        }
    }
    return m_easy.get();
}

void CurlSession::close() {
    m_multi.reset();
    m_easy.reset();
}

bool CurlSession::alive() const {
    // Only while the handle is still in the multi handle that holds the connection.
    curl_socket_t socket = CURL_SOCKET_BAD;
    return m_easy && curl_easy_getinfo(m_easy.get(), CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
           socket != CURL_SOCKET_BAD;
}

void CurlSession::pumpIfDue() {
    if (!m_pump || !onHomeThread())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastPump < kPumpInterval)
        return;
    // Stamped before the call, so a handler that comes back here doesn't pump again at once.
    m_lastPump = now;
    m_pump->processMessages();
}

QString CurlSession::refusal() const {
    if (m_inOperation)
        return QStringLiteral("outra operação deste cliente está em andamento");
    // An abort is never forgotten: a close between two operations ends the next one.
    if (m_abortRequested)
        return QStringLiteral("operação cancelada: o programa está sendo fechado");
    if (m_interruptRequested)
        return QStringLiteral("operação interrompida");
    return QString();
}

void CurlSession::enter() {
    m_inOperation = true;
    // Clears only the stop left by a handler; an abort or interrupt set meanwhile still counts.
    m_stopRequested = false;
    m_closePending = false;
}

bool CurlSession::leave() {
    m_inOperation = false;
    const bool close = m_closePending;
    m_closePending = false;
    return close;
}

bool CurlSession::closeAfterOperation() {
    if (!m_inOperation)
        return false;
    // Curl is still running below the handler, so the handles can't be freed yet; leave() passes
    // the request on.
    m_closePending = true;
    m_stopRequested = true;
    return true;
}

CurlSession::Outcome CurlSession::perform(const std::function<bool()>& watch) {
    Outcome out;
    CURL* h = easy();
    CURLM* multi = m_multi.get();
    // Adding fails if the handle is still in the multi handle, hence detach() after each
    // perform().
    if (!h || curl_multi_add_handle(multi, h) != CURLM_OK) {
        out.code = CURLE_FAILED_INIT;
        return out;
    }
    CURLcode rc = CURLE_OK;
    for (int running = 1;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        // Tested before the stop flags, so a transfer that has just finished keeps its own result.
        if (running == 0)
            break;
        if (stopping() || watch()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            out.cutShort = true;
            break;
        }
        try {
            pumpIfDue();
        } catch (...) {
            // Kept for the caller, so that detach() and leave() can run before it is raised again.
            out.error = std::current_exception();
            rc = CURLE_ABORTED_BY_CALLBACK;
            out.cutShort = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, pollMs(multi), nullptr);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        // A code set by the loop wins over curl's own result; the queue is emptied either way.
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h && rc == CURLE_OK)
            rc = msg->data.result;
    }
    out.code = rc;
    return out;
}

void CurlSession::detach() {
    if (m_easy && m_multi)
        curl_multi_remove_handle(m_multi.get(), m_easy.get());
}

} // namespace atualizar::update
