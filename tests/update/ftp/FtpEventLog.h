#pragma once

#include "update/sources/Transfer.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <functional>

namespace atualizar::test {

// Writes down every event a client raises ("status 4", "begin 0", "work 65536", "end"),
// and runs `duringWork` inside each work event, as a window's handler would.
class FtpEventLog final : public update::TransferEvents {
public:
    void onStatus(int code, const QString&) override { lines << QStringLiteral("status %1").arg(code); }
    void onWorkBegin(int, qint64 expected) override { lines << QStringLiteral("begin %1").arg(expected); }
    void onWork(int, qint64 count) override {
        lines << QStringLiteral("work %1").arg(count);
        counts.push_back(count);
        if (duringWork)
            duringWork(count);
    }
    void onWorkEnd(int) override { lines << QStringLiteral("end"); }

    QStringList lines;
    std::vector<qint64> counts;
    std::function<void(qint64)> duringWork;
};

inline QString statusLine(update::TransferStatus s) {
    return QStringLiteral("status %1").arg(static_cast<int>(s));
}

inline QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(size);
    for (char& c : bytes)
        c = static_cast<char>(gen.bounded(256));
    return bytes;
}

} // namespace atualizar::test
