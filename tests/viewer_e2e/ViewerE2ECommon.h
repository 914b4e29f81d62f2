#pragma once
// The viewer inside the real main view, fed as the selected-patient form feeds it: a patient with panoramas,
// intra-oral and camera images in a store made with the DICOM tools.
#include "BrowserTestCommon.h"

#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMainFrame.h"
#include "CMedImage.h"
#include "CSWMainWnd.h"
#include "CSWThumbWnd.h"
#include "CSelPatForm.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CViriVedozaView.h"
#include "IniFile.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QProcess>
#include <QSet>
#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QContextMenuEvent>

#include <QTreeWidget>

namespace e2e {

struct StoredImage {
    QString file;  // in the patient's folder of the store
    QString type, sub;
    QSize size;
};

// A picture with enough structure that a blank pane cannot pass for it.
inline QImage Pattern(QSize size, int seed)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int v = (x * 255 / size.width() + y * 97 / size.height() + seed * 40) % 256;
            img.setPixel(x, y, qRgb(v, v, v));
        }
    return img;
}

inline bool Run(const QString& program, const QStringList& args, QString* output)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return false;
    *output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A DICOM file of the picture, with the patient and the study written into its header.
inline ::testing::AssertionResult MakeDicom(const QString& jpegSource, const QString& target, const QString& patientId,
                                     const QString& uid, const QString& modality)
{
    QString out;
    if (!Run("img2dcm", {jpegSource, target}, &out))
        return ::testing::AssertionFailure() << "img2dcm: " << out.toStdString();
    if (!Run("dcmodify", {"-nb", "-i", "(0010,0010)=Test^Patient", "-i", "(0010,0020)=" + patientId, "-i",
                          "(0008,0018)=" + uid, "-i", "(0008,0060)=" + modality, "-i", "(0008,0020)=20240105",
                          "-i", "(0008,0030)=101500", target},
             &out))
        return ::testing::AssertionFailure() << "dcmodify: " << out.toStdString();
    return ::testing::AssertionSuccess();
}

// A click on a row of a list (with modifiers), scrolled into view first.
inline void ClickRow(QTreeWidget* list, int row, Qt::KeyboardModifiers mods = {})
{
    QTreeWidgetItem* item = list->topLevelItem(row);
    ASSERT_NE(item, nullptr);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, list->visualItemRect(item).center());
    QCoreApplication::processEvents();
}

// One element's value as dcmdump prints it ("0010,0010"), or a text that says why there is none.
inline QString DumpValue(const QString& file, const char* tag)
{
    QString out;
    if (!Run("dcmdump", {"+P", QString::fromLatin1(tag), file}, &out))
        return QStringLiteral("<dcmdump failed>");
    const qsizetype open = out.indexOf('['), close = out.indexOf(']');
    return open >= 0 && close > open ? out.mid(open + 1, close - open - 1) : out.trimmed();
}

inline QString ShotFolder()
{
    const QString dir = QCoreApplication::applicationDirPath() + "/viewer_e2e_shots";
    QDir().mkpath(dir);
    return dir;
}

// Grabs a pane to a PNG and tells how many grey levels it shows.
inline int GrabLevels(QWidget* pane, const QString& name)
{
    const QImage shot = pane->grab().toImage();
    shot.save(ShotFolder() + "/" + name + ".png");
    QSet<QRgb> levels;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            levels.insert(shot.pixel(x, y));
    return int(levels.size());
}

inline void WheelOn(QWidget* w, int delta)
{
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

struct EndToEnd {
    EndToEnd() = default;
    // On another server than the shared test server (a private one of the test).
    explicit EndToEnd(const QString& factsPath) : bdb(factsPath) {}

    SchemaDb bdb;
    QTemporaryDir store;
    std::unique_ptr<CMainFrame> frame;
    CViriVedozaView* view = nullptr;
    CSWMainWnd* tabs = nullptr;
    CImageViewWnd* grid = nullptr;
    CSWThumbWnd* strip = nullptr;
    std::vector<StoredImage> images = {
        {"pano1.dcm", "03", "00", {640, 320}}, {"pano2.dcm", "03", "00", {600, 300}},
        {"pano3.dcm", "03", "00", {620, 310}}, {"io1.dcm", "05", "01", {300, 400}},
        {"io2.dcm", "05", "02", {300, 400}},   {"io3.dcm", "05", "03", {300, 400}},
        {"io4.dcm", "05", "04", {300, 400}},   {"io5.dcm", "05", "05", {300, 400}},
        {"cam1.dcm", "06", "01", {320, 240}},
    };
    // Panoramas stored as grey images rather than colour ones.
    bool grayPanoramas = false;
    // The database the view opens as the reservation database (empty: one that does not exist).
    QString reservationDatabase;
    // Shown as the program shows it at start-up, sized by the screen, instead of at 1600 by 1000.
    bool startUpSize = false;

    ::testing::AssertionResult Build()
    {
        if (!bdb.ready)
            return ::testing::AssertionFailure() << "no scratch database";
        bdb.db.Execute("update setting set IMAGE_PATH=?, HOSPITAL_NAME='Clinic' where SET_ID='0'", {store.path()});
        if (!InsertPatient(bdb.db, MakePatient("P1", "Test Patient"), QString()))
            return ::testing::AssertionFailure() << "patient row";
        QDir().mkpath(store.filePath("P1"));
        for (size_t i = 0; i < images.size(); ++i) {
            const StoredImage& s = images[i];
            const QString jpeg = store.filePath(QStringLiteral("src%1.jpg").arg(i));
            QImage picture = Pattern(s.size, int(i));
            if (grayPanoramas && s.type == QLatin1String("03"))
                picture = picture.convertToFormat(QImage::Format_Grayscale8);  // one-component JPEG: MONOCHROME2
            if (!picture.save(jpeg, "JPG", 95))
                return ::testing::AssertionFailure() << "source picture";
            const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.%1").arg(i + 1);
            auto made = MakeDicom(jpeg, store.filePath("P1/" + s.file), "P1", uid, s.type == "06" ? "XC" : "DX");
            if (!made)
                return made;
            QFile::remove(jpeg);
            IMAGE_TABLE row = MakeImageRow("P1", uid, s.file, s.type, s.sub, QStringLiteral("2024010%1").arg(i + 1));
            if (!InsertImage(bdb.db, row))
                return ::testing::AssertionFailure() << "image row " << s.file.toStdString();
        }
        frame = std::make_unique<CMainFrame>();
        frame->m_findOutside3DModule = [] { return false; };
        const QString mainDb = bdb.tdb.database;
        frame->m_prepareView = [mainDb, reservation = reservationDatabase](CViriVedozaView* v) {
            v->m_strMainDatabase = mainDb;
            v->m_strSecondDatabase = mainDb + "_second";
            v->m_strReservationDatabase = reservation.isEmpty() ? mainDb + "_reservation" : reservation;
        };
        if (!frame->LoadFrame())
            return ::testing::AssertionFailure() << "frame";
        view = qobject_cast<CViriVedozaView*>(frame->centralWidget());
        tabs = view ? dynamic_cast<CSWMainWnd*>(view->MainWnd()) : nullptr;
        grid = tabs ? tabs->Grid() : nullptr;
        strip = view ? qobject_cast<CSWThumbWnd*>(view->ThumbWnd()) : nullptr;
        if (!grid || !strip)
            return ::testing::AssertionFailure() << "panels";
        if (startUpSize) {
            frame->ShowAtStartUp();
        } else {
            frame->resize(1600, 1000);
            frame->show();
        }
        if (!QTest::qWaitForWindowExposed(frame.get()))
            return ::testing::AssertionFailure() << "not exposed";
        return ::testing::AssertionSuccess();
    }

    // As a click on the patient's row: the patient listed, his row selected, WM_SELECT_PATIENT with the list's record.
    ::testing::AssertionResult SelectPatient(const QString& id)
    {
        PATIENT_TABLE p;
        if (ReadPatient(bdb.db, id, &p) != DB_FOUND)
            return ::testing::AssertionFailure() << "no patient " << id.toStdString();
        CSelPatForm* form = tabs->SelPatForm();
        form->FillPatientList({p});
        form->PatientList()->SelectOnlyRow(0);
        PATIENT_TABLE* listed = form->PatientList()->RecordOfRow(0);
        if (!listed)
            return ::testing::AssertionFailure() << "patient not listed";
        if (tz::SendMessage(form, WM_SELECT_PATIENT, WPARAM(listed), 0) != 1)
            return ::testing::AssertionFailure() << "the selection started no load";
        return ::testing::AssertionSuccess();
    }

    // The patient's page as staff with every right see it, selected and settled; null when it did not get there.
    CSelPatForm* OpenPatientPage(const QString& id);

    void ClickTab(int tab)
    {
        QAbstractButton* button = tabs->TabButton(tab);
        ASSERT_NE(button, nullptr) << "no tab " << tab;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCoreApplication::processEvents();
    }

    // The panes of the current grid that show an image.
    std::vector<CImageWnd*> FilledPanes() const
    {
        std::vector<CImageWnd*> panes;
        for (int i = 0; i < grid->m_nCols * grid->m_nRows; ++i)
            if (CImageWnd* p = grid->Pane(i); p && p->isVisible() && p->Image())
                panes.push_back(p);
        return panes;
    }
};

// The pop-up menu on screen, if any.
// Waits (up to a minute) until the patient page has no job of its own running and the viewer has loaded.
inline bool Settled(EndToEnd& e, CSelPatForm* form)
{
    return QTest::qWaitFor(
        [&] {
            const CListCtrlImg* images = form->ImageList();
            return !images->IsDeleting() && !images->IsMoving() && !images->IsRewriting() &&
                   !form->IsEditingPatient() && !form->m_bImagesLoading && !e.grid->IsLoading();
        },
        60000);
}

inline CSelPatForm* EndToEnd::OpenPatientPage(const QString& id)
{
    view->m_Cfg.m_nAuthority = 1;
    if (!SelectPatient(id))
        return nullptr;
    CSelPatForm* form = tabs->SelPatForm();
    return Settled(*this, form) ? form : nullptr;
}

inline QMenu* VisibleMenu()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
            return menu;
    return nullptr;
}

inline QAction* EntryTitled(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The right-click on a row of a list: the pop-up of that row, or null when none shows.
inline QMenu* PopUpOnRow(QTreeWidget* list, int row)
{
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item)
        return nullptr;
    const QPoint local = list->visualItemRect(item).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, list->viewport()->mapToGlobal(local));
    QApplication::sendEvent(list->viewport(), &click);
    return VisibleMenu();
}

// A click on the entry where the menu shows it (the command may run a modal dialog before this returns).
inline void ClickEntry(QMenu* menu, QAction* entry)
{
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
}

// Opens the submenu of the entry with the keyboard and returns it once it shows.
inline QMenu* OpenSubmenu(QMenu* menu, const QString& text)
{
    QAction* entry = EntryTitled(menu, text);
    if (!entry || !entry->menu())
        return nullptr;
    menu->setActiveAction(entry);
    QTest::keyClick(menu, Qt::Key_Right);
    QMenu* sub = entry->menu();
    return QTest::qWaitFor([sub] { return sub->isVisible(); }, 3000) ? sub : nullptr;
}

}  // namespace e2e
