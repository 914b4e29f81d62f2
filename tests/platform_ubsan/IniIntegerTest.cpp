// The integer reads of the INI layer at the ends of the 32-bit range. This program is built with the
// undefined-behaviour checker, which ends it at an overflowing sign instead of letting the result wrap by chance.
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <climits>

TEST(IniIntegerEnds, ValuesAtTheEndsOfTheRangeReadAsWindowsReadsThem)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"-2147483648", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483647", -INT_MAX},
        {"2147483648", INT_MIN},       // the 32-bit pattern
        {"4294967295", -1},
        {"-4294967295", 1},
        {"99999999999999999999", -1},  // held at 0xFFFFFFFF
        {"-99999999999999999999", 1},
        {"-0x80000000", INT_MIN},
        {"-", 0},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ints.ini"));
    QByteArray text = "[N]\r\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        text += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].text + "\r\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    const tz::IniFile::Contents all = tz::IniFile::ReadAll(path);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString key = QStringLiteral("k%1").arg(i);
        EXPECT_EQ(tz::IniFile::ReadInt(path, QStringLiteral("N"), key, 7), cases[i].value) << cases[i].text;
        EXPECT_EQ(all.Int(QStringLiteral("N"), key, 7), cases[i].value) << cases[i].text;
    }
}
