// Patches: what the version file offers, a patch made and applied back, and what applying
// refuses before or while it writes.
#include "update/Patch.h"

#include "core/Error.h"
#include "support/PatchBomb.h"
#include "support/RowName.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <optional>
#include <random>

using namespace atualizar;
using namespace atualizar::update;

namespace {

// Bytes that look like a program: words of a small vocabulary, so that they compress a
// little, as code does, and differ from any other seed.
QByteArray programLike(qint64 size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<QByteArray> words;
    for (int i = 0; i < 512; ++i) {
        QByteArray word(static_cast<qsizetype>(2 + random() % 10), Qt::Uninitialized);
        for (char& c : word)
            c = static_cast<char>(random());
        words.push_back(word);
    }
    QByteArray bytes;
    while (bytes.size() < size)
        bytes += words[random() % words.size()];
    bytes.truncate(size);
    return bytes;
}

// `bytes` with `places` runs of `length` bytes rewritten.
QByteArray changedIn(QByteArray bytes, int places, qsizetype length, unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < places; ++i) {
        const qsizetype at = static_cast<qsizetype>(random() % static_cast<unsigned>(bytes.size() - length));
        for (qsizetype j = 0; j < length; ++j)
            bytes[at + j] = static_cast<char>(random());
    }
    return bytes;
}

class Files {
public:
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << name.toStdString();
        return f.fileName();
    }
    QByteArray read(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// The patch from `base` to `target`, made by the publisher's code.
QByteArray patchOf(Files& files, const QByteArray& base, const QByteArray& target, PatchMade* made = nullptr) {
    const QString patch = files.path(QStringLiteral("patch.zst"));
    const PatchMade m =
        makePatch(files.write(QStringLiteral("base"), base), files.write(QStringLiteral("target"), target), patch);
    if (made)
        *made = m;
    return files.read(patch);
}

// A zstd frame that declares a window of 1 GiB and no size: a patch no site applies.
QByteArray hugeWindowFrame() {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 30);
    const QByteArray text(4096, 'a');
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(text.size()) + 64), Qt::Uninitialized);
    ZSTD_outBuffer o{out.data(), static_cast<size_t>(out.size()), 0};
    ZSTD_inBuffer i{text.constData(), static_cast<size_t>(text.size()), 0};
    ZSTD_compressStream2(c, &o, &i, ZSTD_e_continue); // the size stays unknown to the frame
    while (ZSTD_compressStream2(c, &o, &i, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(c);
    out.truncate(static_cast<qsizetype>(o.pos));
    return out;
}

struct RoundTrip {
    const char* name;
    QByteArray base, target;
    double largestShare; // the patch's size at most this share of the target's
};

void PrintTo(const RoundTrip& row, std::ostream* os) {
    *os << row.name;
}

class MakeThenApply : public testing::TestWithParam<RoundTrip> {};

TEST_P(MakeThenApply, GivesTheNewFileByteForByte) {
    const RoundTrip& c = GetParam();
    Files files;
    PatchMade made;
    const QByteArray patch = patchOf(files, c.base, c.target, &made);
    EXPECT_EQ(made.size, patch.size());
    EXPECT_EQ(made.sha256, QString::fromLatin1(QCryptographicHash::hash(patch, QCryptographicHash::Sha256).toHex()));
    EXPECT_LE(patch.size(), c.largestShare * std::max<qsizetype>(c.target.size(), 64));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_EQ(applyPatch(files.path(QStringLiteral("base")), files.path(QStringLiteral("patch.zst")), out,
                         c.target.size(), -1, nullptr),
              c.target.size());
    EXPECT_TRUE(out.data() == c.target);
}

const QByteArray kRelease = programLike(512 * 1024, 1);

INSTANTIATE_TEST_SUITE_P(
    Rows, MakeThenApply,
    testing::Values(RoundTrip{"two_percent_in_ten_places", kRelease, changedIn(kRelease, 10, 1024, 2), 0.05},
                    RoundTrip{"grown_at_the_end", kRelease, kRelease + programLike(16 * 1024, 3), 0.05},
                    RoundTrip{"cut_in_the_middle", kRelease, kRelease.left(100000) + kRelease.mid(200000), 0.01},
                    RoundTrip{"identical", kRelease, kRelease, 0.01},
                    RoundTrip{"from_nothing", QByteArray(), kRelease, 1.0},
                    RoundTrip{"to_nothing", kRelease, QByteArray(), 1.0}),
    test::RowName());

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
    const QByteArray target = changedIn(kRelease, 4, 512, 4);
    QByteArray patch = patchOf(files, kRelease, target);
    QByteArray base = kRelease;
    qint64 expected = target.size();
    qint64 limit = kPatchMemoryLimit;
    bool stop = false;
    c.spoil(patch, base, expected, limit, stop);
    const QString patchFile = files.write(QStringLiteral("patch.zst"), patch);
    const QString baseFile = files.write(QStringLiteral("base"), base);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    try {
        applyPatch(
            baseFile, patchFile, out, expected, -1, [&] { return !stop; }, limit);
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
                                const QByteArray larger = kRelease + kRelease + kRelease + kRelease;
                                p = patchOf(other, kRelease, larger);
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

// Without a size in the frame, the result may still not pass the published size.
TEST(ApplyPatch, StopsAtThePublishedSizeWhenTheFrameGivesNone) {
    Files files;
    const QString patch = files.write(QStringLiteral("patch.zst"), hugeWindowFrame());
    const QString base = files.write(QStringLiteral("base"), QByteArray());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    try {
        applyPatch(base, patch, out, 100, -1, nullptr, qint64{2} * 1024 * 1024 * 1024);
        FAIL() << "applied";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("dá mais bytes que os 100 do atualizador publicado")))
            << e.text().toStdString();
    }
    EXPECT_LE(out.size(), 100);
}

// A few KiB of a valid frame that expand without end (blocks of one repeated byte): the result
// is cut at its bound, and a close is honoured between the pieces the decoder gives, however
// little input they come from.
struct Expanding {
    const char* name;
    qint64 expected; // the published size, or −1
    qint64 largest;  // the bound without one, or −1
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
    const QString patch = files.write(QStringLiteral("patch.zst"), test::patchBomb(qint64{1} << 30));
    const QString base = files.write(QStringLiteral("base"), kRelease);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    int calls = 0;
    QElapsedTimer clock;
    clock.start();
    try {
        applyPatch(base, patch, out, c.expected, c.largest,
                   [&] { return c.stopAtCall == 0 || ++calls < c.stopAtCall; });
        FAIL() << "applied";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.reason))) << e.text().toStdString();
    }
    EXPECT_LE(out.size(), c.largestOut);
    EXPECT_LT(clock.elapsed(), 5000);
}

constexpr qint64 kMiB = 1024 * 1024;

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
    Files files;
    const QByteArray target = changedIn(kRelease, 4, 512, 5);
    const QByteArray patch = patchOf(files, kRelease, target);
    const QString base = files.write(QStringLiteral("base"), kRelease);
    const QString patchFile = files.write(QStringLiteral("patch.zst"), patch);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    bool cut = false;
    EXPECT_EQ(applyPatch(base, patchFile, out, target.size(), -1,
                         [&] {
                             if (!cut)
                                 cut = QFile::resize(base, 0);
                             return true;
                         }),
              target.size());
    EXPECT_TRUE(cut);
    EXPECT_TRUE(out.data() == target);
}

struct Offers {
    const char* name;
    QByteArray lines; // of [sistema], after versao
    std::map<QString, PatchOffer> expected;
};

void PrintTo(const Offers& row, std::ostream* os) {
    *os << row.name;
}

class PatchOffers : public testing::TestWithParam<Offers> {};

TEST_P(PatchOffers, AreReadFromTheVersionFile) {
    const Offers& c = GetParam();
    const config::IniFile ini = config::IniFile::parse("[sistema]\r\nversao=15.2.3.5\r\n" + c.lines + "[outra]\r\n" +
                                                       "delta.0123456789abcdef=5 " + QByteArray(64, 'a') + "\r\n");
    const std::map<QString, PatchOffer> offers = readPatchOffers(ini);
    ASSERT_EQ(offers.size(), c.expected.size());
    for (const auto& [key, offer] : c.expected) {
        ASSERT_TRUE(offers.contains(key)) << key.toStdString();
        EXPECT_EQ(offers.at(key).size, offer.size);
        EXPECT_EQ(offers.at(key).sha256, offer.sha256);
    }
}

const QByteArray kSha = QByteArray(32, 'A') + QByteArray(32, '0');
const QString kShaLower = QString::fromLatin1(QByteArray(32, 'a') + QByteArray(32, '0'));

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
