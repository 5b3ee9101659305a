// Patches: what the version file offers, a patch made and applied back, and what applying
// refuses before or while it writes.
#include "update/Patch.h"

#include "core/Error.h"
#include "support/PatchBomb.h"
#include "support/RowName.h"
#include "update/Difference.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>

using namespace atualizar;
using namespace atualizar::update;

namespace {

// Bytes that look like a program: words of a small vocabulary, so that they compress a
// little, as code does, and differ from any other seed.
QByteArray programLike(qint64 size, unsigned seed) {
    // The standard fixes this generator's sequence for a given seed, so the same arguments give
    // the same bytes in each run and on each system.
    std::mt19937 random(seed);
    std::vector<QByteArray> words;
    for (int i = 0; i < 512; ++i) {
        // Words are 2 to 11 bytes long; the loop below fills what is left uninitialised here.
        QByteArray word(static_cast<qsizetype>(2 + random() % 10), Qt::Uninitialized);
        for (char& c : word)
            c = static_cast<char>(random());
        words.push_back(word);
    }
    QByteArray bytes;
    while (bytes.size() < size)
        bytes += words[random() % words.size()];
    // The last word may pass the size by up to 10 bytes. The exact length matters, as the tests
    // compute patch sizes and expected texts from it.
    bytes.truncate(size);
    return bytes;
}

// Code of nothing but calls (E8 and a 4-byte displacement), one every 5 bytes over `calls`
// bytes, into the `callee` bytes that follow them. With bytes added between the two the
// displacements all change, and the 1 MiB pieces of the result cut a call in two.
QByteArray callsInto(qsizetype calls, const QByteArray& callee, const QByteArray& between = {}) {
    // The fixed seed makes two calls with equal `calls` and callee size pick the same places in
    // the callee. With 4096 bytes put between, each displacement grows by 4096 while the E8 bytes
    // stay where they are.
    std::mt19937 random(9);
    QByteArray bytes;
    // 1048576 is 5 · 209715 + 1, so the first MiB ends right after an E8 and the four bytes of its
    // displacement fall into the next piece.
    for (qsizetype at = 0; at + 5 <= calls; at += 5) {
        const auto target = calls + between.size() + static_cast<qsizetype>(random() % callee.size());
        // The displacement of an x86 call counts from the end of the instruction, which is 5 bytes
        // past its start.
        const auto displacement = static_cast<quint32>(target - (at + 5));
        bytes += '\xe8';
        // Lowest byte first, the order in which the instruction stores it.
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(displacement >> (8 * i) & 0xff);
    }
    return bytes + between + callee;
}

// `bytes` with `places` runs of `length` bytes rewritten.
QByteArray changedIn(QByteArray bytes, int places, qsizetype length, unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < places; ++i) {
        // `bytes` must be longer than `length`, or the modulus is zero or wraps. Runs may overlap,
        // so places · length is an upper bound: 10 runs of 1024 bytes change at most 10240 of
        // 524288, about 2 %. The size does not change.
        const qsizetype at = static_cast<qsizetype>(random() % static_cast<unsigned>(bytes.size() - length));
        for (qsizetype j = 0; j < length; ++j)
            bytes[at + j] = static_cast<char>(random());
    }
    return bytes;
}

// A temporary directory for one test's files. It is removed with the object, so the paths handed
// out are good for as long as the object lives.
class Files {
public:
    QString write(const QString& name, const QByteArray& bytes) const {
        // WriteOnly truncates, so writing a name again replaces the file. ApplyRefuses uses this
        // to put a spoiled patch over the good one.
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << name.toStdString();
        return f.fileName();
    }
    QByteArray read(const QString& path) const {
        QFile f(path);
        // A file that cannot be opened reads as empty, without a failure of its own.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// The patch from `base` to `target`, made by the publisher's code.
QByteArray patchOf(Files& files, const QByteArray& base, const QByteArray& target, PatchMade* made = nullptr,
                   PatchForm form = PatchForm::Smaller) {
    // The names are fixed: a call leaves base, target and patch.zst in `files`, where
    // MakeThenApply picks them up again, and a second call with the same `files` overwrites them.
    const QString patch = files.path(QStringLiteral("patch.zst"));
    const PatchMade m = makePatch(files.write(QStringLiteral("base"), base),
                                  files.write(QStringLiteral("target"), target), patch, kPatchLevel, form);
    if (made)
        *made = m;
    return files.read(patch);
}

// A zstd frame that declares a window of 1 GiB and no size: a patch no site applies.
QByteArray hugeWindowFrame() {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // 2 to the power of 30 bytes is 1 GiB, above the default memory limit, which the
    // a_gigabyte_window row expects to be reported as 512 MiB.
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 30);
    const QByteArray text(4096, 'a');
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(text.size()) + 64), Qt::Uninitialized);
    ZSTD_outBuffer o{out.data(), static_cast<size_t>(out.size()), 0};
    ZSTD_inBuffer i{text.constData(), static_cast<size_t>(text.size()), 0};
    // Handing over the whole input with ZSTD_e_end in the first call would tell zstd the total,
    // and it would write the size into the header and shrink the window to fit.
    ZSTD_compressStream2(c, &o, &i, ZSTD_e_continue); // the size stays unknown to the frame
    // The call returns 0 once the frame is finished and flushed; until then there is output left
    // to take.
    while (ZSTD_compressStream2(c, &o, &i, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(c);
    out.truncate(static_cast<qsizetype>(o.pos));
    return out;
}

// One row: a patch is made from base to target in the given form, and applied to base it must give
// target again.
struct RoundTrip {
    const char* name;
    QByteArray base, target;
    double largestShare; // the patch's size at most this share of the target's
    // Smaller leaves the choice between the two forms to makePatch; the rows named plain or
    // difference fix it.
    PatchForm form = PatchForm::Smaller;
};

// gtest calls this to print a row. Without it a failure would show raw bytes of the struct,
// pointers included. The other row types below have the same overload.
void PrintTo(const RoundTrip& row, std::ostream* os) {
    *os << row.name;
}

class MakeThenApply : public testing::TestWithParam<RoundTrip> {};

TEST_P(MakeThenApply, GivesTheNewFileByteForByte) {
    const RoundTrip& c = GetParam();
    Files files;
    PatchMade made;
    const QByteArray patch = patchOf(files, c.base, c.target, &made, c.form);
    // The size and the hash that makePatch reports must be those of the bytes it left in the file.
    EXPECT_EQ(made.size, patch.size());
    EXPECT_EQ(made.sha256, QString::fromLatin1(QCryptographicHash::hash(patch, QCryptographicHash::Sha256).toHex()));
    // The share is taken of at least 64 bytes, as even an empty target needs a patch with a
    // header. to_nothing may thus take 64 bytes and difference_to_nothing, at 2.0, 128, of which
    // the header of that form takes 53.
    EXPECT_LE(patch.size(), c.largestShare * std::max<qsizetype>(c.target.size(), 64));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Applies the files patchOf left behind. The −1 sets no separate upper bound, and nullptr
    // means that nobody is asked whether to go on.
    EXPECT_EQ(applyPatch(files.path(QStringLiteral("base")), files.path(QStringLiteral("patch.zst")), out,
                         c.target.size(), -1, nullptr),
              c.target.size());
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both arrays, half a MiB and
    // more, when they differ.
    EXPECT_TRUE(out.data() == c.target);
}

// 524288 bytes, from which the expected texts are worked out: 524292 is this file with the four
// bytes of "NOVO" inserted.
const QByteArray kRelease = programLike(512 * 1024, 1);

// An unreadable path gives an empty array and no error, so a test that relies on the builds has to
// check their sizes itself.
QByteArray fileBytes(const char* path) {
    QFile f(QString::fromUtf8(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two real builds of a small program whose code and data moved between them (ReleaseFixture.cpp).
const QByteArray kBuildEarlier = fileBytes(RELEASE_EARLIER);
const QByteArray kBuildNow = fileBytes(RELEASE_NOW);

constexpr auto kPlain = PatchForm::Plain;
constexpr auto kDifference = PatchForm::Difference;

// The shares bound how much a patch may cost. For two_percent_in_ten_places 0.05 allows 26214
// bytes for some 10 KiB of new bytes; for cut_in_the_middle 0.01 allows 4242, as nothing in the
// target is new. from_nothing has no old file to draw on and may take as much as the target
// itself.
INSTANTIATE_TEST_SUITE_P(
    Rows, MakeThenApply,
    testing::Values(
        RoundTrip{"two_percent_in_ten_places", kRelease, changedIn(kRelease, 10, 1024, 2), 0.05},
        RoundTrip{"grown_at_the_end", kRelease, kRelease + programLike(16 * 1024, 3), 0.05},
        RoundTrip{"cut_in_the_middle", kRelease, kRelease.left(100000) + kRelease.mid(200000), 0.01},
        RoundTrip{"identical", kRelease, kRelease, 0.01}, RoundTrip{"from_nothing", QByteArray(), kRelease, 1.0},
        RoundTrip{"to_nothing", kRelease, QByteArray(), 1.0},
        RoundTrip{"plain_two_percent_in_ten_places", kRelease, changedIn(kRelease, 10, 1024, 2), 0.05, kPlain},
        RoundTrip{"plain_two_builds", kBuildEarlier, kBuildNow, 0.5, kPlain},
        RoundTrip{"difference_two_builds", kBuildEarlier, kBuildNow, 0.5, kDifference},
        RoundTrip{"difference_two_builds_backwards", kBuildNow, kBuildEarlier, 0.5, kDifference},
        RoundTrip{"difference_calls_cut_by_each_mebibyte", callsInto(2 * 1024 * 1024 + 5000, kRelease.left(65536)),
                  callsInto(2 * 1024 * 1024 + 5000, kRelease.left(65536), programLike(4096, 8)), 0.1, kDifference},
        // References on either side of each MiB the applier writes at a time.
        RoundTrip{"difference_two_builds_past_a_mebibyte", kBuildEarlier.repeated(9),
                  kBuildNow.repeated(9) + kBuildEarlier.left(4096), 0.5, kDifference},
        RoundTrip{"difference_two_percent_in_ten_places", kRelease, changedIn(kRelease, 10, 1024, 2), 0.05,
                  kDifference},
        RoundTrip{"difference_grown_at_the_end", kRelease, kRelease + programLike(16 * 1024, 3), 0.05, kDifference},
        RoundTrip{"difference_cut_in_the_middle", kRelease, kRelease.left(100000) + kRelease.mid(200000), 0.01,
                  kDifference},
        RoundTrip{"difference_moved_blocks", kRelease,
                  kRelease.mid(300000) + kRelease.left(300000) + kRelease.mid(1000, 5000), 0.02, kDifference},
        RoundTrip{"difference_identical", kRelease, kRelease, 0.01, kDifference},
        RoundTrip{"difference_to_nothing", kRelease, QByteArray(), 2.0, kDifference},
        RoundTrip{"difference_from_one_byte", QByteArray("M"), kRelease.left(4096), 1.1, kDifference},
        RoundTrip{"difference_of_runs", QByteArray(200000, '\0') + kRelease.left(1000),
                  QByteArray(100000, '\0') + kRelease.left(999) + QByteArray(300000, '\0'), 0.01, kDifference}),
    test::RowName());

// Between two builds whose addresses moved, the difference form is what a plain patch is not:
// the smaller, and the one publicar takes.
TEST(MakePatch, TakesTheDifferenceFormBetweenTwoBuilds) {
    // If the two builds could not be read, both would be empty and the comparisons below would say
    // nothing about real programs.
    ASSERT_GT(kBuildEarlier.size(), 4096);
    ASSERT_NE(kBuildEarlier, kBuildNow);
    Files files;
    PatchMade plain;
    PatchMade difference;
    PatchMade chosen;
    patchOf(files, kBuildEarlier, kBuildNow, &plain, kPlain);
    patchOf(files, kBuildEarlier, kBuildNow, &difference, kDifference);
    // No form is given, so makePatch chooses. Its size must equal that of the difference patch
    // made just before.
    const QByteArray patch = patchOf(files, kBuildEarlier, kBuildNow, &chosen);
    EXPECT_LT(difference.size, plain.size);
    EXPECT_EQ(chosen.size, difference.size);
    // The four bytes that open a difference patch, the same that assembled() writes. A plain patch
    // is a zstd frame and opens differently.
    EXPECT_TRUE(patch.startsWith("ATDF"));
}

TEST(MakePatch, GivesACompressedWholeAlwaysPlain) {
    Files files;
    const QByteArray patch = patchOf(files, QByteArray(), kBuildNow);
    // zstd answers with a special value for bytes that are no frame or that give no size, so this
    // one comparison shows both that the patch is a plain frame and that it declares the size of
    // the result.
    EXPECT_EQ(ZSTD_getFrameContentSize(patch.constData(), static_cast<size_t>(patch.size())),
              static_cast<unsigned long long>(kBuildNow.size()));
    // With an empty old file there is nothing to take a difference from; asking for that form
    // explicitly is an error and does not fall back to a plain patch.
    EXPECT_THROW(patchOf(files, QByteArray(), kBuildNow, nullptr, kDifference), Error);
}

// One way to make a valid plain patch inapplicable. `spoil` gets references to everything
// applyPatch will be given and changes what it needs.
struct Refusal {
    const char* name;
    // Spoils the patch, the base or the limits before it is applied.
    std::function<void(QByteArray& patch, QByteArray& base, qint64& expected, qint64& limit, bool& stop)> spoil;
    const char* reason; // a piece of the error's text
};

void PrintTo(const Refusal& row, std::ostream* os) {
    *os << row.name;
}

class ApplyRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(ApplyRefuses, WhatDoesNotGiveThePublishedUpdater) {
    const Refusal& c = GetParam();
    Files files;
    // Rewriting bytes keeps the size, so the result has 524288 bytes, and a published size one
    // smaller gives the 524287 in the expected text.
    const QByteArray target = changedIn(kRelease, 4, 512, 4);
    // The plain form is asked for because the rows damage a bare zstd frame. DifferenceRefuses
    // covers the other form.
    QByteArray patch = patchOf(files, kRelease, target, nullptr, kPlain);
    QByteArray base = kRelease;
    qint64 expected = target.size();
    qint64 limit = kPatchMemoryLimit;
    bool stop = false;
    // Comes before the files are written again, since applyPatch reads the patch and the base from
    // disk.
    c.spoil(patch, base, expected, limit, stop);
    const QString patchFile = files.write(QStringLiteral("patch.zst"), patch);
    const QString baseFile = files.write(QStringLiteral("base"), base);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    try {
        // `stop` is captured by reference and turned round: the callback answers whether to go on.
        applyPatch(
            baseFile, patchFile, out, expected, -1, [&] { return !stop; }, limit);
        // FAIL records the failure and returns from the test. It throws nothing, so the catch
        // below does not see it.
        FAIL() << "applied";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.reason))) << e.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ApplyRefuses,
    testing::Values(Refusal{"cut_short", [](QByteArray& p, auto&, auto&, auto&, auto&) { p.chop(p.size() / 2); },
                            "a atualização parcial está incompleta"},
                    Refusal{"bytes_after_the_frame", [](QByteArray& p, auto&, auto&, auto&, auto&) { p += "MZ"; },
                            "a atualização parcial tem dados depois do fim"},
                    Refusal{"one_byte_flipped",
                            [](QByteArray& p, auto&, auto&, auto&, auto&) {
                                // Flips the lowest bit of the sixth byte from the end. The length
                                // stays the same, so the refusal has to come from the content.
                                p[p.size() - 6] = static_cast<char>(p[p.size() - 6] ^ 1);
                            },
                            "a atualização parcial está danificada"},
                    Refusal{"another_base",
                            [](auto&, QByteArray& b, auto&, auto&, auto&) { b = changedIn(b, 4, 4096, 5); },
                            "a atualização parcial está danificada"},
                    Refusal{"not_a_patch", [](QByteArray& p, auto&, auto&, auto&, auto&) { p = programLike(4096, 6); },
                            "o arquivo recebido não é uma atualização parcial"},
                    Refusal{"another_size_than_published", [](auto&, auto&, qint64& e, auto&, auto&) { e -= 1; },
                            "a atualização parcial daria 524288 bytes, e o atualizador publicado tem 524287"},
                    // A result larger than the decoder's own buffer: the window is what it allocates.
                    Refusal{"window_above_the_limit",
                            [](QByteArray& p, auto&, qint64& e, qint64& l, auto&) {
                                Files other;
                                // Four times the base makes a result of 2 MiB, against a limit of
                                // 1 MiB that the base of 512 KiB still fits under.
                                const QByteArray larger = kRelease + kRelease + kRelease + kRelease;
                                p = patchOf(other, kRelease, larger, nullptr, kPlain);
                                // The published size follows the larger result; otherwise the
                                // difference in size could be the reason for the refusal.
                                e = larger.size();
                                l = 1024 * 1024;
                            },
                            "a atualização parcial pede mais memória que o limite de 1 MiB"},
                    Refusal{"base_above_the_limit", [](auto&, auto&, auto&, qint64& l, auto&) { l = 256 * 1024; },
                            "o atualizador atual tem mais de"},
                    Refusal{"a_gigabyte_window",
                            [](QByteArray& p, auto&, auto&, auto&, auto&) { p = hugeWindowFrame(); },
                            "a atualização parcial pede mais memória que o limite de 512 MiB"},
                    Refusal{"stopped", [](auto&, auto&, auto&, auto&, bool& s) { s = true; },
                            "a aplicação da atualização parcial foi interrompida"}),
    test::RowName());

// A difference patch put together by hand, from its parts, to spoil one of them.
struct HandMade {
    // The defaults together make a patch that applies, so a test can change one part and know what
    // the refusal is about. Keeping this apart from the file it is applied to lets a test pair a
    // patch with the wrong base.
    QByteArray madeFrom = kRelease; // the old file its header names
    QByteArray base = kRelease;     // the file it is applied to
    // The result: the first 1000 bytes, "NOVO", the rest.
    std::vector<DifferenceRecord> records{{.seek = 0, .copy = 1000, .insert = 4},
                                          {.seek = 0, .copy = kRelease.size() - 1000, .insert = 0}};
    // Raw bytes, for numbers that a DifferenceRecord cannot hold.
    QByteArray control; // after the records' own
    // One byte for each byte copied, 1000 + 523288 = 524288 in all. Zeros leave the copied bytes
    // as they are in the old file.
    QByteArray diff = QByteArray(kRelease.size(), '\0');
    QByteArray extra = "NOVO";
    // The size the header gives. `expected` below is the published one, kept apart so that the two
    // can disagree.
    qint64 newSize = kRelease.size() + 4;
    unsigned char version = 1;
    bool controlWithoutSize = false;
    // An index into the frames in the order control, difference, extra; −1 damages none.
    int damagedFrame = -1;                       // its last byte (of the checksum) flipped
    std::function<void(QByteArray&)> afterwards; // spoils the patch as a whole
    qint64 expected = kRelease.size() + 4;
    // The bound on the result when there is no published size; −1 sets none.
    qint64 largest = -1;
    qint64 limit = kPatchMemoryLimit;
    bool stop = false;
};

QByteArray zstdFrame(const QByteArray& bytes, bool withSize = true) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    // Puts a checksum of the content into the last four bytes of the frame. Flipping a bit of the
    // last byte therefore leaves the data readable and is noticed through the checksum.
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1);
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(static_cast<size_t>(bytes.size())) + 64),
                   Qt::Uninitialized);
    ZSTD_outBuffer o{out.data(), static_cast<size_t>(out.size()), 0};
    ZSTD_inBuffer i{bytes.constData(), static_cast<size_t>(bytes.size()), 0};
    // When this call is skipped, the first call below gets the whole input together with
    // ZSTD_e_end, and zstd records its size in the header.
    if (!withSize) // streamed in: the size stays unknown to the frame
        ZSTD_compressStream2(c.get(), &o, &i, ZSTD_e_continue);
    while (ZSTD_compressStream2(c.get(), &o, &i, ZSTD_e_end) != 0) {
    }
    out.truncate(static_cast<qsizetype>(o.pos));
    return out;
}

// Appends the value as 8 bytes, lowest first: 0x0102 becomes 02 01 and six zero bytes.
void appendWord(QByteArray& to, quint64 value) {
    for (int i = 0; i < 8; ++i)
        to.append(static_cast<char>(value >> (8 * i) & 0xff));
}

// Builds the patch in this order: "ATDF" at 0, the version at 4, the new size at 5, the old size
// at 13, the old file's fingerprint at 21, three frame lengths at 29, 37 and 45, and the frames
// from 53 on. The rows that cut or overwrite the finished patch count on these positions.
QByteArray assembled(const HandMade& h) {
    const QByteArray control = controlOf(h.records) + h.control;
    QByteArray frames[3] = {zstdFrame(control, !h.controlWithoutSize), zstdFrame(h.diff), zstdFrame(h.extra)};
    // Done before the lengths are written, but one flipped bit does not change a length, so the
    // header stays right.
    if (h.damagedFrame >= 0)
        frames[h.damagedFrame].back() = static_cast<char>(frames[h.damagedFrame].back() ^ 1);
    QByteArray patch("ATDF");
    patch.append(static_cast<char>(h.version));
    appendWord(patch, static_cast<quint64>(h.newSize));
    // Size and fingerprint come from madeFrom and not from base. With a base that differs, even in
    // one byte, the header no longer matches the file it is applied to.
    appendWord(patch, static_cast<quint64>(h.madeFrom.size()));
    appendWord(patch, fingerprint(h.madeFrom.constData(), h.madeFrom.size()));
    // The lengths come first, so a reader can check them against the size of the file before it
    // opens a frame.
    for (const QByteArray& f : frames)
        appendWord(patch, static_cast<quint64>(f.size()));
    for (const QByteArray& f : frames)
        patch += f;
    if (h.afterwards)
        h.afterwards(patch);
    return patch;
}

// Applies `h`; the error's text, or nothing when it applied. `out` gets what was written.
std::optional<QString> applied(const HandMade& h, QBuffer& out, const std::function<bool()>& keepGoing = {}) {
    // A new directory for each call; nothing is left over from an earlier patch.
    Files files;
    const QString patch = files.write(QStringLiteral("patch"), assembled(h));
    const QString base = files.write(QStringLiteral("base"), h.base);
    out.open(QIODevice::WriteOnly);
    try {
        // A callback from the caller takes the place of `stop`, which is then not looked at.
        applyPatch(base, patch, out, h.expected, h.largest,
                   keepGoing ? keepGoing : std::function<bool()>([&] { return !h.stop; }), h.limit);
        return std::nullopt;
    } catch (const Error& e) {
        // Whatever was written before the error stays in `out`, where the caller can measure it.
        return e.text();
    }
}

TEST(ApplyDifference, GivesWhatItsRecordsSay) {
    QBuffer out;
    EXPECT_EQ(applied(HandMade{}, out), std::nullopt);
    // Shows how the records are read: 1000 bytes of the old file, four bytes of the extra part,
    // then the old file from where the first copy ended.
    EXPECT_TRUE(out.data() == kRelease.left(1000) + "NOVO" + kRelease.mid(1000));
}

// One way to spoil the default HandMade, and the reason applyPatch must give for it.
struct DifferenceRefusal {
    const char* name;
    std::function<void(HandMade&)> spoil;
    const char* reason; // a piece of the error's text
    // True when the error has to be found before the first byte goes out. False where it may show
    // up while the result is being written or after its end.
    bool nothingWritten = true;
};

void PrintTo(const DifferenceRefusal& row, std::ostream* os) {
    *os << row.name;
}

class DifferenceRefuses : public testing::TestWithParam<DifferenceRefusal> {};

TEST_P(DifferenceRefuses, WhatDoesNotGiveThePublishedUpdater) {
    const DifferenceRefusal& c = GetParam();
    HandMade h;
    c.spoil(h);
    QBuffer out;
    // applied() gives nothing when the patch went through, hence the message on the next line.
    const std::optional<QString> refused = applied(h, out);
    ASSERT_TRUE(refused) << "applied";
    EXPECT_TRUE(refused->contains(QString::fromUtf8(c.reason))) << refused->toStdString();
    if (c.nothingWritten) {
        EXPECT_EQ(out.size(), 0);
    }
    // Holds for the refusals that come late, too: bytes already written stay within the size the
    // header gives.
    EXPECT_LE(out.size(), h.newSize);
}

// 2 to the 63 minus 1. Added to a position it would overflow a signed number, so the rows that use
// it need bounds that are checked without such a sum.
constexpr qint64 kLargestLength = std::numeric_limits<qint64>::max();

// A seek counts from the end of the last copy: in seek_past_the_old_file the position is 1000 and
// 524288 is added to it. extra_short expects nothing written although the fault lies in the data,
// because the four bytes are due at 1000, within the first piece of the result.
INSTANTIATE_TEST_SUITE_P(
    Rows, DifferenceRefuses,
    testing::Values(
        DifferenceRefusal{"seek_before_the_old_file", [](HandMade& h) { h.records[0].seek = -1; },
                          "um deslocamento sai do atualizador atual"},
        DifferenceRefusal{"seek_past_the_old_file", [](HandMade& h) { h.records[1].seek = kRelease.size(); },
                          "um deslocamento sai do atualizador atual"},
        DifferenceRefusal{"seek_far_back", [](HandMade& h) { h.records[1].seek = -kLargestLength; },
                          "um deslocamento sai do atualizador atual"},
        DifferenceRefusal{"copy_past_the_old_file",
                          [](HandMade& h) {
                              // The copy, both sizes and the difference all grow by one byte, so
                              // they still agree with each other and what is left to refuse is the
                              // read past the old file.
                              ++h.records[1].copy;
                              ++h.newSize;
                              ++h.expected;
                              h.diff += '\0';
                          },
                          "um trecho passa do fim do atualizador atual"},
        DifferenceRefusal{"insert_past_the_result", [](HandMade& h) { h.records[1].insert = 10; },
                          "um trecho passa do tamanho do atualizador"},
        DifferenceRefusal{"largest_length", [](HandMade& h) { h.records[0].insert = kLargestLength; },
                          "um trecho passa do tamanho do atualizador"},
        DifferenceRefusal{"length_of_2_to_the_63",
                          [](HandMade& h) {
                              // Without records the control consists of the raw bytes of the next
                              // line alone.
                              h.records.clear();
                              // Numbers are stored in groups of 7 bits, lowest first, with the top
                              // bit set while more follow. The zero is the seek; nine empty groups
                              // and a 1 then give 1 shifted by 63, one more than a qint64 holds.
                              // The explicit length keeps the zero byte, which would otherwise end
                              // the literal.
                              h.control = QByteArray("\x00", 1) + QByteArray(9, '\x80') + '\x01';
                          },
                          "um comprimento do controle é grande demais"},
        DifferenceRefusal{"unreadable_number",
                          [](HandMade& h) {
                              h.records.clear();
                              // Eleven bytes that all announce another one. A number of 64 bits
                              // needs ten groups at most, so this one never ends where it should.
                              h.control = QByteArray(11, '\x80');
                          },
                          "um número do controle é ilegível"},
        DifferenceRefusal{"record_of_nothing",
                          [](HandMade& h) { h.records.insert(h.records.begin(), DifferenceRecord{.seek = 5}); },
                          "um registro do controle não dá nada"},
        DifferenceRefusal{"control_ends_early", [](HandMade& h) { h.records.pop_back(); },
                          "o controle acaba antes do resultado", false},
        DifferenceRefusal{"control_goes_on",
                          [](HandMade& h) {
                              // One inserted byte more than the result has room for. The extra
                              // part gets that byte as well, so that it does not run short and
                              // give another reason.
                              h.records.push_back({.insert = 1});
                              h.extra += 'x';
                          },
                          "o controle continua depois do fim do resultado", false},
        DifferenceRefusal{"difference_short", [](HandMade& h) { h.diff.chop(1); },
                          "a diferença acaba antes do fim do controle", false},
        DifferenceRefusal{"difference_left_over", [](HandMade& h) { h.diff += '\0'; },
                          "a diferença tem bytes que o controle não usa", false},
        DifferenceRefusal{"extra_short", [](HandMade& h) { h.extra.chop(1); },
                          "o acréscimo acaba antes do fim do controle"},
        DifferenceRefusal{"extra_left_over", [](HandMade& h) { h.extra += 'x'; },
                          "o acréscimo tem bytes que o controle não usa", false},
        DifferenceRefusal{"control_frame_damaged", [](HandMade& h) { h.damagedFrame = 0; },
                          "a atualização parcial está danificada"},
        DifferenceRefusal{"difference_frame_damaged", [](HandMade& h) { h.damagedFrame = 1; },
                          "a atualização parcial está danificada", false},
        DifferenceRefusal{"extra_frame_damaged", [](HandMade& h) { h.damagedFrame = 2; },
                          "a atualização parcial está danificada"},
        DifferenceRefusal{"frame_without_its_size", [](HandMade& h) { h.controlWithoutSize = true; },
                          "um dos seus quadros é ilegível"},
        DifferenceRefusal{"another_base", [](HandMade& h) { h.base = changedIn(h.base, 1, 1, 5); },
                          "a atualização parcial foi feita de outro atualizador"},
        DifferenceRefusal{"base_of_another_size", [](HandMade& h) { h.base.chop(1); },
                          "a atualização parcial foi feita de outro atualizador"},
        DifferenceRefusal{"a_later_version", [](HandMade& h) { h.version = 2; },
                          "a atualização parcial é de uma forma que este programa não conhece (versão 2)"},
        DifferenceRefusal{"cut_in_the_header",
                          [](HandMade& h) { h.afterwards = [](QByteArray& p) { p.truncate(30); }; },
                          "a atualização parcial está incompleta"},
        DifferenceRefusal{"cut_in_a_frame", [](HandMade& h) { h.afterwards = [](QByteArray& p) { p.chop(3); }; },
                          "a atualização parcial está incompleta"},
        DifferenceRefusal{"frame_lengths_past_the_file",
                          [](HandMade& h) { h.afterwards = [](QByteArray& p) { p[29 + 7] = '\x40'; }; },
                          "a atualização parcial está incompleta"},
        DifferenceRefusal{"bytes_after_the_frames",
                          [](HandMade& h) { h.afterwards = [](QByteArray& p) { p += "MZ"; }; },
                          "a atualização parcial tem dados depois do fim"},
        DifferenceRefusal{"another_size_than_published", [](HandMade& h) { --h.expected; },
                          "a atualização parcial daria 524292 bytes, e o atualizador publicado tem 524291"},
        DifferenceRefusal{"above_the_largest_taken",
                          [](HandMade& h) {
                              // Without a published size the bound in `largest` decides: the
                              // result of 524292 bytes passes 262144. The text gives limits in
                              // whole MiB, so 256 KiB is reported as 1 MiB.
                              h.expected = -1;
                              h.largest = 256 * 1024;
                          },
                          "a atualização parcial dá mais que o limite de 1 MiB (tamanho_maximo)"},
        DifferenceRefusal{"frames_above_the_memory_limit", [](HandMade& h) { h.limit = 300 * 1024; },
                          "a atualização parcial pede mais memória que o limite de 1 MiB"},
        DifferenceRefusal{"records_above_the_memory_limit",
                          [](HandMade& h) {
                              // 2 000 records of one byte each: 96 kB of records and regions.
                              h.records.clear();
                              for (int i = 0; i < 2000; ++i)
                                  h.records.push_back({.copy = 1});
                              // One byte of difference for each of the 2000 records, to keep the
                              // patch consistent apart from its memory.
                              h.diff = QByteArray(2000, '\0');
                              h.extra.clear();
                              h.newSize = h.expected = 2000;
                              // Old file and header are cut down together, so the fingerprint
                              // still matches and the base is far below the limit. What passes the
                              // 64 KiB is the memory for the records.
                              h.base = h.madeFrom = kRelease.left(2000);
                              h.limit = 64 * 1024;
                          },
                          "a atualização parcial pede mais memória que o limite de 1 MiB"},
        DifferenceRefusal{"base_above_the_limit",
                          [](HandMade& h) {
                              // One record that inserts "NOVO" and copies nothing, so the frames
                              // stay tiny. With the default difference of 512 KiB the memory for
                              // the frames would be refused first, as in
                              // frames_above_the_memory_limit, where the base is above the limit
                              // as well.
                              h.records = {{.insert = 4}};
                              h.diff.clear();
                              h.newSize = h.expected = 4;
                              h.limit = 256 * 1024;
                          },
                          "o atualizador atual tem mais de"},
        DifferenceRefusal{"stopped", [](HandMade& h) { h.stop = true; },
                          "a aplicação da atualização parcial foi interrompida"}),
    test::RowName());

// A result of 16 MiB from a few KiB (the whole base copied 32 times): a close is honoured at
// least once for each MiB written, and what was written stays below the result.
TEST(ApplyDifference, AsksToGoOnForEachMebibyteItWrites) {
    HandMade h;
    h.records.clear();
    for (int i = 0; i < 32; ++i)
        h.records.push_back({.seek = i == 0 ? 0 : -kRelease.size(), .copy = kRelease.size()});
    // 16 MiB of zeros, which compress to very little: a small patch with a large result.
    h.diff = QByteArray(32 * kRelease.size(), '\0');
    // No record inserts anything, and extra bytes that the control does not use are refused.
    h.extra.clear();
    h.newSize = h.expected = 32 * kRelease.size();
    QBuffer out;
    int calls = 0;
    EXPECT_EQ(applied(h, out,
                      [&] {
                          ++calls;
                          return true;
                      }),
              std::nullopt);
    EXPECT_TRUE(out.data() == kRelease.repeated(32));
    // 16 MiB at one question or more for each MiB.
    EXPECT_GE(calls, 16);
    QBuffer cut;
    calls = 0;
    // Answers true nine times and false at the tenth call.
    const std::optional<QString> refused = applied(h, cut, [&] { return ++calls < 10; });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("foi interrompida"))) << refused->toStdString();
    // One MiB for each question asked is the most that can have been written by then.
    EXPECT_LE(cut.size(), 10 * 1024 * 1024);
}

// Without a size in the frame, the result may still not pass the published size.
TEST(ApplyPatch, StopsAtThePublishedSizeWhenTheFrameGivesNone) {
    Files files;
    // Used here for its missing size and not for its window: the frame holds 4096 bytes, far more
    // than the 100 published.
    const QString patch = files.write(QStringLiteral("patch.zst"), hugeWindowFrame());
    const QString base = files.write(QStringLiteral("base"), QByteArray());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    try {
        // The limit of 2 GiB lets the window of 1 GiB pass, so that decoding starts at all. It is
        // computed as qint64 because 2 to the 31 does not fit an int.
        applyPatch(base, patch, out, 100, -1, nullptr, qint64{2} * 1024 * 1024 * 1024);
        FAIL() << "applied";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("dá mais bytes que os 100 do atualizador publicado")))
            << e.text().toStdString();
    }
    // The bytes have to be counted before they are written; a check after the write would let a
    // whole block through.
    EXPECT_LE(out.size(), 100);
}

// A few KiB of a valid frame that expand without end (blocks of one repeated byte): the result
// is cut at its bound, and a close is honoured between the pieces the decoder gives, however
// little input they come from.
struct Expanding {
    const char* name;
    qint64 expected; // the published size, or −1
    qint64 largest;  // the bound without one, or −1
    // Calls are counted from 1: with 3, two answers are true and the third is false.
    int stopAtCall;  // keepGoing answers false from this call on (0: never)
    const char* reason;
    qint64 largestOut; // what `out` may hold afterwards
};

void PrintTo(const Expanding& row, std::ostream* os) {
    *os << row.name;
}

class ExpandingPatch : public testing::TestWithParam<Expanding> {};

TEST_P(ExpandingPatch, IsCutAtItsBound) {
    const Expanding& c = GetParam();
    Files files;
    // Asks for a frame that expands to 1 GiB, far beyond the largest bound in the rows, so a run
    // that is not cut shows up in the size and in the time.
    const QString patch = files.write(QStringLiteral("patch.zst"), test::patchBomb(qint64{1} << 30));
    const QString base = files.write(QStringLiteral("base"), kRelease);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    int calls = 0;
    QElapsedTimer clock;
    clock.start();
    try {
        // With stopAtCall at 0 the first half of the condition decides and calls are not counted.
        applyPatch(base, patch, out, c.expected, c.largest,
                   [&] { return c.stopAtCall == 0 || ++calls < c.stopAtCall; });
        FAIL() << "applied";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.reason))) << e.text().toStdString();
    }
    EXPECT_LE(out.size(), c.largestOut);
    // Guards against a decoder that stops writing at the bound but goes on expanding the rest.
    EXPECT_LT(clock.elapsed(), 5000);
}

constexpr qint64 kMiB = 1024 * 1024;

// When a published size and a larger bound are both given, the published size decides: 3145728 is
// 3 MiB, and no more than that may be written. closed_while_it_expands has neither, so the
// callback is what ends it, after two pieces of up to 1 MiB.
INSTANTIATE_TEST_SUITE_P(Rows, ExpandingPatch,
                         testing::Values(Expanding{"past_the_largest_taken", -1, 4 * kMiB, 0,
                                                   "mais que o limite de 4 MiB", 4 * kMiB},
                                         Expanding{"past_the_published_size", 3 * kMiB, 4 * kMiB, 0,
                                                   "dá mais bytes que os 3145728", 3 * kMiB},
                                         Expanding{"closed_while_it_expands", -1, -1, 3, "foi interrompida", 2 * kMiB}),
                         test::RowName());

// The base is read before anything is applied: another program that cuts it short meanwhile
// changes nothing of the result (a mapped base ended the process with SIGBUS).
TEST(ApplyPatch, ABaseCutShortMeanwhileChangesNothing) {
    // Both forms are tried, as the promise about the base has to hold for each of them.
    for (const PatchForm form : {kPlain, kDifference}) {
        Files files;
        const QByteArray target = changedIn(kRelease, 4, 512, 5);
        const QByteArray patch = patchOf(files, kRelease, target, nullptr, form);
        const QString base = files.write(QStringLiteral("base"), kRelease);
        const QString patchFile = files.write(QStringLiteral("patch.zst"), patch);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        bool cut = false;
        EXPECT_EQ(applyPatch(base, patchFile, out, target.size(), -1,
                             [&] {
                                 // Cuts the base to nothing at the first question, while
                                 // applyPatch is at work. If the resize fails, `cut` stays false
                                 // and the next question tries again.
                                 if (!cut)
                                     cut = QFile::resize(base, 0);
                                 return true;
                             }),
                  target.size());
        // Without this the test could pass although the file was never cut, for example if the
        // callback was not called.
        EXPECT_TRUE(cut);
        EXPECT_TRUE(out.data() == target);
    }
}

// One version file and the offers that readPatchOffers must find in it.
struct Offers {
    const char* name;
    QByteArray lines; // of [sistema], after versao
    // Keyed by the 16 hexadecimal digits after "delta.", in lower case however the file writes
    // them.
    std::map<QString, PatchOffer> expected;
};

void PrintTo(const Offers& row, std::ostream* os) {
    *os << row.name;
}

class PatchOffers : public testing::TestWithParam<Offers> {};

TEST_P(PatchOffers, AreReadFromTheVersionFile) {
    const Offers& c = GetParam();
    // The second section holds a well-formed offer that must not be read, so a reader that ignores
    // sections gives one offer too many. The row's lines go in between and must end with a line
    // break, or "[outra]" would not start a line.
    const config::IniFile ini = config::IniFile::parse("[sistema]\r\nversao=15.2.3.5\r\n" + c.lines + "[outra]\r\n" +
                                                       "delta.0123456789abcdef=5 " + QByteArray(64, 'a') + "\r\n");
    const std::map<QString, PatchOffer> offers = readPatchOffers(ini);
    // Equal sizes together with the lookups below mean that nothing was offered beyond the
    // expected keys. It is an ASSERT because the loop alone would pass when there are extra ones.
    ASSERT_EQ(offers.size(), c.expected.size());
    for (const auto& [key, offer] : c.expected) {
        ASSERT_TRUE(offers.contains(key)) << key.toStdString();
        EXPECT_EQ(offers.at(key).size, offer.size);
        EXPECT_EQ(offers.at(key).sha256, offer.sha256);
    }
}

// 64 hexadecimal digits, half of them capital letters, so that the rows also show the hash being
// turned to lower case.
const QByteArray kSha = QByteArray(32, 'A') + QByteArray(32, '0');
const QString kShaLower = QString::fromLatin1(QByteArray(32, 'a') + QByteArray(32, '0'));

// In malformed_left_out the lines are broken in different ways, and a bad line is skipped without
// an error. Keys of 15 and 17 digits, hashes of 63 and 65, a size of 0 or below and a missing
// blank all fall out, and so does 1234567890123456789, although a qint64 could hold it. Leading
// zeros are taken: the padded 42 reads as 42.
INSTANTIATE_TEST_SUITE_P(
    Rows, PatchOffers,
    testing::Values(Offers{"none", "", {}},
                    Offers{"two",
                           "delta.0123456789ABCDEF=1234 " + kSha + "\r\ndelta.fedcba9876543210=7\t" + kSha + "\r\n",
                           {{QStringLiteral("0123456789abcdef"), PatchOffer{1234, kShaLower}},
                            {QStringLiteral("fedcba9876543210"), PatchOffer{7, kShaLower}}}},
                    Offers{"any_case_key_and_blanks",
                           "DELTA.ABCDEF0123456789=  000000000000000042 \t " + kSha + "  \r\n",
                           {{QStringLiteral("abcdef0123456789"), PatchOffer{42, kShaLower}}}},
                    Offers{"malformed_left_out",
                           "delta.0123456789abcde=1 " + kSha + "\r\ndelta.0123456789abcdeg=1 " + kSha +
                               "\r\ndelta.1111111111111111=x " + kSha + "\r\ndelta.2222222222222222=0 " + kSha +
                               "\r\ndelta.3333333333333333=5 " + kSha.left(63) + "\r\ndelta.4444444444444444=5\r\n" +
                               "delta.5555555555555555=-5 " + kSha + "\r\ndelta.6666666666666666=1234567890123456789 " +
                               kSha + "\r\ndelta.7777777777777777=5 " + kSha + "0\r\ndelta.8888888888888888=5 " + kSha +
                               " x\r\ndelta.9999999999999999=5" + kSha + "\r\ndelta.0123456789abcdef0=5 " + kSha +
                               "\r\nxdelta.0123456789abcdef=5 " + kSha + "\r\ndelta.aaaaaaaaaaaaaaaa=٣ " + kSha +
                               "\r\nsha256=" + kSha + "\r\n",
                           {}}),
    test::RowName());

} // namespace
