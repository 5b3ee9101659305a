/*
 * Reads memory figures from /proc/self/status and bounds file sizes with RLIMIT_FSIZE, counting
 * the SIGXFSZ signals. The limit and signal action found by beginFileBound() are kept in variables
 * shared by the process until endFileBound() puts them back, so one bound can be in force at a
 * time.
 */
#include "support/Peaks.h"

#include <QFile>

#include <atomic>
#include <csignal>

#include <sys/resource.h>

namespace atualizar::test::peaks {

namespace {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status in bytes; −1 without it.
qint64 statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:   2048 kB" is cut down to "2048", which times 1024 gives 2097152 bytes.
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

std::atomic<int> refused{0};
rlimit previousLimit{};
struct sigaction previousAction {};
bool bounded = false;

// A write past the limit raises SIGXFSZ (which would end the process) and fails with EFBIG.
void onPastTheBound(int) {
    ++refused;
}

} // namespace

qint64 startMemoryWatch() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    // QFile buffers the write, so the 5 that resets the kernel's peak reaches it by this close at
    // the latest, before the starting figure is read.
    clear.close();
    return residentMemory();
}

qint64 residentMemory() {
    return statusBytes("VmRSS:");
}

qint64 peakMemory() {
    return statusBytes("VmHWM:");
}

bool beginFileBound(qint64 bytes) {
    refused = 0;
    struct sigaction count {};
    count.sa_handler = onPastTheBound;
    sigemptyset(&count.sa_mask);
    // The handler goes in before the limit, so no write can meet the limit while the signal would
    // still end the process.
    if (::getrlimit(RLIMIT_FSIZE, &previousLimit) != 0 || ::sigaction(SIGXFSZ, &count, &previousAction) != 0)
        return false;
    rlimit limit = previousLimit;
    // Lowering the soft limit alone lets endFileBound() raise it again without privileges.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::sigaction(SIGXFSZ, &previousAction, nullptr);
        return false;
    }
    bounded = true;
    return true;
}

void endFileBound() {
    // Without a bound begun, previousLimit may still be zeros, and setting that would refuse every
    // write that makes a file grow.
    if (!bounded)
        return;
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
    bounded = false;
}

int refusedWrites() {
    return refused;
}

} // namespace atualizar::test::peaks
