// FileVersionText on a small PE and on a PE of a few hundred MB whose sections, the version
// resource among them, lie after a gap of zeros (a sparse file). Both must cost the same.
#include "util/qvt_Funcs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr qint64 kGap = 300LL * 1024 * 1024;

std::uint32_t le32(const char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void put32(char* p, std::uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_pe_version: %s\n", what);
    std::exit(1);
}

// The same executable with kGap zero bytes between its headers and its first section: every
// section's file offset moves by kGap, the image (and so the resource tree) is unchanged.
void writeLarge(const QByteArray& small, const QString& path) {
    QByteArray headers = small;
    const qint64 pe = le32(headers.constData() + 0x3C);
    const int sections =
        static_cast<unsigned char>(headers[pe + 6]) | (static_cast<unsigned char>(headers[pe + 7]) << 8);
    const int optionalSize =
        static_cast<unsigned char>(headers[pe + 20]) | (static_cast<unsigned char>(headers[pe + 21]) << 8);
    const qint64 table = pe + 24 + optionalSize;
    qint64 firstRaw = headers.size();
    for (int i = 0; i < sections; ++i) {
        char* raw = headers.data() + table + 40 * i + 20;
        const std::uint32_t offset = le32(raw);
        if (offset != 0) {
            firstRaw = std::min<qint64>(firstRaw, offset);
            put32(raw, static_cast<std::uint32_t>(offset + kGap));
        }
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot write the large PE");
    out.write(headers.constData(), firstRaw);
    // Seeking past the end leaves a hole: the file takes no disk space for the gap.
    out.seek(firstRaw + kGap);
    out.write(small.constData() + firstRaw, small.size() - firstRaw);
}

struct Inputs {
    QTemporaryDir drive;
    QString small = QStringLiteral("c:\\qvtSistemas\\small\\Tessavin.exe");
    QString large = QStringLiteral("c:\\qvtSistemas\\large\\Tessavin.exe");

    Inputs() {
        QFile in(QStringLiteral(BENCH_SMALL_PE));
        if (!drive.isValid() || !in.open(QIODevice::ReadOnly))
            fail("cannot read the small PE");
        const QByteArray bytes = in.readAll();
        QDir(drive.path()).mkpath(QStringLiteral("qvtSistemas/small"));
        QDir(drive.path()).mkpath(QStringLiteral("qvtSistemas/large"));
        QFile::copy(QStringLiteral(BENCH_SMALL_PE), drive.filePath(QStringLiteral("qvtSistemas/small/Tessavin.exe")));
        writeLarge(bytes, drive.filePath(QStringLiteral("qvtSistemas/large/Tessavin.exe")));
        qputenv("ATUALIZAR_DRIVE_C", QFile::encodeName(drive.path()));
        for (const QString& path : {small, large}) {
            if (atualizar::util::FileVersionText(path) != QStringLiteral("15.2.3.4"))
                fail("the bench inputs do not read back as 15.2.3.4");
        }
    }
};

Inputs& inputs() {
    static Inputs in;
    return in;
}

void fileVersionText(benchmark::State& state, bool large) {
    const QString path = large ? inputs().large : inputs().small;
    const QString local = inputs().drive.filePath(large ? QStringLiteral("qvtSistemas/large/Tessavin.exe")
                                                        : QStringLiteral("qvtSistemas/small/Tessavin.exe"));
    for (auto _ : state)
        benchmark::DoNotOptimize(atualizar::util::FileVersionText(path));
    state.counters["file_size"] = benchmark::Counter(static_cast<double>(QFileInfo(local).size()),
                                                     benchmark::Counter::kDefaults, benchmark::Counter::OneK::kIs1024);
}

} // namespace

BENCHMARK_CAPTURE(fileVersionText, small_4KB, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fileVersionText, large_300MB, true)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
