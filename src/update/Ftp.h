#pragma once

// The FTP client interface the runs use, and its events.

#include "core/Error.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace atualizar::update {

// Status codes of OnStatus; the window's handlers do not look at them.
enum class FtpStatus : int { Connecting, Connected, Disconnecting, Disconnected, Transfer, Ready, Aborted };
// Work mode of the work events: FTP retrievals and listings read.
enum class WorkMode : int { Read, Write };

// Events of an FTP client, named after those of the window's handlers.
class IFtpEvents {
public:
    virtual ~IFtpEvents() = default;
    virtual void onStatus(int statusCode, const QString& statusText) = 0;
    virtual void onWorkBegin(int workMode, qint64 expectedCount) = 0;
    virtual void onWork(int workMode, qint64 countSoFar) = 0;
    virtual void onWorkEnd(int workMode) = 0;
};

// An FTP failure of a kind the runs treat apart: a transfer that broke after it began can
// be resumed; a refused login is reported at once, never retried; a server that will not go
// on from the bytes already held is asked again from byte zero.
class FtpError final : public Error {
public:
    enum class Kind { Other, TransferBroken, LoginRefused, ResumeRefused };
    FtpError(QString text, Kind kind) : Error(std::move(text)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// What a server tells of a file: its size (−1 when it did not say) and its modification
// time in seconds since 1970 as MDTM gives it (−1 when it did not say).
struct RemoteFile {
    qint64 size = -1;
    qint64 modified = -1;
};

// The six operations the runs use. Errors are atualizar::Error carrying which client and
// host, which operation, and the server's reply or the system's reason; never a password.
class IFtpClient {
public:
    virtual ~IFtpClient() = default;

    virtual QString componentName() const = 0;
    // True when the client raises status and work events (the window's handlers).
    virtual bool RaisesEvents() const = 0;
    virtual bool Connected() const = 0;
    // Opens the control connection and logs in.
    virtual void Connect() = 0;
    // Closes the control connection; nothing when it is not open.
    virtual void Disconnect() = 0;
    // "NLST <path>"; replaces the lines of `dest` with the answer's lines.
    virtual void List(QStringList& dest, const QString& path) = 0;
    // "SIZE <path>": the size when the reply is 213, else −1; never throws for a reply.
    virtual qint64 Size(const QString& path) = 0;
    // SIZE and MDTM of a path; never throws for a reply.
    virtual RemoteFile Stat(const QString& path) = 0;
    // Retrieves `remotePath` into `localFile` (a path on this machine), overwriting it,
    // never resuming. Returns the number of bytes received. With `maxSize` ≥ 0 a file that the
    // server announces larger, or that grows past it, fails (FtpError::Kind::Other) as soon as
    // that is known: a source never fills the disk or the memory with what it sends.
    virtual qint64 Get(const QString& remotePath, const QString& localFile, qint64 maxSize = -1) = 0;
    // Retrieves `remotePath` into `destination`, an open device the caller created for it
    // (the updater's new file) holding `resumeFrom` bytes, written from its current position:
    // from 0 the whole file; from more the server is asked to start there (REST). Returns
    // the bytes the device holds afterwards. A transfer that breaks after it began (a cut or
    // closed connection, an error reply, a time-out, fewer bytes than the size) fails with
    // FtpError::Kind::TransferBroken, what arrived kept in the device. `maxSize` ≥ 0 bounds the
    // bytes the device may hold in all, as above (FtpError::Kind::Other: not worth continuing).
    virtual qint64 Get(const QString& remotePath, QIODevice& destination, qint64 resumeFrom, qint64 maxSize = -1) = 0;
    // The size of the whole file that the last retrieval learnt: its SIZE reply, or the
    // "(N bytes)" of its 150 reply when it started at byte zero; −1 when it learnt none
    // (a resumed transfer's 150 may name the rest only).
    virtual qint64 AnnouncedSize() const = 0;
    // The program is closing: the operation under way stops and fails with an error, and
    // so does every later one but Disconnect. Thread-safe; never undone.
    virtual void Abort() = 0;
    // Thread-safe: the operation under way, and any that starts until ClearInterrupt(), stops
    // within a second and fails with an error, its connection closed (a second login that is
    // no use once the first failed). Unlike Abort(), undone by ClearInterrupt().
    virtual void Interrupt() = 0;
    virtual void ClearInterrupt() = 0;
    // True once Abort() was asked for this operation or the one under way.
    virtual bool Aborted() const = 0;
};

} // namespace atualizar::update
