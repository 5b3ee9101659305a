/*
 * Checks that StreamToString turns a whole stream into text, one character per byte, and throws
 * when it cannot. QBuffer serves for the good cases and for a stream that was never opened, while
 * a small device that reports a false size plays the one that ends early.
 */
#include "core/Error.h"
#include "update/Streams.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace atualizar;
using atualizar::update::StreamToString;

namespace {

// Claims more bytes than it yields, as a truncated file or a failing device would.
class ShortDevice final : public QIODevice {
public:
    ShortDevice(QByteArray bytes, qint64 claimed) : m_bytes(std::move(bytes)), m_claimed(claimed) {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return m_claimed; }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = qMin(max, qint64(m_bytes.size()) - pos());
        // -1 tells the reader that no more will come, although size() still promises bytes.
        if (n <= 0)
            return -1;
        memcpy(data, m_bytes.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_claimed;
};

TEST(StreamToString, IsTheWholeContentFromTheFirstByteAndLeavesTheStreamAtItsEnd) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QBuffer buffer(&all);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // Starting in the middle shows that the position is ignored: 256 characters are expected, not
    // 156.
    ASSERT_TRUE(buffer.seek(100));
    const QString text = StreamToString(buffer);
    ASSERT_EQ(text.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(text[b].unicode(), b) << "one character per byte, of the same value";
    EXPECT_TRUE(buffer.atEnd());

    QBuffer empty;
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    EXPECT_EQ(StreamToString(empty), QString());
}

TEST(StreamToString, AStreamThatCannotBeReadWholeIsAnError) {
    // Four bytes arrive where ten are claimed, and the missing six must not pass silently as a
    // shorter text.
    ShortDevice shortDevice("four", 10);
    EXPECT_THROW(StreamToString(shortDevice), Error);

    QBuffer closed;
    EXPECT_THROW(StreamToString(closed), Error);
}

} // namespace
