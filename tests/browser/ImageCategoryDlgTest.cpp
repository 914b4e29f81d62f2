// The image category dialog: the boxes it ticks from TABMODE, what APPLY writes, that closing writes nothing, and
// the settings dialog's category button opening it.
#include "viewer_e2e/BrowserTestCommon.h"

#include "AppConfig.h"
#include "CConfigDlg.h"
#include "CImageCategoryDlg.h"
#include "ImageSettings.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

namespace {

// The boxes ticked, as the bit numbers.
std::vector<int> Ticked(const CImageCategoryDlg& dlg)
{
    // Filled in ascending bit order, so the expected lists must be ascending too.
    std::vector<int> bits;
    for (int b = 0; b < CImageCategoryDlg::kBoxCount; ++b)
        if (dlg.Box(b)->isChecked())
            bits.push_back(b);
    return bits;
}

TEST(ImageCategoryDlg, TicksTheBoxesOfTheStoredBits)
{
    // The default 1023 sets bits 0 to 9, but there are boxes only for 0 to 8. 65544 is 65536 + 8,
    // which leaves 8 in the low 16 bits and so box 3; "257x" reads as 256 + 1, boxes 8 and 0.
    struct Case {
        std::optional<QString> stored;
        std::vector<int> ticked;
    } cases[] = {
        {std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // a missing key counts as 1023
        {QStringLiteral("65544"), {3}},                // bit 16 lies beyond the low 16 bits
        {QStringLiteral("24"), {3, 4}},
        {QStringLiteral("0"), {}},
        {QStringLiteral("abc"), {}},                   // no number: 0
        {QStringLiteral("257x"), {0, 8}},              // leading digits only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<missing>")).toStdString());
        // A new home for each case keeps a key stored by one case out of the next, which the
        // missing-key case depends on. The key is set before the dialog is built, and the boxes
        // are read without any further call.
        ProgramHome home;
        EnsureApp();
        if (c.stored)
            home.Set("LOCAL", "TABMODE", *c.stored);
        CImageCategoryDlg dlg;
        EXPECT_EQ(dlg.m_strIniPath, home.ini());
        EXPECT_EQ(Ticked(dlg), c.ticked);
    }
}

TEST(ImageCategoryDlg, LabelsAndControls)
{
    ProgramHome home;
    EnsureApp();
    CImageCategoryDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Image Category Setting");
    // The position in this table is the bit number. The ids do not rise with the bits: bit 0 is
    // 1202 and bit 5 is 1200, so neither can be computed from the other.
    const int ids[] = {1202, 1194, 1195, 1196, 1197, 1200, 1198, 1199, 1209};
    for (int b = 0; b < CImageCategoryDlg::kBoxCount; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(dlg.Box(b)->objectName(), QString::number(ids[b]));
        // Bits 0 to 7 take their labels from entries 2 to 9 of string group 16; bit 8 has a fixed
        // text.
        EXPECT_EQ(dlg.Box(b)->text(), b < 8 ? GetMultiString(16, b + 2) : QStringLiteral("DYNAMIC-TMJ"));
        EXPECT_FALSE(dlg.Box(b)->text().isEmpty());
    }
    EXPECT_EQ(dlg.ApplyButton()->text(), "APPLY");
    EXPECT_EQ(dlg.ApplyButton()->objectName(), "1201");
    dlg.adjustSize();
    ASSERT_TRUE(dlg.grab().save(QCoreApplication::applicationDirPath() + "/image_category_dlg.png"));
}

TEST(ImageCategoryDlg, ApplyWritesTheTickedBitsAndTheSnapshotSeesThem)
{
    struct Case {
        const char* what;
        std::optional<QString> stored;
        // An empty vector is not the same as none: it unticks every box, and APPLY must then write
        // "0" rather than leave the key alone.
        std::optional<std::vector<int>> tick;  // none: leave the boxes as read
        QString written;
    } cases[] = {
        {"the default as read", std::nullopt, std::nullopt, "511"},  // bit 9 of the default is not kept
        {"panorama and cephalo", std::nullopt, std::vector<int>{3, 4}, "24"},
        {"nothing ticked", QStringLiteral("24"), std::vector<int>{}, "0"},
        {"bit 16 dropped", QStringLiteral("65544"), std::nullopt, "8"},
        {"multi-TMJ only", QStringLiteral("1"), std::vector<int>{8}, "256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramHome home;
        EnsureApp();
        if (c.stored)
            home.Set("LOCAL", "TABMODE", *c.stored);
        // Brings the snapshot in line with this case's home first. There is no reload after APPLY,
        // so the dialog itself has to make Current() show the new bits.
        tz::ImageSettings::Reload();
        CImageCategoryDlg dlg;
        if (c.tick)
            for (int b = 0; b < CImageCategoryDlg::kBoxCount; ++b)
                dlg.Box(b)->setChecked(std::find(c.tick->begin(), c.tick->end(), b) != c.tick->end());
        QTest::mouseClick(dlg.ApplyButton(), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(home.Get("LOCAL", "TABMODE", "<absent>"), c.written);
        EXPECT_EQ(tz::ImageSettings::Current()->viewer.TabModeBits(), c.written.toInt());
    }
    // The snapshot outlives the loop, so it is read again here to keep the last case's value from
    // reaching later tests.
    tz::ImageSettings::Reload();
}

TEST(ImageCategoryDlg, ClosingWritesNothing)
{
    // Without a stored key, closing must leave it missing and not write the default; with one,
    // "24" must survive.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        ProgramHome home;
        EnsureApp();
        if (stored)
            home.Set("LOCAL", "TABMODE", "24");
        CImageCategoryDlg dlg;
        int result = -1;
        // Queued before exec, which blocks. Two boxes are flipped so that there is a change that
        // could be written before Escape closes the dialog.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.Box(0)->setChecked(!dlg.Box(0)->isChecked());
            dlg.Box(5)->setChecked(!dlg.Box(5)->isChecked());
            QTest::keyClick(&dlg, Qt::Key_Escape);
        });
        result = dlg.exec();
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(home.Get("LOCAL", "TABMODE", "<absent>"), stored ? "24" : "<absent>");

        // The close box the same way.
        CImageCategoryDlg again;
        QTimer::singleShot(0, &again, [&] {
            again.Box(2)->setChecked(!again.Box(2)->isChecked());
            again.close();
        });
        EXPECT_EQ(again.exec(), QDialog::Rejected);
        EXPECT_EQ(home.Get("LOCAL", "TABMODE", "<absent>"), stored ? "24" : "<absent>");
    }
}

TEST(ImageCategoryDlg, TheSettingsDialogsCategoryButtonOpensIt)
{
    ProgramHome home;
    EnsureApp();
    RecordBoxes boxes;
    // Connects the settings dialog's button to this dialog. The opener is a static setting of
    // CConfigDlg, so it is cleared at the end of the test.
    CImageCategoryDlg::InstallOpener();
    CConfigDlg cfg;
    auto* button = cfg.findChild<QPushButton*>("1016");
    ASSERT_NE(button, nullptr);
    bool seen = false;
    // Has to be queued before the click, because click() returns only after the modal dialog it
    // opens has closed. The dialog is then found as the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CImageCategoryDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        seen = true;
        for (int b = 0; b < CImageCategoryDlg::kBoxCount; ++b)
            dlg->Box(b)->setChecked(b == 3);
        QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
    });
    button->click();
    // Shows that the queued steps did reach the dialog; ticking box 3 alone then gives 1 << 3, the
    // "8" in the ini.
    EXPECT_TRUE(seen);
    EXPECT_EQ(home.Get("LOCAL", "TABMODE", "<absent>"), "8");
    CConfigDlg::SetImageCategoryOpener(nullptr);
    tz::ImageSettings::Reload();
}

}  // namespace
