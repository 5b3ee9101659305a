#include "update/Patch.h"

#include "core/Error.h"
#include "update/Sha256.h"

#include <QFile>
#include <QSaveFile>

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace atualizar::update {

namespace {

constexpr qint64 kPiece = 1024 * 1024;
constexpr int kSmallestWindowLog = 10;     // the format's smallest window
constexpr qint64 kLargestFrameHeader = 18; // the format's
constexpr int kBinaryTreeLevel = 13;       // the first level whose search is a binary tree

struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDCtx {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The largest window whose size is at most `bytes`, as a power of two.
int windowLogWithin(qint64 bytes) {
    return static_cast<int>(std::bit_width(static_cast<quint64>(bytes))) - 1;
}

QString mib(quint64 bytes) {
    return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

// A library error as a reason a user can read; the library's own name of it in brackets.
QString applyFailure(size_t code, qint64 memoryLimit) {
    const QString name = QString::fromLatin1(ZSTD_getErrorName(code));
    switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_memory_allocation:
        return QStringLiteral("não há memória para aplicar a atualização parcial (%1)").arg(name);
    case ZSTD_error_frameParameter_windowTooLarge:
        return QStringLiteral("a atualização parcial pede mais memória que o limite de %1 MiB (%2)")
            .arg(mib(static_cast<quint64>(memoryLimit)), name);
    case ZSTD_error_dictionary_wrong:
        return QStringLiteral("a atualização parcial foi feita de outro atualizador (%1)").arg(name);
    default:
        return QStringLiteral("a atualização parcial está danificada (%1)").arg(name);
    }
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(path, file.errorString()));
    return bytes;
}

void check(size_t result, const QString& what) {
    if (ZSTD_isError(result))
        throw Error(QStringLiteral("%1: %2").arg(what, QString::fromLatin1(ZSTD_getErrorName(result))));
}

// A version file is read on each mirror's own thread. Plain code rather than
// QRegularExpression: a match leaves a per-thread JIT stack behind, and releasing it as the
// thread ends crashed the Windows program (a page fault in MinGW's thread-local cleanup).
bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c) {
    const auto lower = static_cast<char16_t>(c.unicode() | 0x20);
    return isAsciiDigit(c) || (lower >= u'a' && lower <= u'f');
}

bool isAsciiSpace(QChar c) {
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

bool allHex(QStringView text) {
    return std::all_of(text.begin(), text.end(), isHexDigit);
}

// "delta.<16 hex digits>" in any case: the base key, lower case.
std::optional<QString> patchKeyBase(const QString& name) {
    const QLatin1String prefix("delta.");
    if (name.size() != prefix.size() + 16 || !name.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QStringView base = QStringView(name).mid(prefix.size());
    if (!allHex(base))
        return std::nullopt;
    return base.toString().toLower();
}

// "<size> <sha256>": 1 to 18 decimal digits, a positive size, blanks, 64 hex digits.
std::optional<PatchOffer> patchOffer(const QString& value) {
    qsizetype digits = 0;
    while (digits < value.size() && isAsciiDigit(value[digits]))
        ++digits;
    qsizetype hexFrom = digits;
    while (hexFrom < value.size() && isAsciiSpace(value[hexFrom]))
        ++hexFrom;
    const QStringView sha = QStringView(value).mid(hexFrom);
    if (digits < 1 || digits > 18 || hexFrom == digits || sha.size() != 64 || !allHex(sha))
        return std::nullopt;
    const qint64 size = QStringView(value).left(digits).toLongLong();
    if (size <= 0)
        return std::nullopt;
    return PatchOffer{.size = size, .sha256 = sha.toString().toLower()};
}

} // namespace

QString patchBaseKey(const QString& sha256Hex) {
    return sha256Hex.trimmed().toLower().left(16);
}

QString patchPath(const QString& updaterPath, const QString& baseKey) {
    return QStringLiteral("%1.de-%2.zst").arg(updaterPath, baseKey);
}

std::optional<PatchOffer> readCompressedOffer(const config::IniFile& versionFile) {
    return patchOffer(
        versionFile.readString(QStringLiteral("sistema"), QStringLiteral("comprimido"), QString()).trimmed());
}

QString compressedPath(const QString& updaterPath) {
    return updaterPath + QLatin1String(".zst");
}

std::map<QString, PatchOffer> readPatchOffers(const config::IniFile& versionFile) {
    const QString section = QStringLiteral("sistema");
    std::map<QString, PatchOffer> offers;
    for (const QString& name : versionFile.keys(section)) {
        const std::optional<QString> base = patchKeyBase(name);
        if (!base)
            continue;
        const std::optional<PatchOffer> offer = patchOffer(versionFile.readString(section, name, QString()).trimmed());
        if (offer)
            offers.try_emplace(*base, *offer);
    }
    return offers;
}

PatchMade makePatch(const QString& base, const QString& target, const QString& patchFile, int level) {
    const QByteArray old = base.isEmpty() ? QByteArray() : readWhole(base);
    const QByteArray now = readWhole(target);
    // A window just above the larger file: the new bytes reach back over all of the old ones
    // for what they share, and a site needs no more memory than that to apply it.
    const qint64 larger = std::max<qint64>({old.size(), now.size(), 1});
    const int windowLog = std::max(windowLogWithin(larger) + 1, kSmallestWindowLog);
    if (windowLog > windowLogWithin(kPatchMemoryLimit))
        throw Error(QStringLiteral("os arquivos são grandes demais para uma atualização parcial: ela pediria %1 MiB "
                                   "de memória a cada instalação, acima do limite de %2 MiB")
                        .arg(mib(quint64{1} << windowLog), mib(kPatchMemoryLimit)));
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
    if (!cctx)
        throw Error(QStringLiteral("Não há memória para fazer a atualização parcial."));
    const QString what = QStringLiteral("Não foi possível fazer a atualização parcial");
    check(
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, std::clamp(level, kPatchLevelMin, kPatchLevelMax)),
        what);
    check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1), what);
    check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, windowLog), what);
    // The levels of the binary-tree searches (13 and above) look back no further than their
    // tables reach: at level 19's own sizes, 64 MiB with 2 % rewritten came out at 3.9 % of
    // the file instead of 2.0 %. Raised to the window (never below level 19's 2^24 and 2^22),
    // within 1.25 GiB of tables on the publisher's machine; applying needs none of it.
    if (level >= kBinaryTreeLevel) {
        check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_chainLog, std::clamp(windowLog, 24, 28)), what);
        check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_hashLog, std::clamp(windowLog - 1, 22, 26)), what);
    }
    check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1), what);
    // One thread: the library's workers cut the input into jobs that each match less of the
    // old file, and large patches came out 4-6 % larger.
    check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, 0), what);
    if (!old.isEmpty())
        check(ZSTD_CCtx_refPrefix(cctx.get(), old.constData(), static_cast<size_t>(old.size())), what);
    std::vector<char> patch(ZSTD_compressBound(static_cast<size_t>(now.size())));
    const size_t size =
        ZSTD_compress2(cctx.get(), patch.data(), patch.size(), now.constData(), static_cast<size_t>(now.size()));
    check(size, what);
    Sha256 digest;
    digest.add(patch.data(), static_cast<qint64>(size));
    QSaveFile out(patchFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(patch.data(), static_cast<qint64>(size)) != qint64(size) ||
        !out.commit())
        throw IoError(QStringLiteral("Não foi possível gravar \"%1\": %2").arg(patchFile, out.errorString()));
    return PatchMade{.size = static_cast<qint64>(size), .sha256 = digest.hex()};
}

std::optional<double> quickCompressedShare(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    std::vector<char> out(ZSTD_compressBound(static_cast<size_t>(bytes.size())));
    const size_t made = ZSTD_compress(out.data(), out.size(), bytes.constData(), static_cast<size_t>(bytes.size()), 1);
    if (ZSTD_isError(made))
        return std::nullopt;
    return static_cast<double>(made) / static_cast<double>(bytes.size());
}

qint64 applyPatch(const QString& base, const QString& patchFile, QIODevice& out, qint64 expectedSize,
                  qint64 largestSize, const std::function<bool()>& keepGoing, qint64 memoryLimit) {
    QFile patch(patchFile);
    if (!patch.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("não foi possível ler a atualização parcial \"%1\": %2")
                          .arg(patchFile, patch.errorString()));
    // The frame's header: a zstd frame, and the size it will give where it says one. The
    // memory it asks for (its window) is refused by the decoder itself before any is taken.
    char head[kLargestFrameHeader];
    const qint64 headSize = patch.peek(head, sizeof head);
    const unsigned long long contentSize =
        ZSTD_getFrameContentSize(head, static_cast<size_t>(std::max<qint64>(headSize, 0)));
    if (contentSize == ZSTD_CONTENTSIZE_ERROR)
        throw Error(QStringLiteral("o arquivo recebido não é uma atualização parcial"));
    if (contentSize != ZSTD_CONTENTSIZE_UNKNOWN && expectedSize >= 0 &&
        contentSize != static_cast<unsigned long long>(expectedSize))
        throw Error(QStringLiteral("a atualização parcial daria %1 bytes, e o atualizador publicado tem %2")
                        .arg(contentSize)
                        .arg(expectedSize));

    QFile old(base); // none for a compressed whole: no prefix, the same decoder and bounds
    if (!base.isEmpty() && !old.open(QIODevice::ReadOnly))
        throw IoError(
            QStringLiteral("não foi possível ler o atualizador atual \"%1\": %2").arg(base, old.errorString()));
    if (old.size() > memoryLimit)
        throw Error(
            QStringLiteral("o atualizador atual tem mais de %1 MiB").arg(mib(static_cast<quint64>(memoryLimit))));
    // A copy, not a mapping: a mapped file cut short by another program ends the process
    // (SIGBUS) at the first page past its new end.
    QByteArray prefix;
    try {
        if (!base.isEmpty())
            prefix = old.readAll();
    } catch (const std::bad_alloc&) {
        throw Error(QStringLiteral("não há memória para aplicar a atualização parcial"));
    }
    if (old.error() != QFileDevice::NoError || prefix.size() != old.size())
        throw IoError(
            QStringLiteral("não foi possível ler o atualizador atual \"%1\": %2").arg(base, old.errorString()));
    old.close(); // nothing of it is held while the patch is applied

    const std::unique_ptr<ZSTD_DCtx, FreeDCtx> dctx(ZSTD_createDCtx());
    if (!dctx)
        throw Error(QStringLiteral("não há memória para aplicar a atualização parcial"));
    size_t result = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, windowLogWithin(memoryLimit));
    if (!ZSTD_isError(result))
        result = ZSTD_DCtx_refPrefix(dctx.get(), prefix.constData(), static_cast<size_t>(prefix.size()));
    if (ZSTD_isError(result))
        throw Error(applyFailure(result, memoryLimit));

    std::vector<char> input;
    std::vector<char> output;
    try {
        input.resize(kPiece);
        output.resize(kPiece);
    } catch (const std::bad_alloc&) {
        throw Error(QStringLiteral("não há memória para aplicar a atualização parcial"));
    }
    qint64 written = 0;
    size_t pending = 1; // what the frame still expects; 0 once it ended
    // One call of the decoder: what it gives goes to `out`, never past the published size (or
    // the largest taken). Returns the bytes it gave.
    const auto decode = [&](ZSTD_inBuffer& in) {
        if (keepGoing && !keepGoing())
            throw Error(QStringLiteral("a aplicação da atualização parcial foi interrompida"));
        ZSTD_outBuffer piece{output.data(), output.size(), 0};
        pending = ZSTD_decompressStream(dctx.get(), &piece, &in);
        if (ZSTD_isError(pending))
            throw Error(applyFailure(pending, memoryLimit));
        const qint64 given = static_cast<qint64>(piece.pos);
        written += given;
        if (expectedSize >= 0 && written > expectedSize)
            throw Error(QStringLiteral("a atualização parcial dá mais bytes que os %1 do atualizador publicado")
                            .arg(expectedSize));
        if (expectedSize < 0 && largestSize >= 0 && written > largestSize)
            throw Error(QStringLiteral("a atualização parcial dá mais que o limite de %1 MiB (tamanho_maximo)")
                            .arg(mib(static_cast<quint64>(largestSize))));
        if (given > 0 && out.write(output.data(), given) != given)
            throw IoError(QStringLiteral("não foi possível gravar o atualizador: %1").arg(out.errorString()));
        return given;
    };
    for (;;) {
        const qint64 got = patch.read(input.data(), kPiece);
        if (got < 0)
            throw IoError(QStringLiteral("não foi possível ler a atualização parcial \"%1\": %2")
                              .arg(patchFile, patch.errorString()));
        if (got == 0)
            break;
        if (pending == 0)
            throw Error(QStringLiteral("a atualização parcial tem dados depois do fim"));
        ZSTD_inBuffer in{input.data(), static_cast<size_t>(got), 0};
        while (in.pos < in.size && pending != 0)
            decode(in);
        if (in.pos < in.size)
            throw Error(QStringLiteral("a atualização parcial tem dados depois do fim"));
    }
    // The frame may hold bytes still to be written after the input ended.
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (pending != 0 && decode(none) > 0) {
    }
    if (pending != 0)
        throw Error(QStringLiteral("a atualização parcial está incompleta"));
    return written;
}

} // namespace atualizar::update
