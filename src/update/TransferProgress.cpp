/*
 * Turns FTP client events into gauge movements: the start of work sets the range or the busy
 * state, and each later count moves the position and lets the window handle its messages.
 */
#include "update/TransferProgress.h"

namespace atualizar::update {

void TransferProgress::onStatus(int, const QString&) {
    m_gauge.setPosition(0);
}

void TransferProgress::onWorkBegin(int, qint64 expectedCount) {
    m_gauge.setPosition(100);
    // An expected count from 2^31 to 2^32 - 1 is negative in its low 32 bits, so it shows the
    // gauge busy too.
    const qint32 maximum = expectedCount > 0 ? low32(expectedCount) : m_total.value;
    if (maximum < 0)
        m_gauge.setBusy(true);
    else
        m_gauge.setMaximum(maximum);
}

void TransferProgress::onWork(int, qint64 countSoFar) {
    m_gauge.setPosition(low32(countSoFar));
    m_pump.processMessages();
}

void TransferProgress::onWorkEnd(int) {
    m_gauge.setPosition(100);
}

} // namespace atualizar::update
