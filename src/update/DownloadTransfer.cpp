#include "update/DownloadTransfer.h"

#include "core/Log.h"
#include "update/FtpProgress.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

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
void waitBeforeRetry(int seconds, IFtpClient& client, RunEnvironment& env) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000LL) {
        env.pump.processMessages();
        if (client.Aborted() || env.client.Aborted())
            throw Error(QStringLiteral("%1: transferência cancelada").arg(client.componentName()));
        QThread::msleep(20);
    }
}

// The updater on the server is still `remote`: the same size, and the same time where the
// server gives one. Otherwise the bytes already held are of another file: FtpError, and the
// part is not kept.
void requireSameFile(const QString& remoteUpdater, const RemoteFile& remote, IFtpClient& client) {
    const RemoteFile now = client.Stat(remoteUpdater);
    if (now.size == remote.size && (now.modified == remote.modified || now.modified < 0 || remote.modified < 0))
        return;
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("\"%1\" mudou no servidor: %2 bytes, data %3")
                                                     .arg(remoteUpdater)
                                                     .arg(now.size)
                                                     .arg(now.modified));
    throw FtpError(QStringLiteral("O atualizador \"%1\" foi trocado no servidor durante o download (tinha %2 bytes, "
                                  "agora tem %3). Tente de novo em alguns minutos.")
                       .arg(remoteUpdater)
                       .arg(remote.size)
                       .arg(now.size),
                   FtpError::Kind::Other);
}

} // namespace

Transferred transferWithRetries(const QString& remoteUpdater, const RemoteFile& remote, qint64 held,
                                const QString& downloading, PendingDownload& pending, IFtpClient& client,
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
            whole = client.AnnouncedSize();
    };
    for (int attempt = 1; whole < 0 || received < whole; ++attempt) {
        const qint64 before = received;
        if (before > 0)
            continued = true;
        if (attempt > 1 && before > 0)
            requireSameFile(remoteUpdater, remote, client);
        try {
            // Never more than the file's size as the server told it, or, untold, the largest taken.
            received = client.Get(remoteUpdater, writer, before, whole >= 0 ? whole : largest);
            learnSize();
            if (whole >= 0 && received != whole)
                throw FtpError(QStringLiteral("%1: transferência incompleta de \"%2\": recebidos %3 de %4 bytes")
                                   .arg(client.componentName(), remoteUpdater)
                                   .arg(received)
                                   .arg(whole),
                               received < whole ? FtpError::Kind::TransferBroken : FtpError::Kind::Other);
            fetched += received - before;
            break;
        } catch (const FtpError& e) {
            learnSize();
            received = writer.finish();
            fetched += received - before;
            const bool broken = e.kind() == FtpError::Kind::TransferBroken;
            if (!broken || attempt == kAttempts) {
                // A part that arrived is worth continuing next time; the window closing too.
                if (broken || client.Aborted())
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
            if (!client.Connected())
                client.Connect(); // a refused login ends the run here, never tried again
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
