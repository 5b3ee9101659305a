#pragma once

// What every transport of a source shares: its events, its errors, what it tells of a file.

#include "core/Error.h"

#include <QString>
#include <QtGlobal>

namespace atualizar::update {

// Status codes of OnStatus; the window's handlers do not look at them.
enum class TransferStatus : int { Connecting, Connected, Disconnecting, Disconnected, Transfer, Ready, Aborted };
// Work mode of the work events: retrievals and listings read.
enum class WorkMode : int { Read, Write };

// Events of a transfer (an FTP client's or a mirror's), named after those of the window's handlers.
class TransferEvents {
public:
    virtual ~TransferEvents() = default;
    virtual void onStatus(int statusCode, const QString& statusText) = 0;
    virtual void onWorkBegin(int workMode, qint64 expectedCount) = 0;
    virtual void onWork(int workMode, qint64 countSoFar) = 0;
    virtual void onWorkEnd(int workMode) = 0;
};

// A transfer's failure of a kind the runs treat apart: a transfer that broke after it began can
// be resumed; a refused login is reported at once, never retried; a server that will not go
// on from the bytes already held is asked again from byte zero.
class TransferError final : public Error {
public:
    enum class Kind { Other, TransferBroken, LoginRefused, ResumeRefused };
    TransferError(QString text, Kind kind) : Error(std::move(text)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// What a server tells of a file: its size (−1 when it did not say), its modification time in
// seconds since 1970 (−1 when it did not say), and what a resumed retrieval names it by so that
// only the rest of this very file is sent (a mirror's ETag or Last-Modified; empty on FTP).
struct RemoteFile {
    qint64 size = -1;
    qint64 modified = -1;
    QString validator;
};

} // namespace atualizar::update
