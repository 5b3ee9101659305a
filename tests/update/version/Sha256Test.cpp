// The SHA-256 of a download, hashed on its own thread while the next block arrives: the
// digest is that of all the blocks in the order they were handed over, however many wait.

#include "update/Sha256.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <vector>

namespace atualizar::update {
namespace {

TEST(Sha256Behind, DigestsEveryBlockInTheOrderGiven) {
    struct Row {
        const char* name;
        std::vector<int> blockSizes;
    };
    const Row rows[] = {
        {"nothing handed over", {}},
        {"one block", {1000}},
        {"empty blocks among others", {10, 0, 20, 0}},
        {"more blocks than may wait, of many sizes", {1 << 20, 1, 4096, 1 << 20, 7, 65536, 1 << 20, 3, 1 << 20, 12345}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sha256Behind behind;
        QCryptographicHash whole(QCryptographicHash::Sha256);
        std::vector<char> buffer;
        int n = 0;
        for (const int size : row.blockSizes) {
            buffer.assign(static_cast<std::size_t>(size), '\0');
            for (char& c : buffer)
                c = static_cast<char>(n++ * 31 % 251); // every block different, so order shows
            whole.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(buffer.size())));
            buffer = behind.add(std::move(buffer));
            EXPECT_TRUE(buffer.empty());
        }
        EXPECT_EQ(behind.hex(), QString::fromLatin1(whole.result().toHex()));
    }
}

} // namespace
} // namespace atualizar::update
