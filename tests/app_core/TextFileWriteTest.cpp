// Texts written into an open file as 8-bit or UTF-8 bytes, without a terminator.
#include "Encoding.h"
#include "TextFileWrite.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

struct WriteCase {
    const char* name;
    QString text;
    QByteArray ansi; // in the locale's 8-bit encoding, UTF-8 on Debian
    QByteArray utf8;
};

TEST(TextFileWrite, WritesTheBytesOfEachTextWithoutTerminator)
{
    ASSERT_EQ(tz::LocaleCharset(), QByteArray("UTF-8"));
    const WriteCase cases[] = {
        {"ascii line", QStringLiteral("[Patient ID] = P1\r\n"), QByteArray("[Patient ID] = P1\r\n"),
         QByteArray("[Patient ID] = P1\r\n")},
        {"korean name", QStringLiteral("[Patient Name] = \uAE40\uBBFC\uC218"),
         QByteArray("[Patient Name] = \xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98"),
         QByteArray("[Patient Name] = \xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98")},
        {"empty", QString(), QByteArray(), QByteArray()},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer ansi, utf8;
        ansi.open(QIODevice::WriteOnly);
        utf8.open(QIODevice::WriteOnly);
        // Two writes in a row: nothing is put between or after them.
        EXPECT_TRUE(WriteAnsiString(c.text, ansi));
        EXPECT_TRUE(WriteAnsiString(c.text, ansi));
        EXPECT_TRUE(WriteUtf8String(c.text, utf8));
        EXPECT_EQ(ansi.data(), c.ansi + c.ansi);
        EXPECT_EQ(utf8.data(), c.utf8);
    }
}

TEST(TextFileWrite, ADeviceThatTakesNothingIsAFailure)
{
    QBuffer closed;
    EXPECT_FALSE(WriteAnsiString(QStringLiteral("x"), closed));
    EXPECT_FALSE(WriteUtf8String(QStringLiteral("x"), closed));
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(WriteAnsiString(QStringLiteral("x"), readOnly));
    EXPECT_FALSE(WriteAnsiString(QString(), readOnly));
}

} // namespace
