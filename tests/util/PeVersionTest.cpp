#include "util/PeVersion.h"

#include "support/RowName.h"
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

std::optional<std::string> versionOf(const QByteArray& bytes, std::optional<std::uint16_t> userLanguage = {}) {
    MemoryByteSource source(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const auto version = readFileVersion(source, userLanguage);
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
    const auto version = readFileVersion(counting, std::nullopt);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(formatFileVersion(*version), "15.2.3.4");
    EXPECT_LT(counting.bytes(), 1024u);
    EXPECT_LT(counting.reads(), 16);
}

// Of several version resources, the one Windows shows: the name ID 1, else the first name;
// then the language neutral, the user's, English (United States), else the first present.
struct ChoiceRow {
    const char* name;
    const char* file;
    std::optional<std::uint16_t> userLanguage;
    const char* expected;
};

class VersionResourceChoice : public testing::TestWithParam<ChoiceRow> {};

TEST_P(VersionResourceChoice, IsTheOneWindowsShows) {
    const ChoiceRow& row = GetParam();
    EXPECT_EQ(versionOf(fixture(QString::fromLatin1(row.file)), row.userLanguage), row.expected);
}

constexpr std::uint16_t kPortugueseBrazil = 0x0416;
constexpr std::uint16_t kGerman = 0x0407;
constexpr std::uint16_t kFrench = 0x040C;

INSTANTIATE_TEST_SUITE_P(
    Rows, VersionResourceChoice,
    testing::Values(
        // ID 1 wins over the name listed before it and over ID 2.
        ChoiceRow{"id_1_in_the_users_language", "names_and_languages.exe", kPortugueseBrazil, "15.2.3.4"},
        ChoiceRow{"id_1_in_another_users_language", "names_and_languages.exe", kGerman, "4.4.4.4"},
        // German comes first in the file, English (United States) before it.
        ChoiceRow{"id_1_english_when_the_users_language_is_absent", "names_and_languages.exe", kFrench, "3.3.3.3"},
        ChoiceRow{"id_1_english_without_a_users_language", "names_and_languages.exe", std::nullopt, "3.3.3.3"},
        // Without ID 1 the first name, not ID 2 and its neutral language.
        ChoiceRow{"first_name_in_the_users_language", "name_without_id_1.exe", kPortugueseBrazil, "5.5.5.5"},
        ChoiceRow{"first_name_first_language_without_english", "name_without_id_1.exe", kFrench, "6.6.6.6"},
        ChoiceRow{"neutral_before_the_users_language", "neutral_language.exe", kPortugueseBrazil, "8.8.8.8"}),
    test::RowName());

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
