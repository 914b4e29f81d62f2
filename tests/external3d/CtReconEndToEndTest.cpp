// A stored CT reconstructed again from the real main view on the test database: the image list's reconstruct
// command on the CT row, Yes in the dialog, the stand-in Voluma32 in the program folder leaving DICOM slices made by
// DCMTK and reporting 100 on the channel, and the CT import storing them as a new CT of the patient.
#include "CtSeries.h"
#include "External3DTestCommon.h"
#include "ReconTestCommon.h"
#include "common/DcmDumpTags.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppConfig.h"
#include "CKalsenCTReconDlg.h"
#include "CListCtrlImg.h"
#include "ImageSettings.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "Viewer3DJobs.h"

#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Returns the last 3000 characters of the view's log, read as UTF-16, for the failure message of
// the long wait below. A log that cannot be opened gives a marker, so the message still tells that
// case from an empty log.
QString DayLog(CViriVedozaView* view)
{
    QFile f(view->LogFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf16(reinterpret_cast<const char16_t*>(f.readAll().constData())).right(3000)
                                       : QStringLiteral("<no log>");
}

TEST(CtReconE2E, TheReconstructCommandStoresTheLibrarysSlicesAsANewCtOfThePatient)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    InstallViewer3D();
    RecordBoxes boxes;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());

    // The stored CT keeps its project INI and raw projections beside its slices.
    ctseries::Volume volume;
    const QString made = ctseries::MakeStoredStudy(volume, e.store.path(), e.bdb.db);
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    // PROJECTINI holds the base name of the project files, without extension: CT_1_raw leads to
    // CT_1_raw.ini and CT_1_raw_0000.raw onwards. The files written below have to follow that
    // pattern.
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("update image set PROJECTINI='CT_1_raw' where SOPINSTANCE_UID=?"),
                           {ctseries::Row(volume).SOPINSTANCE_UID}));
    const QString study = e.store.filePath(QStringLiteral("P1/20240105/CT3D"));
    {
        QFile ini(study + QStringLiteral("/CT_1_raw.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // ImageCount=3 has to match the raw files written next, as a projection that cannot be
        // copied ends the job before the library is called. With no STITCH_MODE the job makes a
        // single pass over the three projections.
        ini.write("[Recon]\r\nNewRecon=1\r\n[PatientInfo]\r\nName=Test Patient\r\nChartNo=P1\r\n[CTSettings]\r\nImageCount=3\r\nDSD=600\r\n"
                  "[ReconSettings]\r\nrNS=64\r\nrNT=64\r\nVoxel_X=0.2\r\n");
    }
    for (int i = 0; i < 3; ++i) {
        QFile raw(study + QString::asprintf("/CT_1_raw_%04d.raw", i));
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        raw.write(QByteArray(128, char(i)));
    }

    // The library's slices: a volume of DICOM files made by DCMTK.
    ctseries::Volume result;
    // The result carries its own study and series UIDs but the same patient ID, so the import adds
    // a second CT under P1 and the count query below can find it.
    result.root = scratch.filePath(QStringLiteral("out"));
    result.filePath = QStringLiteral("R\\");
    result.fileName = QStringLiteral("slice");
    result.patientId = QStringLiteral("P1");
    result.studyUid = QStringLiteral("1.2.3.99");
    result.seriesUid = QStringLiteral("1.2.3.99.1");
    result.slices = 4;
    const QString sliceMade = ctseries::Make(result);
    ASSERT_TRUE(sliceMade.isEmpty()) << sliceMade.toStdString();
    // Named as the library names its slices: 0000.dcm, 0001.dcm, ...
    const QString sliceSource = scratch.filePath(QStringLiteral("slices"));
    ASSERT_TRUE(QDir().mkpath(sliceSource));
    for (int i = 0; i < result.slices; ++i)
        ASSERT_TRUE(QFile::copy(ctseries::SlicePath(result, i), sliceSource + QString::asprintf("/%04d.dcm", i)));
    EnvVar slices("TZ_RECON_SLICES", sliceSource);
    EnvVar record("TZ_RECON_RECORD", scratch.filePath(QStringLiteral("calls.txt")));

    ASSERT_TRUE(recontest::InstallStandInLibrary(tz::ProgramFolder(), QStringLiteral("Voluma32"), QStringLiteral("Voluma32.so")));
    // The mode goes to the INI and the settings are reloaded, but the view was built earlier, so
    // its own copy in m_Cfg is set by hand as well. V-LUMA selects the family that loads Voluma32.
    tz::IniFile::WriteString(GetMainIniPath(), QStringLiteral("LOCAL"), QString::fromLatin1(kModeKey), QStringLiteral("V-LUMA"));
    tz::ImageSettings::Reload();
    e.view->m_Cfg.m_strMode = QStringLiteral("V-LUMA");

    CSelPatForm* form = e.OpenPatientPage(QStringLiteral("P1"));
    ASSERT_NE(form, nullptr);
    const auto rows = form->Images();
    int ctRow = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].TYPE_CODE == QLatin1String("01"))
            ctRow = int(i);
    ASSERT_GE(ctRow, 0);
    const size_t before = rows.size();

    // Yes in the dialog when it comes up.
    bool answered = false;
    // The timer has to run before the command is sent: the dialog opens and is answered inside
    // OnCommand, where its event loop delivers these ticks. Started afterwards, the timer would
    // never get to click.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<CKalsenCTReconDlg*>(w); dlg && dlg->isVisible()) {
                // The buttons are found by object name. 1140 is the answer that sets
                // reconstruction mode 1, which reaches the library as mar=1 and is checked there.
                if (auto* yes = dlg->findChild<QPushButton*>(QStringLiteral("1140"))) {
                    answered = true;
                    yes->click();
                }
            }
    });
    poll.start(50);
    CListCtrlImg* list = form->ImageList();
    list->SelectOnlyRow(ctRow);
    std::unique_ptr<QMenu> menu(list->BuildPopupMenu(list));
    ASSERT_NE(menu, nullptr);
    list->OnCommand(kCmdImgReconstruct);
    poll.stop();
    ASSERT_TRUE(answered);

    // The job, the channel's 100 and the import that follows: a new CT row for the patient, the flag down.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Each poll opens a fresh query. The count must reach 2, the stored CT plus the imported
        // one, and the busy flag must be down too, since the row alone does not show that the job
        // has finished.
        CDBQuery q(e.bdb.db);
        return q.Open(QStringLiteral("select count(*) from image where PATIENT_ID='P1' and TYPE_CODE='01'"))
               && q.MoveNext() && q.GetFieldValue(0).toInt() == 2 && e.view->Session().m_bCTReconBusy == 0;
    }, 60000)) << boxes.Texts().join('|').toStdString() << " calls "
                  << recontest::ReadCalls(scratch.filePath(QStringLiteral("calls.txt"))).size() << " busy "
                  << e.view->Session().m_bCTReconBusy.load() << " log " << DayLog(e.view).toStdString();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();

    const auto calls = recontest::ReadCalls(scratch.filePath(QStringLiteral("calls.txt")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["mar"], QStringLiteral("1"));
    EXPECT_EQ(calls[0]["N"], QStringLiteral("3"));
    EXPECT_EQ(calls[0]["rNS"], QStringLiteral("64"));

    CDBQuery q(e.bdb.db);
    // Excluding the original's SOPINSTANCE_UID leaves the imported row as the one to examine.
    ASSERT_TRUE(q.Open(QStringLiteral("select FILE_PATH, FILE_NAME, STORAGE_NUM, IMAGE_NUM from image where "
                                      "PATIENT_ID='P1' and TYPE_CODE='01' and SOPINSTANCE_UID<>?"),
                       {ctseries::Row(volume).SOPINSTANCE_UID}));
    ASSERT_TRUE(q.MoveNext());
    const QString filePath = q.GetFieldValue(0), fileName = q.GetFieldValue(1);
    EXPECT_EQ(q.GetFieldValue(3).toInt(), result.slices);
    const QString first = tz::store::CtSlicePath(e.store.path(), filePath, fileName, 0);
    const QString second = tz::store::CtSlicePath(e.store.path(), filePath, fileName, 1);
    // Slice 0 is taken if it is on disk, otherwise slice 1, so the check holds whether the stored
    // numbering starts at 0 or 1.
    const QString existing = QFileInfo::exists(first) ? first : second;
    ASSERT_TRUE(QFileInfo::exists(existing)) << first.toStdString();
    EXPECT_EQ(DumpTags(existing)[QStringLiteral("(0010,0020)")].contains(QStringLiteral("P1")), true);
    // The list may catch up later than the database, so its growth past the earlier row count gets
    // a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Images().size() > before; }, 20000));
}

} // namespace
