/*
 * Makes a throwaway minisign key pair in a temporary folder and signs test content with it by
 * running the real minisign program. The constructor generates the pair and reads the key id and
 * public key from the public file; sign() then uses the secret file from the same folder.
 */
#include "support/MinisignKey.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace atualizar::test {

namespace {

constexpr int kTimeoutMs = 30000;

void runMinisign(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("minisign"), args);
    p.closeWriteChannel(); // no password is asked: a question would read end of file
    const bool finished = p.waitForStarted(kTimeoutMs) && p.waitForFinished(kTimeoutMs);
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // A program that never started has no output, so Qt's own error text is used; otherwise
        // minisign's merged output tells the reason.
        const QString why = p.error() == QProcess::FailedToStart ? p.errorString() : QString::fromUtf8(p.readAll());
        // Still running means that a time-out ended the wait: the process is ended here, before
        // the QProcess is destroyed.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        throw std::runtime_error("minisign " + args.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + why.toStdString());
    }
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

} // namespace

MinisignKey::MinisignKey() {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a folder for a minisign key");
    runMinisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                 m_dir.filePath(QStringLiteral("chave.pub")), QStringLiteral("-s"),
                 m_dir.filePath(QStringLiteral("chave.key"))});
    // Line 1 is the untrusted comment, ending in the key id; line 2 the key.
    const QList<QByteArray> lines = readFile(m_dir.filePath(QStringLiteral("chave.pub"))).split('\n');
    // The id is the last word of the line. value() gives an empty array for a missing line, and
    // split() still returns one element then, so last() has something to return.
    m_keyId = QString::fromLatin1(lines.value(0).trimmed().split(' ').last());
    m_publicKey = QString::fromLatin1(lines.value(1)).trimmed();
}

QByteArray MinisignKey::sign(const QByteArray& content, const QString& trustedComment, bool legacy) const {
    // Each call reuses the same two file names, so calls on one key must not overlap.
    const QString file = m_dir.filePath(QStringLiteral("assinado"));
    const QString signature = file + QStringLiteral(".minisig");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        throw std::runtime_error("cannot write " + file.toStdString());
    // Closing flushes the buffered bytes; minisign, a separate process, would otherwise read a
    // file that may be incomplete.
    f.close();
    QStringList args{QStringLiteral("-S"),
                     QStringLiteral("-s"),
                     m_dir.filePath(QStringLiteral("chave.key")),
                     QStringLiteral("-m"),
                     file,
                     QStringLiteral("-x"),
                     signature,
                     QStringLiteral("-t"),
                     trustedComment};
    // -l selects minisign's legacy format, which signs the content itself instead of its hash.
    if (legacy)
        args.append(QStringLiteral("-l"));
    runMinisign(args);
    return readFile(signature);
}

} // namespace atualizar::test
