#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace atualizar::diagnostics {
namespace {

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

TEST(LogFile, RotatesPastTheLimitAndKeepsThreeFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Atualizar_TESSAVIN.log"));
    LogFile log(path, 400, 3);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("linha %1 ").arg(i, 3, 10, QLatin1Char('0')) +
                                                            QString(20, QLatin1Char('x'))));

    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("Atualizar_TESSAVIN.log"), QStringLiteral("Atualizar_TESSAVIN.log.1"),
                                  QStringLiteral("Atualizar_TESSAVIN.log.2")}));
    for (const QString& name : files)
        EXPECT_LE(QFile(dir.filePath(name)).size(), 400) << name.toStdString();
    // The newest line is in the current file, the lines before it in .1, older ones in .2.
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("linha 039")));
    EXPECT_TRUE(readAll(path + QStringLiteral(".2")).contains(QStringLiteral("[passo] linha")));
    EXPECT_FALSE(readAll(path + QStringLiteral(".2")).contains(QStringLiteral("linha 000")));
}

TEST(LogFile, OneLinePerEntryWithTimeAndStep) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.log"));
    LogFile log(path);
    ASSERT_TRUE(log.append(QStringLiteral("baixar"), QStringLiteral("primeira\r\nsegunda")));
    const QString text = readAll(path);
    EXPECT_TRUE(text.endsWith(QStringLiteral(" [baixar] primeira | segunda\n"))) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    EXPECT_EQ(text.indexOf(QLatin1Char('[')), 24); // "yyyy-MM-dd hh:mm:ss.zzz "
}

// The file stays open between lines, yet every line goes to the file the path names when it
// is written: a technician may move the log away, or another instance may write to it.
TEST(LogFile, EachLineGoesToTheFileThePathNamesThen) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.log"));
    LogFile log(path, 400, 3);
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("primeira")));
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("levado.log"))));
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("segunda")));
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("segunda")));
    EXPECT_FALSE(readAll(path).contains(QStringLiteral("primeira")));
    EXPECT_FALSE(readAll(dir.filePath(QStringLiteral("levado.log"))).contains(QStringLiteral("segunda")));

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("terceira")));
    EXPECT_TRUE(readAll(path).endsWith(QStringLiteral(" [passo] terceira\n"))) << readAll(path).toStdString();

    // Another writer filled the file meanwhile: the limit counts its lines too.
    {
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Append));
        other.write(QByteArray(350, 'o') + '\n');
    }
    ASSERT_TRUE(log.append(QStringLiteral("passo"), QStringLiteral("quarta")));
    EXPECT_LE(QFile(path).size(), 400);
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("quarta")));
    EXPECT_TRUE(readAll(path + QStringLiteral(".1")).contains(QStringLiteral("ooo")));
}

TEST(LogFile, UnwritableFolderIsReportedNotThrown) {
    LogFile log(QStringLiteral("/nonexistent-folder/sub/a.log"));
    EXPECT_FALSE(log.append(QStringLiteral("x"), QStringLiteral("y")));
}

TEST(DiagnosticsLog, SecretsNeverReachTheFileAndNothingIsWrittenWithoutALog) {
    QTemporaryDir dir;
    LogFile log(dir.filePath(QStringLiteral("a.log")));
    EXPECT_FALSE(write(QStringLiteral("x"), QStringLiteral("sem log")));
    install(&log);
    addSecret(QStringLiteral("s3nh4-secreta"));
    addSecret(QStringLiteral("ab")); // too short to mask anything
    EXPECT_TRUE(write(QStringLiteral("ftp"), QStringLiteral("erro ao entrar com s3nh4-secreta em ab")));
    install(nullptr);
    EXPECT_FALSE(write(QStringLiteral("x"), QStringLiteral("depois")));
    const QString text = readAll(log.path());
    EXPECT_TRUE(text.contains(QStringLiteral("erro ao entrar com **** em ab"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("s3nh4")));
    EXPECT_FALSE(text.contains(QStringLiteral("sem log")));
    EXPECT_FALSE(text.contains(QStringLiteral("depois")));
}

} // namespace
} // namespace atualizar::diagnostics
