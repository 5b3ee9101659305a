/*
 * Makes symbolic and hard links for tests and checks each one with ASSERT. A failed ASSERT leaves
 * only the helper, so the calling test runs on unless it checks for a fatal failure itself.
 */
#include "support/FileLinks.h"

#include "support/Host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <QDir>

#include <windows.h>
#endif

namespace atualizar::test {

void symlinkTo(const QString& target, const QString& at) {
#ifdef Q_OS_WIN
    // MinGW's library has no symbolic links on Windows: the system's own call.
    const std::wstring from = QDir::toNativeSeparators(at).toStdWString();
    // The Windows call takes the link's name first and the target second, the reverse of
    // create_symlink below.
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    ASSERT_TRUE(::CreateSymbolicLinkW(from.c_str(), to.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        << "CreateSymbolicLinkW: error " << ::GetLastError();
    // Wine 8's CreateSymbolicLinkW makes nothing and says it did: a row that plants a link
    // must not pass for want of one.
    const DWORD attributes = ::GetFileAttributesW(from.c_str());
    ASSERT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        << "CreateSymbolicLinkW said yes but made no link at " << at.toStdString()
        << " (under Wine it makes none: such rows are left out of the Windows build)";
#else
    // The target is stored as given and need not exist, so dangling links can be planted too.
    std::error_code error;
    std::filesystem::create_symlink(target.toStdString(), at.toStdString(), error);
    ASSERT_FALSE(error) << error.message();
#endif
}

void unreadableFileAt(const QString& at) {
#ifdef Q_OS_WIN
    const HostRun run =
        runOnHost(QStringLiteral("ln"), {QStringLiteral("-s"), QStringLiteral("/proc/self/mem"), hostPath(at)}, 15000);
    ASSERT_TRUE(run.ok()) << "ln -s /proc/self/mem: " << (run.failure + QString::fromUtf8(run.output)).toStdString();
#else
    // /proc/self is resolved by whichever process opens the link, so a reader gets its own memory,
    // where offset 0 is normally unmapped.
    std::error_code error;
    std::filesystem::create_symlink("/proc/self/mem", at.toStdString(), error);
    ASSERT_FALSE(error) << error.message();
#endif
}

// Both names must lie on the same file system. The wide strings keep accented paths intact on
// Windows.
void hardLink(const QString& existing, const QString& at) {
    std::error_code error;
    std::filesystem::create_hard_link(existing.toStdWString(), at.toStdWString(), error);
    ASSERT_FALSE(error) << error.message();
}

} // namespace atualizar::test
