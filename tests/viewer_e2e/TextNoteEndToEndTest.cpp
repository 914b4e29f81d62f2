// A typed note in the real main view: the toolbar's Draw > Text, a click or a drag on a panorama, the note typed
// into the entry that opens there, ended by Enter or by a click beside it; the pane shows it in the text settings'
// colour and font, and the annotated save stores it burned into a new DICOM image, read back with DCMTK's dcmj2pnm.
#include "ViewerE2ECommon.h"

#include "AnnotatedSave.h"
#include "AppConfig.h"
#include "CToolbarDlg.h"
#include "DicomOutput.h"
#include "UiClock.h"
#include "common/RunTool.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace {
using namespace e2e;

constexpr int kFontPixels = 28;

// The text settings the tests write: magenta, bold, 28.
void WriteTextSettings()
{
    const QString ini = GetMainIniPath();
    const QString font = QStringLiteral("Overlay Font");
    tz::IniFile::WriteString(ini, font, "Red Color", "255");
    tz::IniFile::WriteString(ini, font, "Green Color", "0");
    tz::IniFile::WriteString(ini, font, "Blue Color", "255");
    tz::IniFile::WriteString(ini, font, "Font Size", QString::number(kFontPixels));
    tz::IniFile::WriteString(ini, font, "Bold", "1");
    tz::IniFile::WriteString(ini, font, "Italic", "0");
}

QFont NoteFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(kFontPixels);
    f.setBold(true);
    return f;
}

// Where the picture shows the note's colour: red and blue well above green (a grey picture has no such pixel).
std::vector<bool> NoteMask(const QImage& picture)
{
    std::vector<bool> mask(size_t(picture.width()) * size_t(picture.height()));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            mask[size_t(y) * size_t(picture.width()) + size_t(x)] =
                qRed(c) - qGreen(c) > 100 && qBlue(c) - qGreen(c) > 100;
        }
    return mask;
}

int Count(const std::vector<bool>& mask) { return int(std::count(mask.begin(), mask.end(), true)); }

// The text as it is to look over the picture without it: magenta, the note font, its top left at `at` of the
// image, through `toTarget`.
std::vector<bool> ExpectedMask(const QImage& without, const QString& text, QPointF at, const QTransform& toTarget)
{
    QImage img = without.convertToFormat(QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setTransform(toTarget);
    const QFont font = NoteFont();
    p.setFont(font);
    p.setPen(QColor(255, 0, 255));
    p.drawText(QPointF(at.x(), at.y() + QFontMetricsF(font).ascent()), text);
    p.end();
    return NoteMask(img);
}

double Overlap(const std::vector<bool>& a, const std::vector<bool>& b)
{
    int both = 0, either = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        both += a[i] && b[i] ? 1 : 0;
        either += a[i] || b[i] ? 1 : 0;
    }
    return either == 0 ? 0.0 : double(both) / either;
}

// The pixels of a DICOM file as DCMTK converts them to PNG.
QImage ReadDicomPixels(const QString& file, const QString& folder)
{
    const QString png = folder + QStringLiteral("/read_back.png");
    QFile::remove(png);
    const ToolResult r = RunTool(QStringLiteral("dcmj2pnm"), {QStringLiteral("+on"), file, png});
    if (r.code != 0)
        return QImage();
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

QAction* ActionOf(QMenu* menu, int command)
{
    for (QAction* a : menu->actions())
        if (a->data().toInt() == command)
            return a;
    return nullptr;
}

// Opens the toolbar's Draw menu and clicks its entry for the command.
void ClickDrawEntry(CToolbarDlg* toolbar, int command)
{
    QTest::mouseClick(toolbar->Button(kTbDraw), Qt::LeftButton);
    QMenu* menu = toolbar->DrawMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    QAction* entry = ActionOf(menu, command);
    ASSERT_NE(entry, nullptr) << command;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
    // the offscreen platform has no window manager to give the main window back its activation
    toolbar->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(toolbar->window()));
    QCoreApplication::processEvents();
}

// Keys as the keyboard sends them to whatever has the focus; each carries its character.
void TypeKeys(const QString& text)
{
    for (const QChar ch : text) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        const Qt::Key key = ch.unicode() < 0x80 ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, target, key, QString(ch), Qt::NoModifier);
    }
}

void PressKey(Qt::Key key)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
    QCoreApplication::processEvents();
}

QLineEdit* OpenEntry(CImageWnd* pane)
{
    for (QLineEdit* e : pane->findChildren<QLineEdit*>())
        if (e->isVisible())
            return e;
    return nullptr;
}

struct ClockAt {
    explicit ClockAt(const QDateTime& at) { SetUiClock([at] { return at; }); }
    ~ClockAt() { SetUiClock({}); }
};

// The main view on the patient's panoramas with the note settings, the text tool chosen from the Draw menu.
struct TextNote {
    EndToEnd e;
    CToolbarDlg* toolbar = nullptr;
    CImageWnd* pane = nullptr;
    CMedImage* image = nullptr;

    ::testing::AssertionResult Open()
    {
        e.grayPanoramas = true;
        WriteTextSettings();
        if (auto built = e.Build(); !built)
            return built;
        toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
        if (!toolbar)
            return ::testing::AssertionFailure() << "no toolbar";
        if (!e.OpenPatientPage("P1"))
            return ::testing::AssertionFailure() << "patient page";
        if (!e.grid->m_fnSaveAnnotatedImage)
            InstallDicomOutput(e.grid);
        e.ClickTab(5);
        const auto panes = e.FilledPanes();
        if (panes.empty())
            return ::testing::AssertionFailure() << "no panorama shown";
        pane = panes[0];
        image = pane->Image();
        // the user types into the window in front
        e.frame->activateWindow();
        if (!QTest::qWaitForWindowActive(e.frame.get()))
            return ::testing::AssertionFailure() << "the main window is not the active one";
        return ::testing::AssertionSuccess();
    }

    QTransform ToClient() const { return CMedImage::ImageToClientTransform(image->m_hImage, pane->rect()); }
    QPoint Client(QPointF imagePoint) const { return ToClient().map(imagePoint).toPoint(); }
    QPointF ImagePoint(QPoint client) const { return ToClient().inverted().map(QPointF(client)); }

    // A click, or a drag from `from` to `to` (client points).
    void Press(QPoint from, QPoint to) const
    {
        if (from == to) {
            QTest::mouseClick(pane, Qt::LeftButton, {}, from);
        } else {
            QTest::mousePress(pane, Qt::LeftButton, {}, from);
            QTest::mouseMove(pane, (from + to) / 2);
            QTest::mouseMove(pane, to);
            QTest::mouseRelease(pane, Qt::LeftButton, {}, to);
        }
        QCoreApplication::processEvents();
    }

    QImage PaneShot(const QString& name) const
    {
        pane->repaint();
        const QImage shot = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shot.save(ShotFolder() + "/" + name + ".png");
        return shot;
    }
};

enum class End { Enter, ClickBeside, Escape };
enum class Save { DrawMenu, PaneMenu };

struct NoteCase {
    const char* name;
    QPointF from, to;  // image points of the press and the release
    QString typed, other;  // the note, and a text that differs from it in one character
    End end;
    Save save;
};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }
class TextNoteEndToEnd : public ::testing::TestWithParam<NoteCase> {};

TEST_P(TextNoteEndToEnd, TypedNoteIsShownAndStoredByTheAnnotatedSave)
{
    const NoteCase& c = GetParam();
    TextNote t;
    ASSERT_TRUE(t.Open());
    RecordBoxes boxes(IDYES);
    ClickDrawEntry(t.toolbar, kCmdText);
    ASSERT_EQ(t.pane->m_nTool, int(kToolText));
    EXPECT_EQ(t.toolbar->PressedModeButton(), int(kTbDraw));

    const QImage before = t.PaneShot(QStringLiteral("text_note_before_%1").arg(c.name));
    const QPoint from = t.Client(c.from), to = t.Client(c.to);
    t.Press(from, to);
    EXPECT_TRUE(t.pane->m_bActive);
    QLineEdit* entry = OpenEntry(t.pane);
    ASSERT_NE(entry, nullptr) << "no entry opened where the user clicked";
    EXPECT_EQ(QApplication::focusWidget(), entry) << "the keys must go to the entry";
    const QPoint corner(std::min(from.x(), to.x()), std::min(from.y(), to.y()));
    EXPECT_TRUE(entry->geometry().adjusted(-4, -4, 4, 4).contains(corner)) << "the entry opens at the note's place";
    EXPECT_EQ(t.image->GetAnnotationMarkCount(), 0) << "nothing is drawn before the note is typed";

    TypeKeys(c.typed);
    EXPECT_EQ(entry->text(), c.typed);
    entry->window()->grab().save(ShotFolder() + QStringLiteral("/text_note_typing_%1.png").arg(c.name));
    if (c.end == End::Enter) {
        PressKey(Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), t.pane) << "after Enter the keys are the pane's again";
    } else {
        QTest::mouseClick(t.pane, Qt::LeftButton, {}, t.Client({560, 260}));
        QCoreApplication::processEvents();
        EXPECT_EQ(OpenEntry(t.pane), nullptr) << "the click beside the entry opens no new one";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return OpenEntry(t.pane) == nullptr; }, 5000));
    ASSERT_EQ(t.image->GetAnnotationMarkCount(), 1);
    ASSERT_EQ(t.image->m_AnnotationIds.size(), 1) << "the note is on the undo list";

    // The pane shows the note where it was typed, in the settings' colour and font.
    const QPointF topLeft(std::min(t.ImagePoint(from).x(), t.ImagePoint(to).x()),
                          std::min(t.ImagePoint(from).y(), t.ImagePoint(to).y()));
    const QImage shot = t.PaneShot(QStringLiteral("text_note_pane_%1").arg(c.name));
    const std::vector<bool> shown = NoteMask(shot);
    ASSERT_GT(Count(shown), 100) << "the pane shows no note";
    EXPECT_GT(Overlap(shown, ExpectedMask(before, c.typed, topLeft, t.ToClient())), 0.95);

    // Saved: the annotated copy beside the source.
    const QString source = t.image->m_strFilePath;
    {
        ClockAt clock(QDateTime(QDate(2025, 6, 2), QTime(9, 41, 7)));
        if (c.save == Save::DrawMenu) {
            ClickDrawEntry(t.toolbar, kCmdSaveAnnotated);
        } else {
            QTest::mouseClick(t.pane, Qt::RightButton, {}, t.Client({560, 260}));
            ASSERT_TRUE(QTest::qWaitFor([] { return VisibleMenu() != nullptr; }, 3000));
            QMenu* menu = VisibleMenu();
            QAction* save = ActionOf(menu, kCmdSaveImage);
            ASSERT_NE(save, nullptr);
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
            ASSERT_TRUE(QTest::qWaitFor([] { return VisibleMenu() == nullptr; }, 3000));
        }
    }
    QCoreApplication::processEvents();
    const QString copy = AnnotatedCopyPath(source, QStringLiteral("094107"));
    ASSERT_TRUE(QFileInfo(copy).isFile()) << copy.toStdString() << " " << boxes.Texts().join(" | ").toStdString();
    EXPECT_EQ(e2e::DumpValue(copy, "0020,000D"), e2e::DumpValue(source, "0020,000D"));

    const QImage stored = ReadDicomPixels(copy, t.e.store.path());
    ASSERT_FALSE(stored.isNull()) << "dcmj2pnm could not read the copy";
    int w = 0, h = 0;
    ASSERT_TRUE(ik::ImageInfo(t.image->m_hImage, &w, &h, nullptr));
    ASSERT_EQ(stored.size(), QSize(w, h));
    stored.save(ShotFolder() + QStringLiteral("/text_note_stored_%1.png").arg(c.name));
    const QImage plain = ReadDicomPixels(source, t.e.store.path());
    ASSERT_EQ(plain.size(), stored.size());
    EXPECT_EQ(Count(NoteMask(plain)), 0) << "the source stays as it was";
    const std::vector<bool> burned = NoteMask(stored);
    const double typed = Overlap(burned, ExpectedMask(plain, c.typed, topLeft, QTransform()));
    const double other = Overlap(burned, ExpectedMask(plain, c.other, topLeft, QTransform()));
    EXPECT_GT(typed, 0.95) << "the stored note is not the typed text";
    EXPECT_LT(other, typed - 0.05) << "the stored pixels do not tell the typed text from " << c.other.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Notes, TextNoteEndToEnd,
    ::testing::Values(NoteCase{"clickEnterDrawSave", {150, 90}, {150, 90}, QStringLiteral("Crown 11 check"),
                               QStringLiteral("Crown 17 check"), End::Enter, Save::DrawMenu},
                      NoteCase{"dragKoreanClickBesidePaneSave", {330, 150}, {140, 80},
                               QStringLiteral("치아 36 우식 확인"), QStringLiteral("치아 36 충식 확인"),
                               End::ClickBeside, Save::PaneMenu}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

struct EmptyCase {
    const char* name;
    QString typed;
    End end;
};
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }
class TextNoteLeftEmpty : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(TextNoteLeftEmpty, LeavesNoMark)
{
    const EmptyCase& c = GetParam();
    TextNote t;
    ASSERT_TRUE(t.Open());
    RecordBoxes boxes;
    ClickDrawEntry(t.toolbar, kCmdText);
    ASSERT_EQ(t.pane->m_nTool, int(kToolText));
    t.Press(t.Client({200, 120}), t.Client({200, 120}));
    QLineEdit* entry = OpenEntry(t.pane);
    ASSERT_NE(entry, nullptr);
    TypeKeys(c.typed);
    EXPECT_EQ(entry->text(), c.typed);
    if (c.end == End::ClickBeside) {
        QTest::mouseClick(t.pane, Qt::LeftButton, {}, t.Client({560, 260}));
        QCoreApplication::processEvents();
    } else {
        PressKey(c.end == End::Enter ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_EQ(QApplication::focusWidget(), t.pane);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return OpenEntry(t.pane) == nullptr; }, 5000));
    EXPECT_EQ(t.image->GetAnnotationMarkCount(), 0);
    EXPECT_TRUE(t.image->m_AnnotationIds.isEmpty());
    EXPECT_EQ(Count(NoteMask(t.PaneShot(QStringLiteral("text_note_empty_%1").arg(c.name)))), 0);

    // The tool stays: the next click opens a new entry, and a note typed there is kept.
    t.Press(t.Client({300, 60}), t.Client({300, 60}));
    ASSERT_NE(OpenEntry(t.pane), nullptr);
    TypeKeys(QStringLiteral("ok"));
    PressKey(Qt::Key_Return);
    EXPECT_EQ(t.image->GetAnnotationMarkCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TextNoteLeftEmpty,
    ::testing::Values(EmptyCase{"enterOnNothing", QString(), End::Enter},
                      EmptyCase{"escapeAfterTyping", QStringLiteral("Crown 11"), End::Escape},
                      EmptyCase{"blanksThenClickBeside", QStringLiteral("   "), End::ClickBeside}),
    [](const ::testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.name); });

}  // namespace
