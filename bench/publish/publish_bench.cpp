// What a site fetches and waits for when a release is published with atualizar-cli publicar,
// on real release pairs that scripts/bench.sh builds (this program at two commits, stripped;
// an NSIS installer of each, uncompressed and LZMA):
//
//   publish_bench NAME EARLIER NOW GOALS [NAME EARLIER NOW GOALS]...
//
// For each pair: the patch publicar makes by default (level 19, one thread: the smaller of the
// plain and difference forms) and at level 9 (the level patches were made at before), the plain
// form alone at level 19 (the patch as it was before the difference form), and the compressed
// whole of --comprimir; each one's bytes
// (what the update fetches) and share of the file, the time publicar took to make it, and the
// time and peak memory of applying it, in a child process of its own (what a site waits for
// between the last byte and the checks). GOALS is "-" or a comma list of patch=SHARE (the
// default patch at most that share of the file), whole=SHARE (the compressed whole at most
// that), warn (publicar says the updater is already compressed) and apply (applying the
// default patch no slower than the plain form, within 10 % or 20 ms). Exits 1 when a goal is
// not met.
//
//   publish_bench --apply BASE FRAME SIZE    (BASE "-" for none): the child; prints seconds
//                                             and peak resident KiB
//   publish_bench --plain EARLIER NOW PATCH  the child that makes the plain form

#include "core/Error.h"
#include "update/Patch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int applyChild(const QString& base, const QString& frame, qint64 size, const QString& out) {
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const auto start = std::chrono::steady_clock::now();
    try {
        atualizar::update::applyPatch(base == QLatin1String("-") ? QString() : base, frame, file, size, -1, nullptr);
    } catch (const atualizar::Error& e) {
        std::fprintf(stderr, "publish_bench: %s\n", qPrintable(e.text()));
        return 1;
    }
    file.flush();
    const double seconds = secondsSince(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %ld\n", seconds, usage.ru_maxrss);
    return 0;
}

struct Made {
    qint64 bytes = -1; // -1: publicar left it out
    double makeS = 0;
    double applyS = 0;
    double peakMiB = 0;
    bool warned = false;
};

// Runs publicar on `now` with `options` into `dir`; the size the version file gives the line
// `key` (a delta. or comprimido= line), and the time publicar took.
std::optional<Made> publish(const QString& now, const QStringList& options, const QString& key, const QString& dir) {
    QDir(dir).removeRecursively();
    QProcess cli;
    const auto start = std::chrono::steady_clock::now();
    cli.start(QStringLiteral(ATUALIZAR_CLI),
              QStringList{QStringLiteral("publicar"), QStringLiteral("15.2.3.5"), now, QStringLiteral("--saida"), dir} +
                  options);
    cli.waitForFinished(-1);
    Made made{.makeS = secondsSince(start)};
    const QString said = QString::fromUtf8(cli.readAllStandardError());
    if (cli.exitCode() != 0) {
        std::fprintf(stderr, "publish_bench: publicar failed: %s\n", qPrintable(said));
        return std::nullopt;
    }
    made.warned = said.contains(QStringLiteral("já é comprimido"));
    QFile version(QDir(dir).filePath(QStringLiteral("versaoonlineerp.ini")));
    version.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^%1[^=]*=(\\d+) ").arg(key), QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(version.readAll()));
    if (m.hasMatch())
        made.bytes = m.captured(1).toLongLong();
    return made;
}

// Applies the frame publicar wrote into `dir` (the only *.zst there) in a child process.
bool apply(const QString& base, const QString& dir, qint64 size, Made& made) {
    const QStringList frames = QDir(dir).entryList({QStringLiteral("*.zst")}, QDir::Files);
    if (made.bytes < 0 || frames.size() != 1)
        return true;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--apply"), base.isEmpty() ? QStringLiteral("-") : base,
                 QDir(dir).filePath(frames.first()), QString::number(size), QDir(dir).filePath(QStringLiteral("out"))});
    child.waitForFinished(-1);
    const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char(' '));
    if (child.exitCode() != 0 || figures.size() != 2) {
        std::fprintf(stderr, "publish_bench: applying failed: %s\n", child.readAllStandardError().constData());
        return false;
    }
    made.applyS = figures[0].toDouble();
    made.peakMiB = figures[1].toDouble() / 1024.0;
    return true;
}

QString share(qint64 bytes, qint64 size) {
    return bytes < 0 ? QStringLiteral("left out") : QStringLiteral("%1 %").arg(100.0 * bytes / size, 0, 'f', 1);
}

void row(const char* what, const Made& m, qint64 size) {
    std::printf("  %-26s %11lld  %9s  %7.2f s  %7.3f s  %6.1f MiB\n", what, static_cast<long long>(m.bytes),
                qPrintable(share(m.bytes, size)), m.makeS, m.applyS, m.peakMiB);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 5 && args[0] == QLatin1String("--apply"))
        return applyChild(args[1], args[2], args[3].toLongLong(), args[4]);
    if (args.size() == 4 && args[0] == QLatin1String("--plain")) {
        try {
            atualizar::update::makePatch(args[1], args[2], args[3], atualizar::update::kPatchLevel,
                                         atualizar::update::PatchForm::Plain);
            return 0;
        } catch (const atualizar::Error& e) {
            std::fprintf(stderr, "publish_bench: %s\n", qPrintable(e.text()));
            return 1;
        }
    }
    if (args.isEmpty() || args.size() % 4 != 0) {
        std::fprintf(stderr, "uso: publish_bench NOME ANTERIOR ATUAL METAS [NOME ANTERIOR ATUAL METAS]...\n");
        return 2;
    }
    QTemporaryDir tmp;
    bool met = true;
    const auto goal = [&](const char* what, bool ok) {
        std::printf("  goal %s: %s\n", what, ok ? "met" : "not met");
        met = met && ok;
    };
    for (qsizetype i = 0; i < args.size(); i += 4) {
        const QString name = args[i], earlier = args[i + 1], now = args[i + 2];
        const QStringList goals = args[i + 3].split(QLatin1Char(','), Qt::SkipEmptyParts);
        const qint64 size = QFileInfo(now).size();
        const QString dir = tmp.filePath(QStringLiteral("out"));
        std::printf("== %s: %lld bytes (earlier %lld)\n", qPrintable(name), static_cast<long long>(size),
                    static_cast<long long>(QFileInfo(earlier).size()));
        std::printf("  %-26s %11s  %9s  %9s  %9s  %10s\n", "", "fetched", "of file", "to make", "to apply", "peak");
        std::optional<Made> patch =
            publish(now, {QStringLiteral("--delta-de"), earlier}, QStringLiteral("delta\\."), dir);
        if (!patch || !apply(earlier, dir, size, *patch))
            return 1;
        row("patch, level 19 (default)", *patch, size);
        std::optional<Made> level9 =
            publish(now, {QStringLiteral("--delta-de"), earlier, QStringLiteral("--nivel"), QStringLiteral("9")},
                    QStringLiteral("delta\\."), dir);
        if (!level9 || !apply(earlier, dir, size, *level9))
            return 1;
        row("patch, level 9", *level9, size);
        // The plain form as publicar made it before the difference form, by the same code, in a
        // child process (so that its tables do not count in the peaks of the children after it).
        Made plain;
        const QString plainDir = tmp.filePath(QStringLiteral("plain"));
        QDir(plainDir).removeRecursively();
        QDir().mkpath(plainDir);
        const auto plainStart = std::chrono::steady_clock::now();
        QProcess maker;
        maker.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--plain"), earlier, now, QDir(plainDir).filePath(QStringLiteral("plain.zst"))});
        maker.waitForFinished(-1);
        plain.makeS = secondsSince(plainStart);
        plain.bytes = QFileInfo(QDir(plainDir).filePath(QStringLiteral("plain.zst"))).size();
        if (maker.exitCode() != 0 || !apply(earlier, plainDir, size, plain)) {
            std::fprintf(stderr, "publish_bench: the plain form failed: %s\n",
                         maker.readAllStandardError().constData());
            return 1;
        }
        row("patch, plain form only", plain, size);
        std::optional<Made> whole = publish(now, {QStringLiteral("--comprimir")}, QStringLiteral("comprimido"), dir);
        if (!whole || !apply(QString(), dir, size, *whole))
            return 1;
        row("compressed whole", *whole, size);
        std::printf("  publicar warns the updater is already compressed: %s\n", patch->warned ? "yes" : "no");
        for (const QString& g : goals) {
            const QString kind = g.section(QLatin1Char('='), 0, 0);
            const double limit = g.section(QLatin1Char('='), 1).toDouble();
            if (kind == QLatin1String("patch"))
                goal(qPrintable(QStringLiteral("patch <= %1 %").arg(100 * limit)),
                     patch->bytes >= 0 && patch->bytes <= limit * size);
            else if (kind == QLatin1String("whole"))
                goal(qPrintable(QStringLiteral("compressed whole <= %1 %").arg(100 * limit)),
                     whole->bytes >= 0 && whole->bytes <= limit * size);
            else if (kind == QLatin1String("warn"))
                goal("publicar warns", patch->warned);
            else if (kind == QLatin1String("apply"))
                goal("applying no slower than the plain form",
                     patch->applyS <= std::max(plain.applyS * 1.1, plain.applyS + 0.02));
        }
    }
    return met ? 0 : 1;
}
