#pragma once

// What the window's FTP event handlers do: status text, gauge and TamanhoTotal.

#include "core/Ports.h"
#include "update/Gauge.h"
#include "update/sources/Transfer.h"

#include <QtGlobal>

namespace atualizar::update {

// The low 32 bits of a 64-bit count, as the 32-bit gauge and `TamanhoTotal` keep it.
constexpr qint32 low32(qint64 value) {
    return static_cast<qint32>(static_cast<quint32>(value & 0xffffffff));
}

// `TamanhoTotal`: the size of the updater being downloaded, program-wide. 0 at start; a run
// sets it just before the updater's download to what Size reported (−1: no size); nothing
// resets it. The gauge falls back on it for every transfer that announces no size, which
// is every FTP retrieval. One instance lives with the window; the runs write it.
struct TamanhoTotal final {
    qint32 value = 0;
    void set(qint64 size) { value = low32(size); }
};

// The status and work handlers of the window's FTP clients, as one set: the window's
// IdFTP_MasterWEBStatus, IdFTP_LocaWebWork, ... delegate here.
//   status      → position 0
//   work begin  → position 100, then maximum = the expected count's low 32 bits when it is
//                 above 0, else `TamanhoTotal`; a maximum below 0 (a server that gave no
//                 size) shows the gauge busy instead, and the transfer goes on
//   work        → position = low 32 bits of the count so far, then the window's messages
//   work end    → position 100
// The 100 is a count like the others: the gauge cuts it to its maximum.
class TransferProgress final : public TransferEvents {
public:
    TransferProgress(Gauge& gauge, IMessagePump& pump, const TamanhoTotal& total)
        : m_gauge(gauge), m_pump(pump), m_total(total) {}

    void onStatus(int statusCode, const QString& statusText) override;
    void onWorkBegin(int workMode, qint64 expectedCount) override;
    void onWork(int workMode, qint64 countSoFar) override;
    void onWorkEnd(int workMode) override;

private:
    Gauge& m_gauge;
    IMessagePump& m_pump;
    const TamanhoTotal& m_total;
};

} // namespace atualizar::update
