#include "util/PeVersion.h"

#include "support/Sandbox.h"

#include <QFile>

#include <stdexcept>

#include <gtest/gtest.h>

namespace atualizar::util {
namespace {

QByteArray fixture(const QString& name) {
    QFile f(test::fixturesDir() + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return f.readAll();
}

std::optional<std::string> versionOf(const QByteArray& bytes) {
    MemoryByteSource source(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const auto version = readFileVersion(source);
    return version ? std::optional(formatFileVersion(*version)) : std::nullopt;
}

bool sound(const QByteArray& bytes) {
    MemoryByteSource source(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return isSoundPeImage(source);
}

// Counts what the reader asks for, to show that it reads pieces, not the file.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(ByteSource& inner) : m_inner(inner) {}
    std::uint64_t size() const override { return m_inner.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t count) override {
        m_bytes += count;
        ++m_reads;
        return m_inner.read(offset, out, count);
    }
    std::uint64_t bytes() const { return m_bytes; }
    int reads() const { return m_reads; }

private:
    ByteSource& m_inner;
    std::uint64_t m_bytes = 0;
    int m_reads = 0;
};

TEST(PeVersion, ReadsOnlyHeadersAndTheVersionResourceOfALargeFile) {
    QByteArray bytes = fixture(QStringLiteral("v64_15_2_3_4.exe"));
    // Trailing data (an installer's payload, a signature) does not change what is read.
    bytes.append(QByteArray(8 * 1024 * 1024, '\x5A'));
    MemoryByteSource memory(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    CountingSource counting(memory);
    const auto version = readFileVersion(counting);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(formatFileVersion(*version), "15.2.3.4");
    EXPECT_LT(counting.bytes(), 1024u);
    EXPECT_LT(counting.reads(), 16);
}

TEST(PeVersion, EveryTruncationGivesNothingOrTheTrueVersion) {
    const QByteArray whole = fixture(QStringLiteral("v32_14_9_0_0.exe"));
    int readable = 0;
    for (qsizetype length = 0; length <= whole.size(); ++length) {
        const auto text = versionOf(whole.left(length));
        if (text) {
            EXPECT_EQ(*text, "14.9.0.0") << "cut at " << length;
            ++readable;
        }
    }
    EXPECT_GT(readable, 0);
}

TEST(PeVersion, NoSingleByteChangeCrashesOrHangs) {
    // Run under the sanitizers: any read out of bounds fails the test there.
    for (const char* name : {"v64_15_2_3_4.exe", "v32_14_9_0_0.exe"}) {
        const QByteArray whole = fixture(QString::fromLatin1(name));
        for (qsizetype i = 0; i < whole.size(); ++i) {
            for (const char value : {'\x00', '\xFF', '\x80'}) {
                QByteArray changed = whole;
                changed[i] = value;
                (void)versionOf(changed);
                (void)sound(changed);
            }
        }
    }
}

// A download cut short, or an upload still being written, is no sound image until every
// section is there; trailing data (a payload, a signature) does not change that.
TEST(PeVersion, AnImageIsSoundOnlyOnceEverySectionIsInTheFile) {
    for (const char* name : {"v64_15_2_3_4.exe", "v32_14_9_0_0.exe", "no_resources.exe"}) {
        const QByteArray whole = fixture(QString::fromLatin1(name));
        EXPECT_TRUE(sound(whole)) << name;
        EXPECT_TRUE(sound(whole + QByteArray(4096, '\0'))) << name;
        qsizetype firstSound = -1;
        for (qsizetype length = 0; length <= whole.size(); ++length) {
            const bool isSound = sound(whole.left(length));
            if (isSound && firstSound < 0)
                firstSound = length;
            EXPECT_EQ(isSound, firstSound >= 0) << name << " cut at " << length << " after a sound cut";
        }
        // Headers alone (the first 1 KiB here) are never enough.
        EXPECT_GT(firstSound, 1024) << name;
    }
}

TEST(PeVersion, TextOrAHeaderWithoutAnImageIsNotSound) {
    QByteArray noSignature = fixture(QStringLiteral("v64_15_2_3_4.exe"));
    noSignature[0x3C] = '\x10'; // the DOS header points elsewhere
    for (const QByteArray& bytes : {QByteArray(), QByteArray("MZ"), QByteArray("<html><body>404</body></html>"),
                                    QByteArray("#!/bin/sh\n"), noSignature})
        EXPECT_FALSE(sound(bytes)) << bytes.left(16).toStdString();
}

TEST(PeVersion, FormatsEachWordInDecimalWithoutLeadingZeros) {
    EXPECT_EQ(formatFileVersion({15, 2, 3, 4}), "15.2.3.4");
    EXPECT_EQ(formatFileVersion({65535, 0, 0, 1}), "65535.0.0.1");
    EXPECT_EQ(formatFileVersion({}), "0.0.0.0");
}

TEST(PeVersion, RefusesTextThatIsNotAnExecutable) {
    for (const char* text : {"", "M", "MZ", "#!/bin/sh\necho MZ PE\n"})
        EXPECT_FALSE(versionOf(QByteArray(text)).has_value()) << text;
}

} // namespace
} // namespace atualizar::util
