/*
 * Exercises the generation and checking of DICOM UIDs under a root that can be changed at run
 * time. SetUidRoot() changes state shared by the whole process, and NewUid() builds on it, so each
 * test that touches the root holds a guard that resets it. Generated UIDs are passed back through
 * IsValidUid(), which ties the two sides together.
 */
#include "DicomUid.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace tz;

namespace {

// The root is process-wide: each test leaves the default behind.
struct DefaultRootAfterwards {
    // Runs also when a failed ASSERT returns from the test early, so a changed root does not leak
    // into the next one.
    ~DefaultRootAfterwards() { SetUidRoot(QString()); }
};

} // namespace

TEST(DicomUid, DefaultRootMakesValidUniqueUids)
{
    DefaultRootAfterwards reset;
    EXPECT_EQ(UidRoot(), QStringLiteral("1.2.276.0.7230010.3.1.4"));
    EXPECT_EQ(DefaultUidRoot(), UidRoot());
    QSet<QByteArray> seen;
    for (int i = 0; i < 20; ++i) {
        const QByteArray uid = NewUid();
        EXPECT_TRUE(uid.startsWith("1.2.276.0.7230010.3.1.4.")) << uid.constData();
        EXPECT_TRUE(IsValidUid(QString::fromLatin1(uid))) << uid.constData();
        seen.insert(uid);
    }
    // A repeated UID would collapse in the set and leave fewer than 20.
    EXPECT_EQ(seen.size(), 20);
}

TEST(DicomUid, ValidRootIsUsedAndTheFullLengthStillFits)
{
    DefaultRootAfterwards reset;
    // Spaces around the root are trimmed before it is checked and stored.
    EXPECT_TRUE(SetUidRoot(QStringLiteral("  1.2.826.0.1.3680043.9.7777 ")));
    EXPECT_EQ(UidRoot(), QStringLiteral("1.2.826.0.1.3680043.9.7777"));
    EXPECT_TRUE(NewUid().startsWith("1.2.826.0.1.3680043.9.7777."));

    const QString forty = QStringLiteral("1.2.826.0.1.3680043.9.7777.123456789.123");
    // 40 characters is the longest root accepted; with the dot after it, 23 of the 64 remain for
    // the generated part.
    ASSERT_EQ(forty.size(), 40);
    EXPECT_TRUE(SetUidRoot(forty));
    const QByteArray uid = NewUid();
    EXPECT_TRUE(uid.startsWith(forty.toLatin1() + '.')) << uid.constData();
    EXPECT_LE(uid.size(), 64);
    EXPECT_TRUE(IsValidUid(QString::fromLatin1(uid))) << uid.constData();

    EXPECT_TRUE(SetUidRoot(QString()));  // empty: back to the default
    EXPECT_EQ(UidRoot(), DefaultUidRoot());
}

TEST(DicomUid, InvalidOrTooLongRootIsRefusedAndTheDefaultStands)
{
    DefaultRootAfterwards reset;
    const char* const refused[] = {
        "1.2.x",                                      // not digits
        "1.2..3",                                     // empty component
        "1.2.03",                                     // leading zero
        "1.2.3.",                                     // trailing dot
        "1.2.826.0.1.3680043.9.7777.123456789.1234",  // 41 characters
        "1.2.\xd9\xa3",                               // a digit of another script
    };
    for (const char* root : refused) {
        // Starts from a valid custom root, so the checks below show that a refusal falls back to
        // the default instead of keeping 1.2.3.4.
        ASSERT_TRUE(SetUidRoot(QStringLiteral("1.2.3.4")));
        EXPECT_FALSE(SetUidRoot(QString::fromUtf8(root))) << root;
        EXPECT_EQ(UidRoot(), DefaultUidRoot()) << root;
        EXPECT_TRUE(NewUid().startsWith(DefaultUidRoot().toLatin1() + '.')) << root;
    }
}

TEST(DicomUid, ValidityOfAUid)
{
    EXPECT_TRUE(IsValidUid(QStringLiteral("0")));
    EXPECT_TRUE(IsValidUid(QStringLiteral("1.2.840.10008.1.1")));
    // 2 + 62 = 64 characters, the longest valid UID.
    EXPECT_TRUE(IsValidUid(QStringLiteral("1.") + QString(62, QLatin1Char('9'))));
    EXPECT_FALSE(IsValidUid(QStringLiteral("1.") + QString(63, QLatin1Char('9'))));  // 65 characters
    EXPECT_FALSE(IsValidUid(QString()));
    EXPECT_FALSE(IsValidUid(QStringLiteral(".1")));
    EXPECT_FALSE(IsValidUid(QStringLiteral("1.2 ")));
}
