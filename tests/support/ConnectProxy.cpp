/*
 * Runs the Python proxy script with its log in a temporary folder and reads the requests back from
 * that log.
 */
#include "support/ConnectProxy.h"

#include "support/Host.h"

#include <QFile>
#include <QProcessEnvironment>

#include <stdexcept>

namespace atualizar::test {

ConnectProxy::ConnectProxy(const QString& credentials) {
    if (!m_dir.isValid())
        throw std::runtime_error("CONNECT proxy: cannot create a temporary folder");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set even when empty, so a value inherited from the test's own environment never reaches the
    // proxy.
    env.insert(QStringLiteral("PROXY_TEST_CREDENTIALS"), credentials);
    m_server = std::make_unique<ScriptServer>(
        QStringLiteral("CONNECT proxy"), QStringLiteral(ATUALIZAR_SOURCE_DIR "/tests/support/connect_proxy.py"),
        QStringList{QStringLiteral("--log"), hostPath(m_dir.filePath(QStringLiteral("requests.log")))}, env,
        m_dir.filePath(QStringLiteral("proxy.err")));
}

// Members go in reverse order: m_server ends before m_dir removes the folder holding its log.
ConnectProxy::~ConnectProxy() = default;

QStringList ConnectProxy::requests() const {
    return readLogLines(m_dir.filePath(QStringLiteral("requests.log")));
}

} // namespace atualizar::test
