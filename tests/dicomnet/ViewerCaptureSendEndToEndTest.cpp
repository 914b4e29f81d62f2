// What a PACS (an Orthanc server of the test's own) files from the real main window's sends, read back with pydicom:
// the viewer's Image > DICOM send of a DX panorama, chosen from the pane's menu with the mouse, is a derived screen
// capture with burned-in annotations in a new series of the panorama's study; the image list's send of the stored
// records, from the list's menu, keeps the CT volume's slices as they are stored and the panorama in its series.
#include "SendE2ECommon.h"

#include "DicomSend.h"
#include "DicomStoreClient.h"
#include "ImageData.h"
#include "common/OrthancPeer.h"
#include "common/RunTool.h"

#include <QContextMenuEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
using namespace e2e;

// The attributes a PACS files an image by, as pydicom reads them from a file.
QJsonObject Attributes(const QString& file)
{
    const ToolResult r = Python(QStringLiteral(
                                    "import sys, json, pydicom\n"
                                    "d = pydicom.dcmread(sys.argv[1])\n"
                                    "def text(k):\n"
                                    "    v = d.get(k)\n"
                                    "    if v is None: return '<none>'\n"
                                    "    return '\\\\'.join(str(x) for x in v) if isinstance(v, pydicom.multival.MultiValue) else str(v)\n"
                                    "keys = ['ImageType', 'BurnedInAnnotation', 'StudyInstanceUID', 'SeriesInstanceUID',\n"
                                    "        'SOPInstanceUID', 'SOPClassUID', 'SeriesNumber', 'SeriesDescription',\n"
                                    "        'InstanceNumber', 'PatientID', 'BitsAllocated', 'Modality']\n"
                                    "print(json.dumps({k: text(k) for k in keys}))\n"),
                                {file});
    return r.code == 0 ? QJsonDocument::fromJson(r.out.toUtf8()).object()
                       : QJsonObject{{QStringLiteral("error"), r.out}};
}

// The elements where two files' data sets differ (file meta left aside), as pydicom compares them.
QString DatasetDifferences(const QString& a, const QString& b)
{
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\n"
                                               "x, y = pydicom.dcmread(sys.argv[1]), pydicom.dcmread(sys.argv[2])\n"
                                               "tags = sorted(set(e.tag for e in x) | set(e.tag for e in y))\n"
                                               "print(' '.join('(%04X,%04X)' % (t.group, t.element) for t in tags if x.get(t) != y.get(t)))\n"),
                                {a, b});
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("<pydicom: %1>").arg(r.out);
}

// Opens the menu of the target with a right click at `at` and clicks the entry titled `entry`. A list's menu comes
// with the context-menu event the window system sends after the right button (offscreen, the test sends it).
::testing::AssertionResult ChooseFromMenu(QWidget* target, QPoint at, const QString& entry, bool contextEvent = false)
{
    QTest::mouseClick(target, Qt::RightButton, {}, at);
    if (contextEvent) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &e);
    }
    if (!QTest::qWaitFor([] { return VisibleMenu() != nullptr; }, 5000))
        return ::testing::AssertionFailure() << "no menu";
    QMenu* menu = VisibleMenu();
    QAction* action = EntryTitled(menu, entry);
    if (!action)
        return ::testing::AssertionFailure() << "no entry " << entry.toStdString();
    QTest::mouseMove(menu, menu->actionGeometry(action).center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    return ::testing::AssertionSuccess();
}

TEST(ViewerCaptureSendEndToEnd, TheViewersSendIsADerivedCaptureAndTheImageListKeepsTheStoredImages)
{
    OrthancPeer pacs;
    ASSERT_TRUE(pacs.Start());
    QTemporaryDir received;
    EndToEnd e;
    e.images.resize(1);  // one DX panorama
    ASSERT_TRUE(e.Build());
    // A CT volume of four slices beside it.
    const int slices = 4;
    QStringList slicePaths;
    ASSERT_TRUE(AddCtVolume(e, slices, &slicePaths));
    CSelPatForm* form = e.OpenPatientPage(QStringLiteral("P1"));
    ASSERT_NE(form, nullptr);
    PointNode(e.view->m_Cfg, 1, pacs.DicomPort());
    PointNode(e.view->m_Cfg, kDicomCtNode, pacs.DicomPort());

    // The panorama alone in the viewer, selected with a click, sent from its menu.
    e.ClickTab(5);
    ASSERT_EQ(e.grid->m_nViewMode, kModePano);
    e.grid->SetLayout(1, 1, 0, 0);
    QCoreApplication::processEvents();
    const std::vector<CImageWnd*> panes = e.FilledPanes();
    ASSERT_EQ(panes.size(), 1u);
    CImageWnd* pane = panes[0];
    const QString source = pane->Image()->m_strFilePath;
    const QJsonObject original = Attributes(source);
    ASSERT_EQ(original.value(QStringLiteral("Modality")).toString(), QStringLiteral("DX"))
        << QJsonDocument(original).toJson().toStdString();
    QTest::mouseClick(pane, Qt::LeftButton, {}, pane->rect().center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane->m_bActive);
    RecordBoxes boxes;
    ASSERT_TRUE(ChooseFromMenu(pane, pane->rect().center(), GetMultiString(14, 47)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pacs.Instances().size() == 1; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.Shown(GetMultiString(19, 12)); }, 10000));

    const QString captureId = pacs.Instances().front();
    const QString capture = received.filePath(QStringLiteral("capture.dcm"));
    {
        QFile f(capture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_GT(f.write(pacs.File(captureId)), 0);
    }
    const QJsonObject got = Attributes(capture);
    auto value = [](const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); };
    const std::string both = QJsonDocument(got).toJson().toStdString() + QJsonDocument(original).toJson().toStdString();
    EXPECT_EQ(value(got, "ImageType"), QStringLiteral("DERIVED\\SECONDARY")) << both;
    EXPECT_EQ(value(got, "BurnedInAnnotation"), QStringLiteral("YES")) << both;
    EXPECT_EQ(value(got, "SOPClassUID"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7")) << both;
    EXPECT_EQ(value(got, "BitsAllocated"), QStringLiteral("8")) << both;
    EXPECT_EQ(value(got, "SeriesDescription"), QStringLiteral("Viewer capture")) << both;
    EXPECT_EQ(value(got, "PatientID"), QStringLiteral("P1")) << both;
    // The panorama's study, a series and an instance of its own.
    EXPECT_EQ(value(got, "StudyInstanceUID"), value(original, "StudyInstanceUID")) << both;
    EXPECT_NE(value(got, "SeriesInstanceUID"), value(original, "SeriesInstanceUID")) << both;
    EXPECT_NE(value(got, "SOPInstanceUID"), value(original, "SOPInstanceUID")) << both;
    EXPECT_NE(value(got, "SeriesNumber"), value(original, "SeriesNumber")) << both;
    EXPECT_FALSE(value(got, "SeriesNumber").isEmpty());
    EXPECT_EQ(DciodvfyErrors(capture), QSet<QString>());

    // The image list: the CT volume and the panorama's record, each from the list's menu.
    CListCtrlImg* list = form->ImageList();
    int ctRow = -1, panoRow = -1;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (const IMAGE_TABLE* r = list->Record(i)) {
            if (r->TYPE_NAME == QLatin1String("CT_3D"))
                ctRow = i;
            else if (r->TYPE_CODE == QLatin1String("03"))
                panoRow = i;
        }
    }
    ASSERT_GE(ctRow, 0);
    ASSERT_GE(panoRow, 0);
    for (const int row : {ctRow, panoRow}) {
        const int before = int(pacs.Instances().size());
        ClickRow(list, row);
        ASSERT_TRUE(ChooseFromMenu(list->viewport(), list->visualItemRect(list->topLevelItem(row)).center(),
                                   GetMultiString(14, 66), true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return LastDicomSendJob().IsValid() && LastDicomSendJob().IsSettled(); },
                                    60000));
        const int added = row == ctRow ? slices : 1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return pacs.Instances().size() == before + added; }, 30000))
            << pacs.Instances().size();
    }

    int sliceCopies = 0, panoCopies = 0;
    for (const QString& id : pacs.Instances()) {
        if (id == captureId)
            continue;
        const QString file = received.filePath(id + QStringLiteral(".dcm"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_GT(f.write(pacs.File(id)), 0);
        }
        const QJsonObject a = Attributes(file);
        if (value(a, "SOPInstanceUID").startsWith(QLatin1String("1.2.826.0.1.3680043.9.7."))) {
            // A slice arrives as stored, its UIDs and pixels among them; only the patient's name, doctor and exam
            // name may come from his record.
            const int k = value(a, "SOPInstanceUID").section(QLatin1Char('.'), -1).toInt() - 1;
            ASSERT_TRUE(k >= 0 && k < slices) << value(a, "SOPInstanceUID").toStdString();
            QStringList differences = DatasetDifferences(file, slicePaths[k]).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const char* fromRecord : {"(0008,0090)", "(0008,1030)", "(0010,0010)"})
                differences.removeAll(QLatin1String(fromRecord));
            EXPECT_EQ(differences, QStringList()) << k;
            const QJsonObject stored = Attributes(slicePaths[k]);
            for (const char* key : {"StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID", "ImageType"})
                EXPECT_EQ(value(a, key), value(stored, key)) << key;
            ++sliceCopies;
        } else {
            // The record's send stays a picture of the panorama's own series.
            EXPECT_EQ(value(a, "StudyInstanceUID"), value(original, "StudyInstanceUID"));
            EXPECT_EQ(value(a, "SeriesInstanceUID"), value(original, "SeriesInstanceUID"));
            EXPECT_FALSE(value(a, "ImageType").startsWith(QLatin1String("DERIVED")));
            EXPECT_NE(value(a, "SeriesDescription"), QStringLiteral("Viewer capture"));
            ++panoCopies;
        }
    }
    EXPECT_EQ(sliceCopies, slices);
    EXPECT_EQ(panoCopies, 1);
}

}  // namespace
