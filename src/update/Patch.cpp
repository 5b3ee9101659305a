#include "update/Patch.h"

#include "core/Error.h"
#include "update/Difference.h"
#include "update/Sha256.h"

#include <QFile>
#include <QSaveFile>

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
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
constexpr int kStreamWindow = 22;          // of a difference patch's control and difference frames

// Let unique_ptr free the zstd contexts when a step after their creation throws.
struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDCtx {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The largest window whose size is at most `bytes`, as a power of two.
int windowLogWithin(qint64 bytes) {
    // 128 MiB gives 27 and 100 MiB gives 26, since 2^27 would be too large. `bytes` must be at
    // least 1: zero would give -1.
    return static_cast<int>(std::bit_width(static_cast<quint64>(bytes))) - 1;
}

QString mib(quint64 bytes) {
    // Rounds up, so a size one byte above 128 MiB is shown as 129 and does not look equal to the
    // limit.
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
    // readAll cannot report a failure in its result, so a read that broke off halfway is only
    // noticed here.
    if (file.error() != QFileDevice::NoError)
        throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(path, file.errorString()));
    return bytes;
}

// zstd returns sizes and errors in the same size_t; this must see a result before it is used as a
// size.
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

// The window that reaches over `bytes` bytes: just above them.
int windowFor(qint64 bytes) {
    return std::max(windowLogWithin(std::max<qint64>(bytes, 1)) + 1, kSmallestWindowLog);
}

// `bytes` as one zstd frame at `level` with a window of 2^`windowLog`, on one thread, with the
// frame's size and checksum; with `prefix`, compressed with it as the prefix ("patch from").
QByteArray compressedFrame(const QByteArray& bytes, const QByteArray* prefix, int level, int windowLog) {
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
    if (!cctx)
        throw Error(QStringLiteral("Não há memória para fazer a atualização parcial."));
    const QString what = QStringLiteral("Não foi possível fazer a atualização parcial");
    check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level), what);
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
    if (prefix && !prefix->isEmpty())
        check(ZSTD_CCtx_refPrefix(cctx.get(), prefix->constData(), static_cast<size_t>(prefix->size())), what);
    QByteArray frame(static_cast<qsizetype>(ZSTD_compressBound(static_cast<size_t>(bytes.size()))), Qt::Uninitialized);
    const size_t size = ZSTD_compress2(cctx.get(), frame.data(), static_cast<size_t>(frame.size()), bytes.constData(),
                                       static_cast<size_t>(bytes.size()));
    check(size, what);
    frame.truncate(static_cast<qsizetype>(size));
    return frame;
}

// The difference form's header, all numbers little-endian: magic, format version, the size of
// the result, the size and fingerprint of the old file, the lengths of the three frames.
constexpr char kDifferenceMagic[4] = {'A', 'T', 'D', 'F'};
constexpr unsigned char kDifferenceVersion = 1;
constexpr qint64 kDifferenceHeader = 4 + 1 + 6 * 8;

void appendWord(QByteArray& to, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        to.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t wordAt(const char* from) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(from[i]);
    return value;
}

QByteArray differencePatch(const QByteArray& old, const QByteArray& now, int level) {
    DifferenceStreams streams;
    try {
        streams = differenceOf(old, now);
    } catch (const std::bad_alloc&) {
        throw Error(QStringLiteral("Não há memória para fazer a atualização parcial."));
    }
    // The decoder of a frame holds as much of its content as its window: the control and
    // difference streams gain next to nothing from a window beyond a few MiB, and a site's
    // memory stays near what a plain patch takes.
    const QByteArray control =
        compressedFrame(streams.control, nullptr, level, std::min(windowFor(streams.control.size()), kStreamWindow));
    const QByteArray diff =
        compressedFrame(streams.diff, nullptr, level, std::min(windowFor(streams.diff.size()), kStreamWindow));
    // What matches nothing at its place may still be somewhere in the old file: the extra
    // bytes are compressed with it as their prefix, when the window for both is allowed.
    const int reach = windowFor(old.size() + streams.extra.size());
    const QByteArray extra = reach <= windowLogWithin(kPatchMemoryLimit)
                                 ? compressedFrame(streams.extra, &old, level, reach)
                                 : compressedFrame(streams.extra, nullptr, level, windowFor(streams.extra.size()));
    QByteArray patch(kDifferenceMagic, sizeof kDifferenceMagic);
    patch.append(static_cast<char>(kDifferenceVersion));
    appendWord(patch, static_cast<std::uint64_t>(now.size()));
    appendWord(patch, static_cast<std::uint64_t>(old.size()));
    appendWord(patch, fingerprint(old.constData(), old.size()));
    appendWord(patch, static_cast<std::uint64_t>(control.size()));
    appendWord(patch, static_cast<std::uint64_t>(diff.size()));
    appendWord(patch, static_cast<std::uint64_t>(extra.size()));
    patch += control;
    patch += diff;
    patch += extra;
    return patch;
}

// The whole base, read into memory before anything is applied; none for an empty `base` (a
// compressed whole: no prefix, the same decoder and bounds).
QByteArray readBase(const QString& base, qint64 memoryLimit) {
    QFile old(base);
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
    return prefix; // nothing of the file is held while the patch is applied
}

const QString kDamaged = QStringLiteral("a atualização parcial está danificada (%1)");

// One of a difference patch's frames, `length` bytes at `offset` of the patch, decoded piece by
// piece through a handle of its own; with `prefix`, decoded with it as the prefix. Throws Error
// with the reason: the frame damaged or cut short, a stop (keepGoing asked before each piece).
class FrameReader final {
public:
    FrameReader(const QString& path, qint64 offset, qint64 length, const QByteArray* prefix, qint64 memoryLimit,
                const std::function<bool()>& keepGoing)
        : m_file(path), m_left(length), m_memoryLimit(memoryLimit), m_keepGoing(keepGoing), m_dctx(ZSTD_createDCtx()) {
        if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(offset))
            throw IoError(QStringLiteral("não foi possível ler a atualização parcial \"%1\": %2")
                              .arg(path, m_file.errorString()));
        try {
            m_input.resize(kFramePiece);
            m_output.resize(kFramePiece);
        } catch (const std::bad_alloc&) {
            throw Error(QStringLiteral("não há memória para aplicar a atualização parcial"));
        }
        if (!m_dctx)
            throw Error(QStringLiteral("não há memória para aplicar a atualização parcial"));
        size_t result = ZSTD_DCtx_setParameter(m_dctx.get(), ZSTD_d_windowLogMax, windowLogWithin(memoryLimit));
        if (!ZSTD_isError(result) && prefix)
            result = ZSTD_DCtx_refPrefix(m_dctx.get(), prefix->constData(), static_cast<size_t>(prefix->size()));
        if (ZSTD_isError(result))
            throw Error(applyFailure(result, memoryLimit));
    }

    // Exactly `size` bytes of the frame's content into `to`.
    void take(char* to, qint64 size, const char* what) {
        while (size > 0) {
            if (m_at == m_held && !decodePiece())
                throw Error(
                    kDamaged.arg(QStringLiteral("%1 acaba antes do fim do controle").arg(QString::fromUtf8(what))));
            const qint64 n = std::min(size, m_held - m_at);
            std::memcpy(to, m_output.data() + m_at, static_cast<size_t>(n));
            m_at += n;
            to += n;
            size -= n;
        }
    }

    // Decodes the first piece, if any.
    void start() {
        if (m_at == m_held)
            decodePiece();
    }

    // The next byte of the content, or -1 where it ends.
    int next() {
        if (m_at == m_held && !decodePiece())
            return -1;
        return static_cast<unsigned char>(m_output[static_cast<size_t>(m_at++)]);
    }

    // The content ends here, with its frame, and the frame with its bytes in the patch.
    void finish(const QString& leftOver) {
        if (m_at < m_held || decodePiece() || m_in.pos < m_in.size || m_left > 0)
            throw Error(kDamaged.arg(leftOver));
    }

private:
    static constexpr qint64 kFramePiece = 256 * 1024;

    // A further piece of content into m_output; false once the frame ended.
    bool decodePiece() {
        m_at = m_held = 0;
        while (!m_ended) {
            if (m_keepGoing && !m_keepGoing())
                throw Error(QStringLiteral("a aplicação da atualização parcial foi interrompida"));
            if (m_in.pos == m_in.size && m_left > 0) {
                const qint64 got = m_file.read(m_input.data(), std::min(m_left, kFramePiece));
                if (got <= 0)
                    throw IoError(QStringLiteral("não foi possível ler a atualização parcial \"%1\": %2")
                                      .arg(m_file.fileName(), m_file.errorString()));
                m_left -= got;
                m_in = ZSTD_inBuffer{m_input.data(), static_cast<size_t>(got), 0};
            }
            const bool noInput = m_in.pos == m_in.size;
            ZSTD_outBuffer piece{m_output.data(), m_output.size(), 0};
            const size_t pending = ZSTD_decompressStream(m_dctx.get(), &piece, &m_in);
            if (ZSTD_isError(pending))
                throw Error(applyFailure(pending, m_memoryLimit));
            m_ended = pending == 0;
            m_held = static_cast<qint64>(piece.pos);
            if (m_held > 0)
                return true;
            if (!m_ended && noInput && m_left == 0)
                throw Error(QStringLiteral("a atualização parcial está incompleta"));
        }
        return false;
    }

    QFile m_file;
    qint64 m_left; // bytes of the frame not read yet
    qint64 m_memoryLimit;
    const std::function<bool()>& m_keepGoing;
    std::unique_ptr<ZSTD_DCtx, FreeDCtx> m_dctx;
    std::vector<char> m_input;
    std::vector<char> m_output;
    ZSTD_inBuffer m_in{nullptr, 0, 0};
    qint64 m_at = 0;   // the next byte of m_output to give
    qint64 m_held = 0; // bytes of m_output
    bool m_ended = false;
};

// A number of the control stream: little-endian base 128, at most 10 bytes.
std::uint64_t controlWord(FrameReader& control) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const int byte = control.next();
        if (byte < 0)
            throw Error(kDamaged.arg(QStringLiteral("o controle acaba antes do resultado")));
        if (shift == 63 && byte > 1)
            break;
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    throw Error(kDamaged.arg(QStringLiteral("um número do controle é ilegível")));
}

// A length: below 2^63.
qint64 controlLength(FrameReader& control) {
    const std::uint64_t value = controlWord(control);
    if (value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
        throw Error(kDamaged.arg(QStringLiteral("um comprimento do controle é grande demais")));
    return static_cast<qint64>(value);
}

// A move, either way: zigzag (0, -1, 1, -2, ... as 0, 1, 2, 3, ...).
qint64 controlSeek(FrameReader& control) {
    const std::uint64_t value = controlWord(control);
    return static_cast<qint64>((value >> 1) ^ (0 - (value & 1)));
}

struct FrameSpan {
    qint64 offset = 0;
    qint64 length = 0;
    qint64 contentSize = 0;
};

// The frame of `span` in the patch: a zstd frame that says its size.
void readFrameHead(QFile& patch, FrameSpan& span) {
    char head[kLargestFrameHeader];
    if (!patch.seek(span.offset))
        throw IoError(QStringLiteral("não foi possível ler a atualização parcial \"%1\": %2")
                          .arg(patch.fileName(), patch.errorString()));
    const qint64 got = patch.read(head, std::min<qint64>(sizeof head, span.length));
    const unsigned long long contentSize =
        ZSTD_getFrameContentSize(head, static_cast<size_t>(std::max<qint64>(got, 0)));
    if (contentSize == ZSTD_CONTENTSIZE_ERROR || contentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
        contentSize > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()))
        throw Error(kDamaged.arg(QStringLiteral("um dos seus quadros é ilegível")));
    span.contentSize = static_cast<qint64>(contentSize);
}

// Applies a difference patch (see Patch.h): its header and the heads of its frames checked
// before the base is read, the base checked before anything is written, then every record
// checked against both files as it is applied.
qint64 applyDifference(const QString& base, QFile& patch, QIODevice& out, qint64 expectedSize, qint64 largestSize,
                       const std::function<bool()>& keepGoing, qint64 memoryLimit) {
    char header[kDifferenceHeader];
    if (patch.read(header, kDifferenceHeader) != kDifferenceHeader)
        throw Error(QStringLiteral("a atualização parcial está incompleta"));
    const auto version = static_cast<unsigned char>(header[4]);
    if (version != kDifferenceVersion)
        throw Error(QStringLiteral("a atualização parcial é de uma forma que este programa não conhece (versão %1)")
                        .arg(version));
    const std::uint64_t newSize = wordAt(header + 5);
    const std::uint64_t oldSize = wordAt(header + 13);
    const std::uint64_t oldFingerprint = wordAt(header + 21);
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    if (expectedSize >= 0 && newSize != static_cast<std::uint64_t>(expectedSize))
        throw Error(QStringLiteral("a atualização parcial daria %1 bytes, e o atualizador publicado tem %2")
                        .arg(newSize)
                        .arg(expectedSize));
    if (expectedSize < 0 && largestSize >= 0 && newSize > static_cast<std::uint64_t>(largestSize))
        throw Error(QStringLiteral("a atualização parcial dá mais que o limite de %1 MiB (tamanho_maximo)")
                        .arg(mib(static_cast<quint64>(largestSize))));
    if (newSize > largest || oldSize > largest)
        throw Error(kDamaged.arg(QStringLiteral("tamanhos fora dos limites")));
    // The three frames one after another, filling the rest of the patch exactly.
    FrameSpan spans[3];
    qint64 end = kDifferenceHeader;
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t length = wordAt(header + 29 + 8 * i);
        if (length > static_cast<std::uint64_t>(patch.size()))
            throw Error(QStringLiteral("a atualização parcial está incompleta"));
        spans[i] = FrameSpan{.offset = end, .length = static_cast<qint64>(length)};
        end += static_cast<qint64>(length);
    }
    if (end > patch.size())
        throw Error(QStringLiteral("a atualização parcial está incompleta"));
    if (end < patch.size())
        throw Error(QStringLiteral("a atualização parcial tem dados depois do fim"));
    // A decoder holds at most its frame's content (less when its window is smaller).
    qint64 memory = 0;
    for (FrameSpan& span : spans) {
        readFrameHead(patch, span);
        memory += span.contentSize;
    }
    FrameSpan& controlSpan = spans[0];
    FrameSpan& diffSpan = spans[1];
    FrameSpan& extraSpan = spans[2];
    // At most one record per byte of the result, each at most three numbers of 10 bytes.
    if (diffSpan.contentSize > static_cast<qint64>(newSize) || extraSpan.contentSize > static_cast<qint64>(newSize) ||
        controlSpan.contentSize / 30 > static_cast<qint64>(newSize))
        throw Error(kDamaged.arg(QStringLiteral("quadros maiores que o resultado")));
    if (memory > memoryLimit)
        throw Error(QStringLiteral("a atualização parcial pede mais memória que o limite de %1 MiB")
                        .arg(mib(static_cast<quint64>(memoryLimit))));
    patch.close();

    const QByteArray old = readBase(base, memoryLimit);
    if (static_cast<std::uint64_t>(old.size()) != oldSize || fingerprint(old.constData(), old.size()) != oldFingerprint)
        throw Error(QStringLiteral("a atualização parcial foi feita de outro atualizador"));
    const QString path = patch.fileName();
    FrameReader control(path, controlSpan.offset, controlSpan.length, nullptr, memoryLimit, keepGoing);
    FrameReader diff(path, diffSpan.offset, diffSpan.length, nullptr, memoryLimit, keepGoing);
    FrameReader extra(path, extraSpan.offset, extraSpan.length, &old, memoryLimit, keepGoing);
    // Each decoder reads its frame's header and refuses a window above the limit before
    // anything is written.
    control.start();
    diff.start();
    extra.start();

    std::vector<char> output;
    try {
        output.resize(kPiece);
    } catch (const std::bad_alloc&) {
        throw Error(QStringLiteral("não há memória para aplicar a atualização parcial"));
    }
    const auto total = static_cast<qint64>(newSize);
    qint64 held = 0;
    qint64 written = 0;
    // Writes what the buffer holds but its last kKept bytes (all of it at the end), which move to
    // its beginning: a reference cut by the end of a piece is settled with the next one, in place.
    constexpr qint64 kKept = 8;
    const auto flush = [&](bool last) {
        if (keepGoing && !keepGoing())
            throw Error(QStringLiteral("a aplicação da atualização parcial foi interrompida"));
        const qint64 kept = last ? 0 : std::min(held, kKept);
        const qint64 given = held - kept;
        if (given > 0 && out.write(output.data(), given) != given)
            throw IoError(QStringLiteral("não foi possível gravar o atualizador: %1").arg(out.errorString()));
        std::memmove(output.data(), output.data() + given, static_cast<size_t>(kept));
        written += given;
        held = kept;
    };
    // The records, each checked against both files, all read before anything is written (the
    // references they move are found from all of them).
    std::vector<DifferenceRecord> records;
    qint64 at = 0; // in the old file
    try {
        for (qint64 made = 0; made < total;) {
            const qint64 seek = controlSeek(control);
            const qint64 copy = controlLength(control);
            const qint64 insert = controlLength(control);
            if (seek < -at || seek > old.size() - at)
                throw Error(kDamaged.arg(QStringLiteral("um deslocamento sai do atualizador atual")));
            at += seek;
            if (copy > old.size() - at)
                throw Error(kDamaged.arg(QStringLiteral("um trecho passa do fim do atualizador atual")));
            if (copy > total - made || insert > total - made - copy)
                throw Error(kDamaged.arg(QStringLiteral("um trecho passa do tamanho do atualizador")));
            if (copy + insert == 0)
                throw Error(kDamaged.arg(QStringLiteral("um registro do controle não dá nada")));
            // The records and the regions made of them, within the memory allowed.
            if (static_cast<qint64>((records.size() + 1) * 2 * sizeof(DifferenceRecord)) > memoryLimit)
                throw Error(QStringLiteral("a atualização parcial pede mais memória que o limite de %1 MiB")
                                .arg(mib(static_cast<quint64>(memoryLimit))));
            records.push_back(DifferenceRecord{.seek = seek, .copy = copy, .insert = insert});
            at += copy;
            made += copy + insert;
        }
    } catch (const std::bad_alloc&) {
        throw Error(QStringLiteral("não há memória para aplicar a atualização parcial"));
    }
    control.finish(QStringLiteral("o controle continua depois do fim do resultado"));

    MovedReferences references(old, records);
    at = 0;
    for (const DifferenceRecord& record : records) {
        at += record.seek;
        references.beginCopy(at, record.copy, written + held);
        for (qint64 left = record.copy; left > 0;) {
            const qint64 n = std::min(left, kPiece - held);
            auto* to = reinterpret_cast<unsigned char*>(output.data() + held);
            diff.take(output.data() + held, n, "a diferença");
            // The byte-wise addition to the old bytes, their references moved: the one pass
            // the difference form adds to a plain patch.
            references.give(to, n);
            held += n;
            at += n;
            left -= n;
            if (held == kPiece)
                flush(false);
        }
        for (qint64 left = record.insert; left > 0;) {
            const qint64 n = std::min(left, kPiece - held);
            extra.take(output.data() + held, n, "o acréscimo");
            held += n;
            left -= n;
            if (held == kPiece)
                flush(false);
        }
    }
    flush(true);
    diff.finish(QStringLiteral("a diferença tem bytes que o controle não usa"));
    extra.finish(QStringLiteral("o acréscimo tem bytes que o controle não usa"));
    return written;
}

} // namespace

QString patchBaseKey(const QString& sha256Hex) {
    // Lower case and without blanks, to match the keys readPatchOffers stores. Trimming comes
    // before the cut, or leading blanks would take the place of digits.
    return sha256Hex.trimmed().toLower().left(16);
}

QString patchPath(const QString& updaterPath, const QString& baseKey) {
    // "X.exe" and the key 0123456789abcdef give "X.exe.de-0123456789abcdef.zst".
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

PatchMade makePatch(const QString& base, const QString& target, const QString& patchFile, int level, PatchForm form) {
    const QByteArray old = base.isEmpty() ? QByteArray() : readWhole(base);
    const QByteArray now = readWhole(target);
    level = std::clamp(level, kPatchLevelMin, kPatchLevelMax);
    // A window just above the larger file: the new bytes reach back over all of the old ones
    // for what they share, and a site needs no more memory than that to apply it.
    const qint64 larger = std::max<qint64>({old.size(), now.size(), 1});
    if (windowFor(larger) > windowLogWithin(kPatchMemoryLimit))
        throw Error(QStringLiteral("os arquivos são grandes demais para uma atualização parcial: ela pediria %1 MiB "
                                   "de memória a cada instalação, acima do limite de %2 MiB")
                        .arg(mib(quint64{1} << windowFor(larger)), mib(kPatchMemoryLimit)));
    if (old.isEmpty() && form == PatchForm::Difference)
        throw Error(QStringLiteral("Não foi possível fazer a atualização parcial: a forma de diferenças pede um "
                                   "atualizador anterior"));
    QByteArray patch;
    if (form != PatchForm::Difference)
        patch = compressedFrame(now, old.isEmpty() ? nullptr : &old, level, windowFor(larger));
    if (form == PatchForm::Difference || (form == PatchForm::Smaller && !old.isEmpty())) {
        QByteArray difference = differencePatch(old, now, level);
        if (patch.isEmpty() || difference.size() < patch.size())
            patch = std::move(difference);
    }
    Sha256 digest;
    digest.add(patch.constData(), patch.size());
    QSaveFile out(patchFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(patch) != patch.size() || !out.commit())
        throw IoError(QStringLiteral("Não foi possível gravar \"%1\": %2").arg(patchFile, out.errorString()));
    return PatchMade{.size = patch.size(), .sha256 = digest.hex()};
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
    if (headSize >= qint64{sizeof kDifferenceMagic} &&
        std::memcmp(head, kDifferenceMagic, sizeof kDifferenceMagic) == 0)
        return applyDifference(base, patch, out, expectedSize, largestSize, keepGoing, memoryLimit);
    const unsigned long long contentSize =
        ZSTD_getFrameContentSize(head, static_cast<size_t>(std::max<qint64>(headSize, 0)));
    if (contentSize == ZSTD_CONTENTSIZE_ERROR)
        throw Error(QStringLiteral("o arquivo recebido não é uma atualização parcial"));
    if (contentSize != ZSTD_CONTENTSIZE_UNKNOWN && expectedSize >= 0 &&
        contentSize != static_cast<unsigned long long>(expectedSize))
        throw Error(QStringLiteral("a atualização parcial daria %1 bytes, e o atualizador publicado tem %2")
                        .arg(contentSize)
                        .arg(expectedSize));

    const QByteArray prefix = readBase(base, memoryLimit);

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
