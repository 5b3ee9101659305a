#pragma once

// The run's FTP server as a source: its FtpClient, which keeps the protocol's verbs.

#include "update/sources/FtpClient.h"
#include "update/sources/Source.h"

namespace atualizar::update {

// The run's own FTP server, over the window's FtpClient (not owned). What a source asks, in FTP:
//   open/close  Connect (login) and Disconnect (QUIT);
//   describe    MDTM then SIZE (no validator: a part on FTP is named by its path alone);
//   find        NLST of the path (or of its folder, where the server refuses a file's listing),
//               SIZE of the first name as the server spelled it, then describe;
//   fetch       RETR, from a byte > 0 after REST.
class FtpSource final : public Source {
public:
    explicit FtpSource(FtpClient& client) : m_client(client) {}

    FtpClient& client() { return m_client; }

    Kind kind() const override { return Kind::Server; }
    QString label() const override { return m_client.componentName(); }
    QString name() const override { return m_client.componentName(); }
    bool connected() const override { return m_client.Connected(); }
    void open() override { m_client.Connect(); }
    void close() override { m_client.Disconnect(); }
    RemoteFile describe(const QString& path) override { return m_client.Stat(path); }
    FoundFile find(const QString& path) override;
    qint64 fetch(const QString& path, QIODevice& sink, qint64 from, const QString&, qint64 maxSize = -1) override {
        return m_client.Get(path, sink, from, maxSize);
    }
    qint64 fetchFile(const QString& path, const QString& localFile, qint64 maxSize = -1) override {
        return m_client.Get(path, localFile, maxSize);
    }
    qint64 announcedSize() const override { return m_client.AnnouncedSize(); }
    // The path on the server: the server is one, whatever host the deployment file names.
    QString resumeKey(const QString& path) const override { return path; }
    void abort() override { m_client.Abort(); }
    void interrupt() override { m_client.Interrupt(); }
    void clearInterrupt() override { m_client.ClearInterrupt(); }
    bool aborted() const override { return m_client.Aborted(); }

private:
    FtpClient& m_client;
};

// The name list of `path`, in the server's order and spelling (empty when the server lists
// nothing). Some servers (Pure-FTPd since 1.0.48) refuse NLST of a file's path but list its
// folder: then the folder's entry whose last path component is the file's name, without regard
// to case, stands for it. When that fails too, the first refusal is raised.
QStringList listFile(const QString& path, FtpClient& client);

} // namespace atualizar::update
