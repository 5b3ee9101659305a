// Loading a library on Windows as the Firebird client is loaded: from the ERP's folder with
// the libraries it needs beside it, and in Portuguese, naming the file, when it cannot be.

#include "platform/DynamicLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using atualizar::platform::DynamicLibrary;

namespace {

// A folder like the ERP's, with the tests' client library and, when asked, the one it needs.
class ClientInItsFolder : public testing::Test {
protected:
    QString put(const char* name) {
        const QString target = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QFile::copy(QStringLiteral(TEST_CLIENT_DIR "/") + QString::fromLatin1(name), target)) << name;
        return target;
    }

    QTemporaryDir dir;
};

TEST_F(ClientInItsFolder, WithoutTheLibraryItNeedsTheMessageNamesThePathAndWhy) {
    const QString client = put("fbclient.dll");
    DynamicLibrary library;
    EXPECT_FALSE(library.load(client));
    EXPECT_FALSE(library.isLoaded());
    const QString native = QDir::toNativeSeparators(client);
    EXPECT_TRUE(library.failure().startsWith(
        QStringLiteral("\"%1\" existe, mas uma biblioteca de que ela depende não "
                       "foi encontrada na pasta dela nem nas pastas do sistema (erro 126 do sistema")
            .arg(native)))
        << library.failure().toStdString();
    EXPECT_EQ(library.resolve("answerFromDependency"), nullptr);
}

TEST_F(ClientInItsFolder, LoadsWithTheLibraryItNeedsBesideIt) {
    const QString client = put("fbclient.dll");
    put("fbdep.dll");
    DynamicLibrary library;
    ASSERT_TRUE(library.load(client)) << library.failure().toStdString();
    EXPECT_TRUE(library.failure().isEmpty());
    EXPECT_EQ(library.fileName(), client);
    const auto answer = reinterpret_cast<int (*)()>(library.resolve("answerFromDependency"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.resolve("no_such_function"), nullptr);
}

TEST(DynamicLibrary, WhatIsNotThereSaysWhereItWasLookedFor) {
    QTemporaryDir dir;
    const QString missing = QDir::toNativeSeparators(dir.filePath(QStringLiteral("fbclient.dll")));
    DynamicLibrary library;
    EXPECT_FALSE(library.load(missing));
    EXPECT_TRUE(library.failure().startsWith(QStringLiteral("\"%1\" não existe (erro 126 do sistema").arg(missing)))
        << library.failure().toStdString();
    EXPECT_FALSE(library.load(QStringLiteral("atualizar-nenhuma.dll")));
    EXPECT_TRUE(library.failure().startsWith(QStringLiteral("\"atualizar-nenhuma.dll\" não foi encontrada na pasta do "
                                                            "programa nem nas pastas do sistema (erro 126 do sistema")))
        << library.failure().toStdString();
    // A file that is no library at all.
    const QString text = dir.filePath(QStringLiteral("texto.dll"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("não é uma biblioteca");
    f.close();
    EXPECT_FALSE(library.load(text));
    EXPECT_TRUE(library.failure().startsWith(
        QStringLiteral("\"%1\": o sistema não reconhece o formato do programa").arg(QDir::toNativeSeparators(text))))
        << library.failure().toStdString();
    EXPECT_FALSE(library.failure().contains(QLatin1Char('%'))) << library.failure().toStdString();
}

} // namespace
