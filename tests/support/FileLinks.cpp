/*
 * Makes links for tests; a failure is a fatal GoogleTest failure, which leaves the helper but does
 * not stop the calling test.
 */
#include "support/FileLinks.h"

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
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    // The flag lets an account without the link privilege succeed when Windows is in developer
    // mode.
    ASSERT_TRUE(::CreateSymbolicLinkW(from.c_str(), to.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        << "CreateSymbolicLinkW: error " << ::GetLastError();
#else
    std::error_code error;
    std::filesystem::create_symlink(target.toStdString(), at.toStdString(), error);
    ASSERT_FALSE(error) << error.message();
#endif
}

// Unlike a symbolic link, this needs a file that already exists on the same file system.
void hardLink(const QString& existing, const QString& at) {
    std::error_code error;
    std::filesystem::create_hard_link(existing.toStdWString(), at.toStdWString(), error);
    ASSERT_FALSE(error) << error.message();
}

} // namespace atualizar::test
