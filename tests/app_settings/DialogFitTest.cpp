// The settings dialogs on a 1366 x 768 screen (the primary offscreen screen these tests run on): the window and its
// buttons lie within the available area, labels stand beside their fields, and the groups are not stretched.
#include "CConfigDlg.h"
#include "CSettingDlg.h"
#include "SettingsEnv.h"
#include "SettingsTestEnv.h"

#include "AppConfig.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>
#include <memory>

namespace {

QRect GlobalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// One row: the vertical centre of each lies within the height of the other.
bool SameRow(const QWidget* a, const QWidget* b)
{
    const QRect ra = GlobalRect(a), rb = GlobalRect(b);
    return ra.center().y() >= rb.top() && ra.center().y() <= rb.bottom() && rb.center().y() >= ra.top()
        && rb.center().y() <= ra.bottom();
}

template <class T> T* Find(const QWidget* dlg, const char* name)
{
    T* w = dlg->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The language pack for as long as the object lives; the earlier choice comes back afterwards.
class PackLanguage
{
public:
    explicit PackLanguage(int index) : m_old(GetSelectedLanguagePack()) { InitLangKind(index); }
    ~PackLanguage() { InitLangKind(m_old); }

private:
    int m_old;
};

struct Case
{
    const char* name;
    std::function<void(const ProgramHome&)> prepare; // INI values before the dialog is made
    int packLanguage;                                 // language pack of the captions from the pack
    std::function<std::unique_ptr<QDialog>()> make;
};

void Set(const ProgramHome& h, const char* section, const char* key, const char* value)
{
    h.Set(QString::fromLatin1(section), QString::fromLatin1(key), QString::fromLatin1(value));
}

void FiveViewers(const ProgramHome& h)
{
    Set(h, "3D", "VIEWER_COUNT", "5");
    for (int i = 0; i < 5; ++i) {
        h.Set(QStringLiteral("3D"), QStringLiteral("%1)3DVIEWER_TITLE").arg(i), QStringLiteral("Viewer %1").arg(i));
        h.Set(QStringLiteral("3D"), QStringLiteral("%1)3DVIEWER_PATH").arg(i), QStringLiteral("C:\\V%1\\Tesk3D.exe").arg(i));
    }
}

std::unique_ptr<QDialog> MakeSetting()
{
    return std::make_unique<CSettingDlg>();
}

std::unique_ptr<QDialog> MakeConfig()
{
    return std::make_unique<CConfigDlg>();
}

const Case kCases[] = {
    {"CSettingDlg_ko", [](const ProgramHome&) {}, 0, MakeSetting},
    {"CSettingDlg_en_twain",
     [](const ProgramHome& h) {
         Set(h, "LOCAL", kLanguageKey, "USA");
         Set(h, "TWAIN", "UseTwain", "1");
     },
     2, MakeSetting},
    // The tallest form: TWAIN on and the temperature group of the Chinese Kalsen models with local storage.
    {"CSettingDlg_zh_temperature",
     [](const ProgramHome& h) {
         Set(h, "LOCAL", kLanguageKey, "CHINA");
         Set(h, "LOCAL", kModeKey, "KALSEN");
         Set(h, "LOCAL", "FILE_TYPE", "0");
         Set(h, "TWAIN", "UseTwain", "1");
     },
     4, MakeSetting},
    {"CConfigDlg_en", FiveViewers, 2, MakeConfig},
    {"CConfigDlg_ko", FiveViewers, 0, MakeConfig},
};

} // namespace

class DialogFitTest : public SettingsTest
{
protected:
    // Saves a picture of the window as shown into the test's folder, and a copy below the build folder for a look
    // by eye.
    void GrabWindow(QWidget* w, const QString& name)
    {
        const QPixmap pix = w->grab();
        ASSERT_FALSE(pix.isNull());
        EXPECT_EQ(pix.size(), w->size());
        const QString file = QStringLiteral("fit-") + name + QStringLiteral(".png");
        EXPECT_TRUE(pix.save(m_home.filePath(file)));
        const QString dir = QStringLiteral(TZ_BINARY_DIR "/test-grabs");
        QDir().mkpath(dir);
        QFile::remove(dir + QLatin1Char('/') + file);
        EXPECT_TRUE(QFile::copy(m_home.filePath(file), dir + QLatin1Char('/') + file));
    }
};

TEST_F(DialogFitTest, RunsOnASmallLaptopScreen)
{
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1366, 768));
}

// Shown on the laptop screen, each dialog with its frame and its OK and Cancel buttons lies within the available
// area and needs no scrolling; the buttons are outside the scrolling part, so they stay in view; every label with
// a field stands before it on its row; no group is taller than its rows.
TEST_F(DialogFitTest, DialogsFitTheScreenWithTheirButtonsInView)
{
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_home.ini());
        c.prepare(m_home);
        PackLanguage pack(c.packLanguage);
        std::unique_ptr<QDialog> dlg = c.make();
        dlg->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(dlg->isVisible());

        EXPECT_TRUE(avail.contains(dlg->frameGeometry())) << dlg->frameGeometry().x() << "," << dlg->frameGeometry().y()
                                                          << " " << dlg->frameGeometry().width() << "x"
                                                          << dlg->frameGeometry().height();
        const auto* body = Find<QScrollArea>(dlg.get(), "body");
        ASSERT_NE(body, nullptr);
        for (const char* id : {"1", "2"}) {
            const auto* button = Find<QAbstractButton>(dlg.get(), id);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible()) << id;
            EXPECT_FALSE(body->isAncestorOf(button)) << id;
            EXPECT_TRUE(avail.contains(GlobalRect(button))) << id;
        }
        // On this screen every group shows without scrolling.
        EXPECT_FALSE(body->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(body->verticalScrollBar()->isVisible());

        // Labels of fields before the field on its row; the unit labels have no field and come after theirs.
        int labelled = 0;
        for (const QLabel* label : dlg->findChildren<QLabel*>()) {
            const QWidget* field = label->buddy();
            if (!field || !label->isVisibleTo(dlg.get()) || !field->isVisibleTo(dlg.get()))
                continue;
            ++labelled;
            EXPECT_TRUE(SameRow(label, field)) << label->text().toStdString();
            EXPECT_LE(GlobalRect(label).right(), GlobalRect(field).left()) << label->text().toStdString();
        }
        EXPECT_GT(labelled, 10);

        for (const QGroupBox* g : dlg->findChildren<QGroupBox*>()) {
            if (!g->isVisibleTo(dlg.get()))
                continue;
            EXPECT_LE(g->height(), g->sizeHint().height() + 2) << g->title().toStdString();
        }
        GrabWindow(dlg.get(), QString::fromLatin1(c.name));
    }
}

// On the second, smaller screen (1024 x 600) the window still fits it, the body scrolls and the buttons stay in
// view below it.
TEST_F(DialogFitTest, SmallerScreenScrollsTheBodyAndKeepsTheButtons)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen* small = screens.at(1);
    ASSERT_EQ(small->availableGeometry(), QRect(1366, 0, 1024, 600));
    // A window without a parent opens on the screen under the pointer.
    const QPoint pointer = QCursor::pos();
    QCursor::setPos(small->geometry().center());
    CSettingDlg dlg;
    dlg.show();
    QCursor::setPos(pointer);
    QCoreApplication::processEvents();
    EXPECT_TRUE(small->availableGeometry().contains(dlg.frameGeometry()))
        << dlg.frameGeometry().x() << "," << dlg.frameGeometry().y() << " " << dlg.frameGeometry().width() << "x"
        << dlg.frameGeometry().height();
    const auto* body = Find<QScrollArea>(&dlg, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->verticalScrollBar()->isVisible());
    for (const char* id : {"1", "2"}) {
        const auto* button = Find<QAbstractButton>(&dlg, id);
        EXPECT_TRUE(small->availableGeometry().contains(GlobalRect(button))) << id;
        EXPECT_GE(GlobalRect(button).top(), GlobalRect(body).bottom()) << id;
    }
    GrabWindow(&dlg, QStringLiteral("CSettingDlg_small_screen"));
}

// The unit of the refresh interval follows its field on the same row, and the box that enables it leads the row.
TEST_F(DialogFitTest, RefreshUnitStandsAfterTheInterval)
{
    CSettingDlg dlg;
    dlg.show();
    QCoreApplication::processEvents();
    const auto* unit = Find<QLabel>(&dlg, "1367");
    const auto* interval = Find<QLineEdit>(&dlg, "1038");
    const auto* box = Find<QCheckBox>(&dlg, "1364");
    ASSERT_TRUE(unit && interval && box);
    EXPECT_EQ(unit->text(), QStringLiteral("초"));
    EXPECT_TRUE(SameRow(unit, interval));
    EXPECT_GE(GlobalRect(unit).left(), GlobalRect(interval).right());
    EXPECT_TRUE(SameRow(box, interval));
    EXPECT_LE(GlobalRect(box).right(), GlobalRect(interval).left());
}

// The modality label of the DICOM storage group heads the radios of the image kinds on their first row.
TEST_F(DialogFitTest, ModalityLabelStandsBesideItsRadios)
{
    CConfigDlg dlg;
    dlg.show();
    QCoreApplication::processEvents();
    const auto* modality = Find<QLabel>(&dlg, "1167");
    const auto* first = Find<QRadioButton>(&dlg, "1210");
    ASSERT_TRUE(modality && first);
    EXPECT_EQ(modality->text(), GetMultiString(2, 13));
    EXPECT_TRUE(SameRow(modality, first));
    EXPECT_LE(GlobalRect(modality).right(), GlobalRect(first).left());
    // The radios are its field: nothing else shares its row on the left of the group.
    for (const char* id : {"1211", "1212", "1213"})
        EXPECT_TRUE(SameRow(modality, Find<QRadioButton>(&dlg, id))) << id;
}

// The viewer pages' labels come from the language pack like the dialog's other captions.
TEST_F(DialogFitTest, ViewerPageLabelsAreTranslated)
{
    FiveViewers(m_home);
    struct Expect { int pack; const char* title; const char* path; };
    const Expect cases[] = {{0, "제목", "경로"}, {2, "Title", "Path"}};
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.pack);
        PackLanguage pack(e.pack);
        CConfigDlg dlg;
        for (int i = 0; i < CConfigDlg::kMaxViewers; ++i) {
            const CConfigViewerSubDlg* page = dlg.Page(i);
            const QLabel* title = nullptr;
            const QLabel* path = nullptr;
            for (const QLabel* l : page->findChildren<QLabel*>()) {
                if (l->buddy() == page->m_editTitle)
                    title = l;
                if (l->buddy() == page->m_editPath)
                    path = l;
            }
            ASSERT_TRUE(title && path) << i;
            EXPECT_EQ(title->text(), GetMultiString(2, 33));
            EXPECT_EQ(path->text(), GetMultiString(2, 34));
            EXPECT_EQ(title->text(), QString::fromUtf8(e.title));
            EXPECT_EQ(path->text(), QString::fromUtf8(e.path));
        }
    }
}

// A caption that no language pack has keeps the built-in text instead of an empty label.
TEST_F(DialogFitTest, CaptionMissingFromEveryPackKeepsTheBuiltInText)
{
    PackLanguage pack(0);
    ASSERT_TRUE(GetMultiString(2, 9999).isEmpty());
    EXPECT_EQ(senv::Caption(2, 9999, "Title"), QStringLiteral("Title"));
    EXPECT_EQ(senv::Caption(2, 33, "Title"), QStringLiteral("제목"));
}
