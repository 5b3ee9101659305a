// The download's own promises, with local files only: the file is created for the download
// alone and never through a link; a part is continued only when its note names the same
// remote file and it is a plain file of this user; the digest covers the whole file; the
// replace gives the old updater's permissions and keeps the signature beside it; whatever
// is neither committed nor kept is removed.

#include "update/PendingDownload.h"

#include "core/Error.h"
#include "platform/InjectedFaults.h"
#include "support/FileLinks.h"
#include "support/RowName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace atualizar::update {
namespace {

// ---------------------------------------------------------------------------------------
// The note beside a part.

struct NoteRow {
    const char* name;
    QByteArray text;
    // Empty where parse must refuse the text.
    std::optional<ResumeNote> expected;
};

class NoteText : public testing::TestWithParam<NoteRow> {};

TEST_P(NoteText, ParsesOnlyWhatFormatWrites) {
    const NoteRow& row = GetParam();
    const std::optional<ResumeNote> note = ResumeNote::parse(row.text);
    // Stops the test when the two disagree, so the fields below are read only when both notes
    // exist.
    ASSERT_EQ(note.has_value(), row.expected.has_value());
    if (!note)
        return;
    EXPECT_EQ(note->remotePath, row.expected->remotePath);
    EXPECT_EQ(note->size, row.expected->size);
    EXPECT_EQ(note->modified, row.expected->modified);
    EXPECT_EQ(note->versionKey, row.expected->versionKey);
    EXPECT_EQ(note->sha256, row.expected->sha256);
    EXPECT_EQ(note->part, row.expected->part);
    // Writing the parsed note again must give the same bytes, which ties the order and the line
    // ends of format to what parse accepts.
    EXPECT_EQ(note->format(), row.text);
}

// The note that the "whole" row expects and that the identity rows are derived from. In the text
// its fields take one line each, in this order: path, size, time, version key, digest, part.
const ResumeNote kNote{.remotePath = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"),
                       .size = 2085003,
                       .modified = 1765000000,
                       .versionKey = QStringLiteral("15020305"),
                       .sha256 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
                       .part = QStringLiteral("Tessavin_Atualizador_ERP.exe.baixando-Ab12")};

// The second row shows how missing values are written: -1 for an unknown time and an empty fifth
// line for no digest. The refused rows after "empty" depart from that note in one way each: the
// last line end, the number of lines (four or seven instead of six), or a word where a number
// belongs.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoteText,
    testing::Values(NoteRow{"whole",
                            "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe\n2085003\n1765000000\n15020305\n"
                            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
                            "Tessavin_Atualizador_ERP.exe.baixando-Ab12\n",
                            kNote},
                    NoteRow{"without_time_and_digest", "x.exe\n10\n-1\n15020305\n\nx.exe.baixando-1\n",
                            ResumeNote{.remotePath = QStringLiteral("x.exe"),
                                       .size = 10,
                                       .modified = -1,
                                       .versionKey = QStringLiteral("15020305"),
                                       .part = QStringLiteral("x.exe.baixando-1")}},
                    NoteRow{"empty", "", std::nullopt},
                    NoteRow{"no_last_line_end", "x.exe\n10\n-1\n15020305\n\nx.exe.baixando-1", std::nullopt},
                    // A note of an earlier program names no release: its part is never continued.
                    NoteRow{"four_lines_of_an_earlier_program", "x.exe\n10\n-1\nx.exe.baixando-1\n", std::nullopt},
                    NoteRow{"a_seventh_line", "x.exe\n10\n-1\n15020305\n\nx.exe.baixando-1\nmore\n", std::nullopt},
                    NoteRow{"size_no_number", "x.exe\ndez\n-1\n15020305\n\nx.exe.baixando-1\n", std::nullopt},
                    NoteRow{"time_no_number", "x.exe\n10\nontem\n15020305\n\nx.exe.baixando-1\n", std::nullopt}),
    test::RowName());

struct SameFileRow {
    const char* name;
    ResumeNote other;
    bool same;
};

class NoteIdentity : public testing::TestWithParam<SameFileRow> {};

// Asked in both directions, since the answer must not depend on which of the two notes is the
// stored one.
TEST_P(NoteIdentity, SamePathAndSizeAndTimeWhereBothHaveOne) {
    EXPECT_EQ(kNote.sameRemoteFile(GetParam().other), GetParam().same);
    EXPECT_EQ(GetParam().other.sameRemoteFile(kNote), GetParam().same);
}

// `base` with one field changed.
ResumeNote changed(ResumeNote base, const std::function<void(ResumeNote&)>& change) {
    change(base);
    return base;
}
ResumeNote noteWith(const std::function<void(ResumeNote&)>& change) {
    return changed(kNote, change);
}

// The name of the part does not count towards identity. An unknown time (-1) matches a known one,
// but a missing digest does not match a present one: time is a hint that may be absent, while a
// digest that has gone makes the note differ. Digests are compared without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoteIdentity,
    testing::Values(
        SameFileRow{"same", kNote, true},
        SameFileRow{"other_part_name", noteWith([](ResumeNote& n) { n.part = QStringLiteral("y"); }), true},
        SameFileRow{"time_unknown_now", noteWith([](ResumeNote& n) { n.modified = -1; }), true},
        SameFileRow{"other_time", noteWith([](ResumeNote& n) { n.modified += 3600; }), false},
        SameFileRow{"other_size", noteWith([](ResumeNote& n) { n.size += 1; }), false},
        SameFileRow{"other_path", noteWith([](ResumeNote& n) { n.remotePath += QLatin1Char('x'); }), false},
        // Two releases of the same size: the version key or the digest tells them apart.
        SameFileRow{"other_release", noteWith([](ResumeNote& n) { n.versionKey = QStringLiteral("15020306"); }), false},
        SameFileRow{"other_digest", noteWith([](ResumeNote& n) { n.sha256 = QString(64, QLatin1Char('a')); }), false},
        SameFileRow{"digest_no_longer_published", noteWith([](ResumeNote& n) { n.sha256.clear(); }), false},
        SameFileRow{"digest_in_capitals", noteWith([](ResumeNote& n) { n.sha256 = n.sha256.toUpper(); }), true}),
    test::RowName());

// ---------------------------------------------------------------------------------------
// The download's files beside the updater.

#ifndef Q_OS_WIN
// The permission bits of a file (Windows has none for group and others: the folder's rights
// apply there).
unsigned modeOf(const QString& path) {
    struct stat st {};
    // lstat looks at the link itself and not at its target. The mask keeps the permission bits and
    // drops the file type; a failure gives 0xFFFFFFFF, which no masked mode can equal, so a
    // comparison with an expected mode fails.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}
#endif

// Windows has no permission bits for group and others (the folder's rights apply there).
void skipWithoutPermissionBits() {
#ifdef Q_OS_WIN
    // GTEST_SKIP returns from this function alone. The caller goes on, which is why
    // StartsFromZeroInANewFile asks IsSkipped() after running the row's change.
    GTEST_SKIP() << "no permission bits on Windows: the folder's rights apply";
#endif
}

// Where permission bits show who may write a file, they are tested as they are.
void skipWithPermissionBits() {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "permission bits show it here (group_may_write_the_part)";
#endif
}

// The octal values of std::filesystem::perms are those of POSIX, so 0664 can be passed straight
// through. The ASSERT ends just this helper, but the test is still marked as failed.
void setMode(const QString& path, unsigned mode) {
    std::error_code error;
    std::filesystem::permissions(path.toStdWString(), static_cast<std::filesystem::perms>(mode), error);
    ASSERT_FALSE(error) << error.message();
}

// The expected digest, computed apart from the writer under test. It is in lower case, and the
// tests compare it with the writer's text exactly.
QString hexOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The updater lives in "qvtutils" of a temporary folder; "elsewhere" stands for files of
// others outside it.
class PendingDownloadTest : public testing::Test {
public:
    const QString kRemote = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
    // The size matches the 3000 bytes of makeWhole. No digest is given, so these tests compare the
    // digest themselves.
    const ResumeNote kWanted{
        .remotePath = kRemote, .size = 3000, .modified = 1765000000, .versionKey = QStringLiteral("15020305")};

    // Declared first on purpose: utils is made inside it, and target and note are built from utils
    // in turn. Moving one of them up would use a member before it is initialised.
    QTemporaryDir dir;
    QString utils = makeFolder(dir.filePath(QStringLiteral("qvtutils")));
    QString target = utils + QStringLiteral("/Tessavin_Atualizador_ERP.exe");
    // The note has a fixed name, so a later run can find it, while the part's name varies and is
    // read from the note.
    QString note = target + QStringLiteral(".baixando.origem");
    QByteArray whole = makeWhole();

    static QString makeFolder(const QString& path) {
        QDir().mkpath(path);
        return path;
    }
    QString elsewhere(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    static QByteArray makeWhole() {
        QByteArray b;
        for (int i = 0; i < 3000; ++i)
            b.append(static_cast<char>('a' + i % 26));
        return b;
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // The files beside the updater other than the updater itself.
    QStringList leftBeside() const {
        QStringList names = QDir(utils).entryList(QDir::Files | QDir::System | QDir::Hidden);
        names.removeAll(QFileInfo(target).fileName());
        return names;
    }
    // A part of `bytes` an earlier run left, with its note of `remote`.
    QString leavePart(const QByteArray& bytes, ResumeNote remote) {
        const QString name = QFileInfo(target).fileName() + QStringLiteral(".baixando-earlier");
        write(utils + QLatin1Char('/') + name, bytes);
        setMode(utils + QLatin1Char('/') + name, 0644);
        remote.part = name;
        write(note, remote.format());
        return utils + QLatin1Char('/') + name;
    }
    static void writeRest(PendingDownload& pending, const QByteArray& rest) {
        ASSERT_EQ(pending.writer().write(rest), rest.size());
        pending.writer().complete();
    }
    static bool keepWaiting() { return true; }
    ~PendingDownloadTest() override { platform::setFaultCheck(nullptr); }
};

TEST_F(PendingDownloadTest, ANewDownloadIsANewFileWithItsNoteAndReplacesTheUpdaterWhole) {
    write(target, "old updater");
    setMode(target, 0775);
    {
        PendingDownload pending(target, true);
        // open answers how many bytes are already there, which is 0 for a new file.
        ASSERT_EQ(pending.open(kWanted), 0);
        EXPECT_TRUE(pending.path().startsWith(target + QStringLiteral(".baixando-"))) << pending.path().toStdString();
        // The note is on disk as soon as open returns, before a byte has arrived; an interruption
        // right after it would already find the part named.
        const std::optional<ResumeNote> written = ResumeNote::parse(read(note));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->remotePath, kRemote);
        EXPECT_EQ(written->size, kWanted.size);
        EXPECT_EQ(written->modified, kWanted.modified);
        EXPECT_EQ(written->part, QFileInfo(pending.path()).fileName());
        writeRest(pending, whole);
        EXPECT_EQ(read(target), QByteArray("old updater")) << "nothing replaced before the commit";
        EXPECT_EQ(pending.writer().sha256(), hexOf(whole));
        pending.commit(keepWaiting);
    }
    EXPECT_EQ(read(target), whole);
#ifndef Q_OS_WIN
    // The old file had 0775. Taking away the write bits of group and others (0022) leaves 0755.
    EXPECT_EQ(modeOf(target), 0755u) << "the old updater's permissions, never writable by group or others";
#endif
    EXPECT_EQ(leftBeside(), QStringList{}) << "the note goes with the part";
}

TEST_F(PendingDownloadTest, AKeptPartIsContinuedAndTheDigestCoversTheWholeFile) {
    {
        PendingDownload first(target, true);
        first.open(kWanted);
        ASSERT_EQ(first.writer().write(whole.left(1200)), 1200);
        first.writer().finish();
        // Without this call the destructor would remove the part and its note, as
        // WhatIsNeitherCommittedNorKeptIsRemoved shows.
        first.keepForResume();
    }
    // The two files are the part and its note.
    ASSERT_EQ(leftBeside().size(), 2) << leftBeside().join(' ').toStdString();
    PendingDownload second(target, true);
    // The answer is the offset at which the remote file has to be read on, so the rest starts at
    // byte 1200.
    ASSERT_EQ(second.open(kWanted), 1200);
    writeRest(second, whole.mid(1200));
    // The second writer receives 1800 bytes, yet its digest must be that of all 3000, so the 1200
    // already on disk have to be part of it.
    EXPECT_EQ(second.writer().sha256(), hexOf(whole));
    second.commit(keepWaiting);
    EXPECT_EQ(read(target), whole);
}

// A part that may not be continued is removed and the download starts from zero in a new
// file; what a link pointed to is left alone.
struct DroppedPartRow {
    const char* name;
    // Changes the part the fixture left (its path given); returns the file that must stay as it was, if any.
    std::function<QString(PendingDownloadTest&, const QString&)> spoil;
    ResumeNote wantedNow;
};

class DroppedPart : public PendingDownloadTest, public testing::WithParamInterface<DroppedPartRow> {};

TEST_P(DroppedPart, StartsFromZeroInANewFile) {
    // The starting point is a part that could be continued: 1000 of 3000 bytes, mode 0644 and a
    // matching note. The row then spoils one thing, so the refusal can be put down to that.
    const QString part = leavePart(whole.left(1000), kWanted);
    const QString untouched = GetParam().spoil ? GetParam().spoil(*this, part) : QString();
    if (IsSkipped())
        return;
    // Read after the row's change and before open, to be compared once the download has ended.
    const QByteArray untouchedBytes = untouched.isEmpty() ? QByteArray() : read(untouched);
    {
        PendingDownload pending(target, false);
        ASSERT_EQ(pending.open(GetParam().wantedNow), 0);
        // A new name shows that the old part was not emptied and used again, which through a link
        // or a second name would have emptied the other file as well.
        EXPECT_NE(pending.path(), part);
        EXPECT_FALSE(QFileInfo(part).isSymLink());
        EXPECT_EQ(QFileInfo(pending.path()).size(), 0);
    }
    if (!untouched.isEmpty()) {
        EXPECT_EQ(read(untouched), untouchedBytes);
    }
    // The download was neither committed nor kept, so the old part, the new one and the note must
    // be gone. The files in "elsewhere" lie outside this folder and are checked on their own.
    EXPECT_EQ(leftBeside(), QStringList{}) << leftBeside().join(' ').toStdString();
}

// Holds the same values as the fixture's kWanted, which is a member and out of reach where the
// rows are built. The two must stay equal: otherwise the rows with kSame would be refused for the
// difference and not for what they spoil.
const ResumeNote kSame{.remotePath = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"),
                       .size = 3000,
                       .modified = 1765000000,
                       .versionKey = QStringLiteral("15020305")};

ResumeNote sameWith(const std::function<void(ResumeNote&)>& change) {
    return changed(kSame, change);
}

const DroppedPartRow kDroppedParts[] = {
    DroppedPartRow{"other_size", nullptr, sameWith([](ResumeNote& n) { n.size = 3001; })},
    DroppedPartRow{"other_time", nullptr, sameWith([](ResumeNote& n) { n.modified += 3600; })},
    DroppedPartRow{"size_unknown", nullptr, sameWith([](ResumeNote& n) { n.size = -1; })},
    DroppedPartRow{"other_release_of_the_same_size", nullptr,
                   sameWith([](ResumeNote& n) { n.versionKey = QStringLiteral("15020306"); })},
    DroppedPartRow{"group_may_write_the_part",
                   [](PendingDownloadTest&, const QString& part) {
                       skipWithoutPermissionBits();
                       setMode(part, 0664);
                       return QString();
                   },
                   kSame},
    // Wine keeps the rights of a file but never enforces them: the rights that let another
    // account write the part are injected there.
    DroppedPartRow{"others_may_change_the_part_by_its_rights",
                   [](PendingDownloadTest&, const QString&) {
                       skipWithPermissionBits();
                       platform::setFaultCheck([](platform::Fault fault, const QString& path) {
                           return fault == platform::Fault::ForeignWriter &&
                                  path.endsWith(QStringLiteral(".baixando-earlier"));
                       });
                       return QString();
                   },
                   kSame},
    DroppedPartRow{"larger_than_the_file",
                   [](PendingDownloadTest& t, const QString& part) {
                       t.write(part, QByteArray(3500, 'z'));
                       return QString();
                   },
                   kSame},
// Wine makes no symbolic links (its CreateSymbolicLinkW does nothing): rows that plant one are
// built on POSIX only.
#ifndef Q_OS_WIN
    DroppedPartRow{"link_planted_at_the_part",
                   [](PendingDownloadTest& t, const QString& part) {
                       const QString other = t.elsewhere("someone-elses");
                       t.write(other, "not ours");
                       QFile::remove(part);
                       test::symlinkTo(other, part);
                       return other;
                   },
                   kSame},
#endif
    DroppedPartRow{"part_with_a_second_name",
                   [](PendingDownloadTest& t, const QString& part) {
                       const QString other = t.elsewhere("second-name");
                       test::hardLink(part, other);
                       return other;
                   },
                   kSame},
    // A note of an earlier form names no part this program can read: the part goes all the same.
    DroppedPartRow{"note_of_an_earlier_form",
                   [](PendingDownloadTest& t, const QString&) {
                       t.write(t.note, "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe\n3000\n"
                                       "1765000000\n15020305\n");
                       return QString();
                   },
                   kSame},
    DroppedPartRow{"note_naming_a_file_elsewhere",
                   [](PendingDownloadTest& t, const QString& part) {
                       QFile::remove(part);
                       const QString other = t.elsewhere("elsewhere.exe");
                       t.write(other, "someone's file");
                       t.write(t.note,
                               sameWith([](ResumeNote& n) { n.part = QStringLiteral("../elsewhere.exe"); }).format());
                       return other;
                   },
                   kSame}};

INSTANTIATE_TEST_SUITE_P(Rows, DroppedPart, testing::ValuesIn(kDroppedParts), test::RowName());

// Two copies of the program at once: the second is refused the part the first is writing, and
// neither continues it nor removes it.
TEST_F(PendingDownloadTest, APartBeingWrittenByAnotherCopyIsLeftToIt) {
    PendingDownload first(target, true);
    first.open(kWanted);
    ASSERT_EQ(first.writer().write(whole.left(1200)), 1200);
    first.writer().finish();
    first.keepForResume(); // as a break would leave it, the first still at work
    {
        PendingDownload second(target, true);
        try {
            second.open(kWanted);
            ADD_FAILURE() << "the second copy took the part";
        } catch (const IoError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("em uso por outra execução do programa")))
                << e.text().toStdString();
        }
    }
    EXPECT_EQ(read(first.path()), whole.left(1200));
    EXPECT_TRUE(ResumeNote::parse(read(note)));
    writeRest(first, whole.mid(1200));
    EXPECT_EQ(first.writer().sha256(), hexOf(whole));
    first.commit(keepWaiting);
    EXPECT_EQ(read(target), whole);
}

#ifndef Q_OS_WIN // Wine makes no symbolic links (its CreateSymbolicLinkW does nothing)
TEST_F(PendingDownloadTest, ANoteLinkedElsewhereIsReplacedNeverWrittenThrough) {
    const QString other = elsewhere("note-target");
    write(other, "not ours");
    test::symlinkTo(other, note);
    PendingDownload pending(target, false);
    pending.open(kWanted);
    EXPECT_EQ(read(other), QByteArray("not ours"));
    EXPECT_FALSE(QFileInfo(note).isSymLink());
    EXPECT_TRUE(ResumeNote::parse(read(note)));
}
#endif

TEST_F(PendingDownloadTest, TheSignatureIsKeptBesideTheUpdaterAsADataFile) {
    write(target, "old updater");
    write(target + QStringLiteral(".minisig"), "old signature");
    {
        PendingDownload pending(target, false);
        pending.open(kWanted);
        writeRest(pending, whole);
        QFile& signature = pending.signatureFile();
        EXPECT_TRUE(pending.signaturePath().startsWith(target + QStringLiteral(".minisig.baixando-")));
        ASSERT_EQ(signature.write("new signature"), 13);
        // QFile holds written bytes back in its own buffer; the flush puts them into the file
        // before the commit.
        signature.flush();
        // The signature waits under its temporary name like the updater does, so until the commit
        // the old pair stays together.
        EXPECT_EQ(read(target + QStringLiteral(".minisig")), QByteArray("old signature"));
        pending.commit(keepWaiting);
    }
    EXPECT_EQ(read(target + QStringLiteral(".minisig")), QByteArray("new signature"));
#ifndef Q_OS_WIN
    // Readable for all and writable for the owner, with no execute bits: the signature does not
    // take over the updater's permissions.
    EXPECT_EQ(modeOf(target + QStringLiteral(".minisig")), 0644u);
#endif
    EXPECT_EQ(leftBeside(), QStringList{QStringLiteral("Tessavin_Atualizador_ERP.exe.minisig")});
}

TEST_F(PendingDownloadTest, AnUpdaterCommittedWithoutSignatureLeavesNoOldSignatureBesideIt) {
    write(target, "old updater");
    write(target + QStringLiteral(".minisig"), "old signature");
    {
        PendingDownload pending(target, false);
        pending.open(kWanted);
        writeRest(pending, whole);
        pending.commit(keepWaiting);
    }
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".minisig")));
}

#ifdef Q_OS_WIN
// An updater still open (still running) when the new one replaces it: after the retries the
// user reads that it is open and what to do; the old updater stays. Injected: Wine lets a
// running program's file be replaced.
TEST_F(PendingDownloadTest, AnUpdaterStillOpenIsSaidToBeOpen) {
    write(target, "old updater");
    PendingDownload pending(target, true);
    pending.open(kWanted);
    writeRest(pending, whole);
    platform::setFaultCheck([](platform::Fault fault, const QString& path) {
        return fault == platform::Fault::FileInUse && path.endsWith(QStringLiteral("Tessavin_Atualizador_ERP.exe"));
    });
    try {
        pending.commit(keepWaiting);
        FAIL() << "replaced";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("Não foi possível substituir o atualizador \"%1\": está aberto "
                                                       "em outro programa (o atualizador ainda em execução, ou um "
                                                       "programa que o lê); feche-o e tente de novo (")
                                            .arg(target)))
            << e.text().toStdString();
    }
    EXPECT_EQ(read(target), QByteArray("old updater"));
}
#endif

TEST_F(PendingDownloadTest, WhatIsNeitherCommittedNorKeptIsRemoved) {
    write(target, "old updater");
    {
        PendingDownload pending(target, true);
        pending.open(kWanted);
        ASSERT_EQ(pending.writer().write(whole.left(100)), 100);
        pending.writer().finish();
        // Called for its effect: it creates the temporary signature file, so the clean-up has the
        // part, the note and this file to remove.
        pending.signatureFile();
    }
    EXPECT_EQ(read(target), QByteArray("old updater"));
    EXPECT_EQ(leftBeside(), QStringList{});
}

TEST_F(PendingDownloadTest, TheWriterCallsWhatWaitsForDataOnceWhenBytesArrive) {
    PendingDownload pending(target, false);
    pending.open(kWanted);
    int calls = 0;
    pending.writer().whenDataArrives([&] { ++calls; });
    // An empty write brings no data and must leave the callback waiting.
    EXPECT_EQ(pending.writer().write(QByteArray()), 0);
    EXPECT_EQ(calls, 0);
    pending.writer().write(whole.left(10));
    pending.writer().write(whole.mid(10, 10));
    // The first ten bytes used the callback up, so the second write finds none. To be called again
    // it has to be registered again.
    EXPECT_EQ(calls, 1);
    pending.writer().whenDataArrives([&] { ++calls; });
    // An empty function takes back the callback registered just before, so the next write leaves
    // the count at 1.
    pending.writer().whenDataArrives({});
    pending.writer().write(whole.mid(20, 10));
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace atualizar::update
