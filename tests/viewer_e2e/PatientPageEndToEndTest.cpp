// The patient page in the real main view: a click on a patient row shows his details, lists his images, loads them
// into the viewer and numbers them in the strip; Down selects the next patient; a category tab shows the viewer, and
// a selection sent while it is in front changes nothing.
#include "ViewerE2ECommon.h"

#include "BrowserMessages.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CThumb.h"

#include <QAbstractButton>
#include <QLineEdit>

namespace {

QString FieldText(CSelPatForm* form, int id)
{
    auto* edit = qobject_cast<QLineEdit*>(form->Control(id));
    return edit ? edit->text() : QStringLiteral("<no field %1>").arg(id);
}

}  // namespace

TEST(PatientPageEndToEnd, ClickingAPatientShowsHisDetailsImagesPanesAndThumbnails)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    PATIENT_TABLE second = MakePatient("P2", "Second Patient");
    second.PATIENT_PHON2 = QStringLiteral("010-1234-5678");
    ASSERT_TRUE(InsertPatient(e.bdb.db, second, QString()));
    QDir().mkpath(e.store.filePath("P2"));
    const QString jpeg = e.store.filePath("p2.jpg");
    ASSERT_TRUE(e2e::Pattern({640, 320}, 7).save(jpeg, "JPG", 95));
    const QString uid = "1.2.826.0.1.3680043.9.7777.99";
    ASSERT_TRUE(e2e::MakeDicom(jpeg, e.store.filePath("P2/only.dcm"), "P2", uid, "DX"));
    ASSERT_TRUE(InsertImage(e.bdb.db, MakeImageRow("P2", uid, "only.dcm", "03", "00", "20231201")));
    CSelPatForm* form = e.tabs->SelPatForm();
    PATIENT_TABLE first;
    ASSERT_EQ(ReadPatient(e.bdb.db, "P1", &first), DB_FOUND);
    form->FillPatientList({first, second});
    CListCtrlPat* patients = form->PatientList();
    ASSERT_EQ(patients->topLevelItemCount(), 2);
    EXPECT_FALSE(form->HasCurrentPatient());  // filled, nobody selected

    e2e::ClickRow(patients, 0);
    EXPECT_EQ(FieldText(form, 1046), "P1");
    EXPECT_EQ(FieldText(form, 1047), "Test Patient");
    CListCtrlImg* images = form->ImageList();
    ASSERT_EQ(images->topLevelItemCount(), int(e.images.size()));
    EXPECT_EQ(images->topLevelItem(0)->text(0), "   1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    // Every image reached the strip, numbered in order, each thumbnail with a picture.
    ASSERT_EQ(e.strip->Count(), int(e.images.size()));
    for (int i = 0; i < e.strip->Count(); ++i) {
        const CThumb* t = e.strip->Thumb(i);
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->m_bitmap.isNull()) << i;
    }
    e.strip->grab().save(e2e::ShotFolder() + "/patient_page_strip.png");
    e.tabs->grab().save(e2e::ShotFolder() + "/patient_page.png");

    // Down moves the selection to the next patient and shows him.
    patients->setFocus();
    QTest::keyClick(patients, Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return FieldText(form, 1046) == "P2"; }, 10000));
    EXPECT_EQ(FieldText(form, 1047), "Second Patient");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    EXPECT_EQ(images->topLevelItemCount(), 1);

    // The panorama tab shows the viewer with the patient's panorama.
    QAbstractButton* pano = e.tabs->TabButton(5);
    ASSERT_NE(pano, nullptr);
    QTest::mouseClick(pano, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(e.tabs->CurrentTab(), 5);
    EXPECT_EQ(e.tabs->CurrentPage(), e.tabs->ImageViewForm());
    EXPECT_EQ(e.FilledPanes().size(), 1u);

    // A selection sent while the viewer is in front is dropped: details and lists stay those of P2.
    PATIENT_TABLE* p1 = patients->RecordOfRow(0);
    ASSERT_NE(p1, nullptr);
    tz::SendMessage(form, WM_SELECT_PATIENT, WPARAM(p1), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(FieldText(form, 1046), "P2");
    EXPECT_EQ(images->topLevelItemCount(), 1);
    EXPECT_FALSE(form->m_bImagesLoading);
}
