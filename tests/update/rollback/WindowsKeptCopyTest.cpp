// The kept copy under Windows' rules, under Wine: a run keeps the updater as a second name of
// it (a hard link); when the run ends without replacing the updater, the kept copy is made a
// file of its own, which Windows only allows once no handle of ours is open on the updater
// without sharing its removal. Rewritten where it lies afterwards, the updater leaves the kept
// copy the previous updater.

#include "platform/DriveC.h"
#include "support/Sandbox.h"
#include "update/Rollback.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

namespace atualizar::update {
namespace {

const QString kUpdater = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe");
const QString kKept = QString::fromLatin1(kRollbackFolder2) + QStringLiteral("\\tessavin_atualizador.exe");

// The names the file at `path` has on the disk, read from an open handle (the C library's
// stat always says one on Windows); 0 when it cannot be opened.
DWORD namesOf(const QString& path) {
    const HANDLE h =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD names = ::GetFileInformationByHandle(h, &info) ? info.nNumberOfLinks : 0;
    ::CloseHandle(h);
    return names;
}

class NoPump final : public IMessagePump {
public:
    void processMessages() override {}
};

TEST(KeptCopy, IsAFileOfItsOwnAfterARunThatReplacedNothing) {
    test::Sandbox sandbox;
    QFile fixture(test::fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe")); // a Windows program
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << fixture.fileName().toStdString();
    const QByteArray previous = fixture.readAll();
    sandbox.write(kUpdater, previous);
    NoPump pump;
    ASSERT_EQ(GuardaAtualizadorAnterior(QString::fromLatin1(kRollbackFolder2), false, 0, pump), std::nullopt);
    waitForKeptCopyCleanup();
    ASSERT_EQ(namesOf(platform::localPath(kKept)), 2u) << "the run keeps the updater as a second name of it";

    separateKeptCopy(QString::fromLatin1(kRollbackFolder2), false, 0);

    EXPECT_EQ(namesOf(platform::localPath(kKept)), 1u);
    EXPECT_EQ(namesOf(platform::localPath(kUpdater)), 1u);
    EXPECT_EQ(sandbox.read(kKept), previous);
    {
        QFile inPlace(platform::localPath(kUpdater));
        ASSERT_TRUE(inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate));
        inPlace.write("reescrito no lugar");
    }
    EXPECT_EQ(sandbox.read(kKept), previous);
}

} // namespace
} // namespace atualizar::update
