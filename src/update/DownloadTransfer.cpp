#include "update/DownloadTransfer.h"

#include "core/Log.h"
#include "core/Waiting.h"
#include "update/TransferProgress.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <array>

namespace atualizar::update {

namespace {

// A transfer of the updater that breaks after it began is tried again this many times in
// all, after these waits (seconds), each time from the bytes already in the file.
constexpr int kAttempts = 4;
constexpr std::array<int, kAttempts - 1> kRetryWaitsS{1, 2, 4};

// Waits `seconds` while the window handles its messages; an Abort (the window closing)
// ends the wait at once with the client's error for a stopped transfer.
void waitBeforeRetry(int seconds, Source& client, RunEnvironment& env) {
    QElapsedTimer clock;
    clock.start();
    waitPumping(&env.pump, [&] {
        if (client.aborted() || env.sources.serverClient().Aborted())
            throw Error(QStringLiteral("%1: transferência cancelada").arg(client.name()));
        return clock.elapsed() >= seconds * 1000LL;
    });
}

// The updater on the server is still `remote`: the same size, and the same time where the
// server gives one. Otherwise the bytes already held are of another file: TransferError, and the
// part is not kept.
void requireSameFile(const QString& remoteUpdater, const RemoteFile& remote, Source& client) {
    const RemoteFile now = client.describe(remoteUpdater);
    if (now.size == remote.size && (now.modified == remote.modified || now.modified < 0 || remote.modified < 0))
        return;
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("\"%1\" mudou no servidor: %2 bytes, data %3")
                                                     .arg(remoteUpdater)
                                                     .arg(now.size)
                                                     .arg(now.modified));
    throw TransferError(
        QStringLiteral("O atualizador \"%1\" foi trocado no servidor durante o download (tinha %2 bytes, "
                       "agora tem %3). Tente de novo em alguns minutos.")
            .arg(remoteUpdater)
            .arg(remote.size)
            .arg(now.size),
        TransferError::Kind::Other);
}

} // namespace

Transferred transferWithRetries(const QString& remoteUpdater, const RemoteFile& remote, qint64 held,
                                const QString& downloading, PendingDownload& pending, Source& client,
                                RunEnvironment& env, qint64 largest) {
    DownloadWriter& writer = pending.writer();
    const auto forgetRetry = qScopeGuard([&] {
        writer.whenDataArrives({});
        env.gauge.setHeld(std::nullopt);
    });
    QElapsedTimer clock;
    clock.start();
    qint64 received = held;
    qint64 fetched = 0; // over the network, every attempt
    bool continued = false;
    // The whole file's size as any reply told it (SIZE, or the 150 of a transfer from byte
    // zero): it holds for every attempt, whatever a later one announces or leaves out.
    qint64 whole = remote.size;
    const auto learnSize = [&] {
        if (whole < 0)
            whole = client.announcedSize();
    };
    for (int attempt = 1; whole < 0 || received < whole; ++attempt) {
        const qint64 before = received;
        if (before > 0)
            continued = true;
        if (attempt > 1 && before > 0)
            requireSameFile(remoteUpdater, remote, client);
        try {
            // Never more than the file's size as the server told it, or, untold, the largest taken.
            received = client.fetch(remoteUpdater, writer, before, remote.validator, whole >= 0 ? whole : largest);
            learnSize();
            if (whole >= 0 && received != whole)
                throw TransferError(QStringLiteral("%1: transferência incompleta de \"%2\": recebidos %3 de %4 bytes")
                                        .arg(client.name(), remoteUpdater)
                                        .arg(received)
                                        .arg(whole),
                                    received < whole ? TransferError::Kind::TransferBroken
                                                     : TransferError::Kind::Other);
            fetched += received - before;
            break;
        } catch (const TransferError& e) {
            learnSize();
            received = writer.finish();
            fetched += received - before;
            const bool broken = e.kind() == TransferError::Kind::TransferBroken;
            if (!broken || attempt == kAttempts) {
                // A part that arrived is worth continuing next time; the window closing too.
                if (broken || client.aborted())
                    pending.keepForResume();
                throw;
            }
        }
        diagnostics::write(QStringLiteral("baixar"), QStringLiteral("transferência interrompida com %1 de %2 bytes; "
                                                                    "nova tentativa em %3 s")
                                                         .arg(received)
                                                         .arg(whole)
                                                         .arg(kRetryWaitsS[attempt - 1]));
        env.status.setText(QStringLiteral("Reconectando... (tentativa %1 de %2)").arg(attempt + 1).arg(kAttempts));
        env.gauge.setHeld(low32(received));
        writer.whenDataArrives([&env, &downloading] {
            env.gauge.setHeld(std::nullopt);
            env.status.setText(downloading);
        });
        try {
            waitBeforeRetry(kRetryWaitsS[attempt - 1], client, env);
            if (!client.connected())
                client.open(); // a refused login ends the run here, never tried again
        } catch (...) {
            pending.keepForResume();
            throw;
        }
    }
    const qint64 ms = std::max<qint64>(clock.elapsed(), 1);
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("arquivo com %1 bytes; %2 bytes recebidos em %3 ms "
                                                                "(%4 KiB/s)")
                                                     .arg(received)
                                                     .arg(fetched)
                                                     .arg(ms)
                                                     .arg(fetched * 1000 / 1024 / ms));
    writer.complete();
    return Transferred{.bytes = received, .whole = whole, .continued = continued};
}

} // namespace atualizar::update
