#pragma once

// The updater's transfer with its retries: a run's download step hands it the file that
// receives the bytes and gets back how many arrived and what the server said of the whole.

#include "update/PendingDownload.h"
#include "update/UpdateRun.h"
#include "update/sources/Source.h"

#include <QString>

namespace atualizar::update {

struct Transferred {
    qint64 bytes = 0;       // in the file
    qint64 whole = -1;      // the file's size as the server told it; −1 when it never did
    bool continued = false; // some of them arrived before an attempt that went on from them
};

// Fetches the updater with `client` (the run's source) into the download's file from the `held` bytes it holds, until
// it holds the server's size (or, without one, until the server ends a transfer well); never more than that size, or,
// untold, than `largest`: past it the transfer fails and is not tried again. A transfer that breaks after
// it began is tried again from the bytes that arrived; meanwhile the status says so and the gauge keeps its place, and
// once data flows again the status is `downloading` once more. Before each attempt that continues from bytes already
// held, the server's file must still be the one they came from (size and time). Raises the transfer's error when it is
// not worth trying again or the attempts are spent, a part worth continuing kept.
Transferred transferWithRetries(const QString& remoteUpdater, const RemoteFile& remote, qint64 held,
                                const QString& downloading, PendingDownload& pending, Source& client,
                                RunEnvironment& env, qint64 largest);

} // namespace atualizar::update
