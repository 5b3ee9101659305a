/*
 * Shows FTP transfer events on a gauge and handles messages as data arrives.
 */
#include "update/FtpProgress.h"

namespace atualizar::update {

void FtpProgress::onStatus(int, const QString&) {
    m_gauge.setPosition(0);
}

void FtpProgress::onWorkBegin(int, qint64 expectedCount) {
    m_gauge.setPosition(100);
    // A count of zero or less falls back to m_total; a negative result shows busy.
    const qint32 maximum = expectedCount > 0 ? low32(expectedCount) : m_total.value;
    if (maximum < 0)
        m_gauge.setBusy(true);
    else
        m_gauge.setMaximum(maximum);
}

void FtpProgress::onWork(int, qint64 countSoFar) {
    m_gauge.setPosition(low32(countSoFar));
    // Messages handled here may abort the running transfer.
    m_pump.processMessages();
}

void FtpProgress::onWorkEnd(int) {
    m_gauge.setPosition(100);
}

} // namespace atualizar::update
