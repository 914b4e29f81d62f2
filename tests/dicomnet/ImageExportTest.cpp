// Image > Export: the proposed names, the pane paths, and the files written through the save dialog, read back with
// ImageMagick's identify and dcmdump.
#include "SaveTestCommon.h"

#include "DicomOutput.h"
#include "ImageExport.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

using namespace savetest;

namespace {

// ---------------------------------------------------------------- names

IMAGE_TABLE ImageRow(const QString& date, const QString& time, const QString& type)
{
    IMAGE_TABLE r;
    r.STUDY_DATE = date;
    r.STUDY_TIME = time;
    r.TYPE_NAME = type;
    return r;
}

PATIENT_TABLE PatientRow(const QString& id, const QString& name)
{
    PATIENT_TABLE p;
    p.PATIENT_ID = id;
    p.PATIENT_NAME = name;
    return p;
}

TEST(ImageExportNames, ProposedNameBySaveFileType)
{
    const IMAGE_TABLE image = ImageRow("20240105", "101530", "PANORAMA");
    const PATIENT_TABLE patient = PatientRow("P1", "HONG");
    // Types 0 and 8 and the negative -3 give the same name as type 1. Type 5 adds the hour and
    // minute only: 101530 becomes 1015.
    const std::pair<int, const char*> cases[] = {
        {0, "P1_HONG_20240105_PANORAMA"}, {1, "P1_HONG_20240105_PANORAMA"},   {2, "HONG"},
        {3, "HONG_P1"},                   {4, "P1"},                          {5, "P1_HONG_20240105_1015_PANORAMA"},
        {6, "HONG_20240105"},             {7, "PANORAMA_P1_20240105"},        {8, "P1_HONG_20240105_PANORAMA"},
        {-3, "P1_HONG_20240105_PANORAMA"},
    };
    for (const auto& [type, name] : cases)
        EXPECT_EQ(ProposedExportName(type, image, patient), QLatin1String(name)) << type;
}

TEST(ImageExportNames, ProposedNameIsOneSafeComponent)
{
    const IMAGE_TABLE image = ImageRow("20240105", "101530", "PANO/TMJ");
    // Separators and control characters become one underscore each, and so does a pair of dots.
    // "../../etc/passwd" thus starts with four underscores, two for the dot pairs and two for the
    // slashes. In the type 3 case the five underscores stand for the carriage return, the line
    // feed, the joint between name and id, the dot pair and the backslash.
    const std::tuple<int, const char*, const char*, const char*> cases[] = {
        {2, "P1", "../../etc/passwd", "____etc_passwd"},
        {2, "P1", "..", "_"},
        {2, "P1", ".", "_"},
        {3, "..\\x", "KIM\tLEE\r\n", "KIM_LEE_____x"},
        {4, "a/b\\c", "", "a_b_c"},
        {7, "P1", "", "PANO_TMJ_P1_20240105"},
        {2, "P1", "Dr. Kim", "Dr. Kim"},  // a single dot is part of the name
    };
    for (const auto& [type, id, name, want] : cases) {
        const QString got = ProposedExportName(type, image, PatientRow(QString::fromUtf8(id), QString::fromUtf8(name)));
        EXPECT_EQ(got, QString::fromUtf8(want)) << name;
        // Checked apart from the table, so a wrong expected value there cannot let a path
        // separator or a parent folder through.
        EXPECT_FALSE(got.contains('/') || got.contains('\\') || got.contains("..") || got == ".") << name;
    }
}

TEST(ImageExportNames, PanePathsBasesAndLoadedRows)
{
    struct Case {
        std::vector<int> positions;
        std::vector<const char*> paths;
    };
    // The number after the name is the pane's index among the selected panes, not its grid
    // position: positions 0, 2 and 5 give no suffix, _1 and _2. When the first selected pane is
    // not at position 0, it gets _0 instead of the bare name. A single pane takes the bare name
    // wherever it sits.
    const Case cases[] = {
        {{0, 2, 5}, {"a", "a_1", "a_2"}},
        {{1, 2, 5}, {"a_0", "a_1", "a_2"}},
        {{0}, {"a"}},
        {{4}, {"a"}},
    };
    for (const Case& c : cases) {
        for (size_t k = 0; k < c.positions.size(); ++k)
            EXPECT_EQ(ExportPanePath("a", int(c.positions.size()), c.positions[k], int(k)), QLatin1String(c.paths[k]))
                << c.positions.size() << " panes, position " << c.positions[k];
    }

    // Only an extension of an export kind is cut off, in upper or lower case. The dot in "Dr. Kim"
    // and the unknown ".png" stay part of the name.
    const std::pair<const char*, const char*> bases[] = {
        {"/out/a.jpg", "/out/a"},          {"/out/a.TIF", "/out/a"},       {"/out/a", "/out/a"},
        {"/out.d/a", "/out.d/a"},          {"/out/Dr. Kim", "/out/Dr. Kim"}, {"/out/Dr. Kim.dcm", "/out/Dr. Kim"},
        {"/out/scan.png", "/out/scan.png"},
    };
    for (const auto& [chosen, base] : bases)
        EXPECT_EQ(ExportBaseOf(QLatin1String(chosen)), QLatin1String(base)) << chosen;

    // Row 0 only begins with the wanted file name, and rows 1 and 2 share a name and differ in
    // their UID, so a lookup by prefix or by name alone gives a wrong row.
    std::vector<IMAGE_TABLE> rows(4);
    rows[0].FILE_NAME = "pano1.dcm.bak";
    rows[1].FILE_NAME = "pano1.dcm";
    rows[1].SOPINSTANCE_UID = "1.1";
    rows[2].FILE_NAME = "pano1.dcm";
    rows[2].SOPINSTANCE_UID = "1.2";
    rows[3].FILE_NAME = "1.dcm";
    // The UID decides between rows with the same file name. With an unknown UID such as 9.9 the
    // first row of that name is taken, here row 1.
    EXPECT_EQ(FindLoadedRow(rows, "/store/P1/pano1.dcm", "1.2"), 2);
    EXPECT_EQ(FindLoadedRow(rows, "/store/P1/pano1.dcm", "9.9"), 1);
    EXPECT_EQ(FindLoadedRow(rows, "/store/P1/1.dcm", ""), 3);        // not "occurs in the path"
    // A matching UID does not make up for a different file name: row 1 has UID 1.1, yet the result
    // is -1.
    EXPECT_EQ(FindLoadedRow(rows, "/store/P1/xpano1.dcm", "1.1"), -1);
    EXPECT_EQ(FindLoadedRow(rows, "/store/P1/dcm", ""), -1);
}

// ---------------------------------------------------------------- the command

// Answers the export's save dialog once it shows: the kind's filter, the path, accept; or Cancel without a path.
struct DialogAnswer {
    // Counted from 1, in the order of the dialog's filters: 1 jpg, 2 bmp, 3 tif, 4 dcm.
    int kind = 1;
    QString path;
    bool ran = false;
    bool modal = false;
    bool confirmsOverwrite = false;
    QString title, proposed, defaultSuffix;
    QStringList filters;
    int polls = 0;
    // Context object of the timer. When the answer goes out of scope, a pending timer is dropped
    // with it, so the callback cannot run on a destroyed object.
    QObject guard;

    // Polling starts at construction, so the answer must be created before the export is started:
    // the modal dialog blocks the caller, and only the timer can reach it from inside the dialog's
    // event loop.
    DialogAnswer(int k, const QString& p) : kind(k), path(p) { Poll(); }
    static QFileDialog* Shown()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    void Poll()
    {
        QTimer::singleShot(20, &guard, [this] {
            QFileDialog* dlg = Shown();
            if (!dlg) {
                // Gives up after 3000 polls of 20 ms, about a minute. ran then stays false, which
                // the tests read as no dialog shown.
                if (++polls < 3000)
                    Poll();
                return;
            }
            // The dialog's state is copied before it is answered, because accept or reject closes
            // it.
            ran = true;
            modal = dlg->isModal() && QApplication::activeModalWidget() == dlg;
            title = dlg->windowTitle();
            // Qt's own dialog is required as well, since the name field looked up below exists
            // only there.
            confirmsOverwrite = !dlg->testOption(QFileDialog::DontConfirmOverwrite) &&
                                dlg->testOption(QFileDialog::DontUseNativeDialog);
            filters = dlg->nameFilters();
            defaultSuffix = dlg->defaultSuffix();
            auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            proposed = edit ? edit->text() : QStringLiteral("<no name field>");
            // Without a name field the dialog is cancelled, so a failed lookup ends in a failed
            // check and not in a dialog that stays open.
            if (path.isEmpty() || !edit) {
                dlg->reject();
                return;
            }
            // as a user does it: the folder, the kind, the name typed
            dlg->setDirectory(QFileInfo(path).absolutePath());
            dlg->selectNameFilter(filters.value(kind - 1));
            edit->setText(QFileInfo(path).fileName());
            // accept is protected in QFileDialog, but as a slot it can be called through the meta
            // object.
            QMetaObject::invokeMethod(dlg, "accept");
        });
    }
};

struct ImageExport : SaveGrid {
    QTemporaryDir out;
    std::vector<Stored> stored;

    // Three images of P1 at the given grid positions of a 3 x 2 grid, the first one marked.
    void ShowThree(const std::vector<int>& positions)
    {
        Layout(3, 2);
        for (int i = 0; i < 3; ++i) {
            // Numbered from the count of stored files, so a second call in the same test makes new
            // files and UIDs and does not reuse the earlier ones.
            const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.8888.%1").arg(stored.size() + 1);
            stored.push_back(MakeStored(QStringLiteral("e%1.dcm").arg(stored.size() + 1), uid, uid + ".0", "1"));
            CMedImage* image = Show(stored.back(), positions[size_t(i)]);
            ASSERT_NE(image, nullptr);
            if (i == 0)
                Mark(image);
        }
    }
    QString Out(const QString& name) const { return out.filePath(name); }
    // Folders are listed too, so a folder left behind also counts as something written.
    QStringList Written() const { return QDir(out.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }
};

TEST_F(ImageExport, EveryKindWritesItsFilesUnderTheChosenName)
{
    ASSERT_TRUE(out.isValid());
    ShowThree({0, 2, 5});
    struct Kind {
        int kind;
        const char* ext;
        const char* format;  // identify's %m; empty: a DICOM file for dcmdump
    };
    const Kind kinds[] = {{1, "jpg", "JPEG"}, {2, "bmp", "BMP"}, {3, "tif", "TIFF"}, {4, "dcm", ""}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.ext);
        // Each kind starts with an empty record, so the count of completion messages below belongs
        // to this export alone.
        tz::ClearRecordedMessageBoxes();
        const QString folder = Out(QLatin1String(k.ext));
        ASSERT_TRUE(QDir().mkpath(folder));
        DialogAnswer answer(k.kind, folder + QStringLiteral("/a.") + QLatin1String(k.ext));
        OnImageExport(grid.get());
        ASSERT_TRUE(answer.ran);
        EXPECT_TRUE(answer.modal);
        EXPECT_TRUE(answer.confirmsOverwrite);
        EXPECT_EQ(answer.title, "Export Image");
        EXPECT_EQ(answer.filters, ExportNameFilters());
        // Read before a filter is picked, so it is jpg for all four kinds.
        EXPECT_EQ(answer.defaultSuffix, "jpg");
        EXPECT_EQ(answer.proposed, "P1_HONG^GILDONG_20240105_PANORAMA");  // SaveFileType 1 by default
        QStringList names = QDir(folder).entryList(QDir::Files);
        names.sort();
        const QStringList expected = {QStringLiteral("a.") + QLatin1String(k.ext),
                                      QStringLiteral("a_1.") + QLatin1String(k.ext),
                                      QStringLiteral("a_2.") + QLatin1String(k.ext)};
        EXPECT_EQ(names, expected);
        for (int i = 0; i < 3; ++i) {
            const QString file = folder + QLatin1Char('/') + expected[i];
            if (*k.format) {
                const ToolResult r = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m"), file});
                // Compared by its beginning, so a longer format name such as BMP3 still passes.
                EXPECT_TRUE(r.out.trimmed().startsWith(QLatin1String(k.format))) << r.out.toStdString();
            } else {
                // The exported file keeps the SOP Instance UID of its source, which also proves
                // that file i came from image i.
                EXPECT_EQ(Element(file, "0008,0018"), stored[size_t(i)].row.SOPINSTANCE_UID);
                EXPECT_EQ(Element(file, "0028,0010"), "120");
            }
        }
        // One message for the whole export, not one for each of the three files.
        EXPECT_EQ(BoxesWithText(GetMultiString(20, 62)), 1) << BoxTexts();
    }
    // the mark is burned into the picture of the first pane (a lossless bitmap)
    const ToolResult px = RunTool(QStringLiteral("convert"),
                                  {Out("bmp/a.bmp"), QStringLiteral("-format"),
                                   QStringLiteral("%[fx:int(255*p{20,40}.r)],%[fx:int(255*p{20,40}.g)]"),
                                   QStringLiteral("info:")});
    const QStringList rg = px.out.trimmed().split(',');
    ASSERT_EQ(rg.size(), 2) << px.out.toStdString();
    EXPECT_GT(rg[0].toInt(), 200);
    EXPECT_LT(rg[1].toInt(), 60);
}

TEST_F(ImageExport, PanesAfterTheFirstPositionAreNumberedFromZero)
{
    ASSERT_TRUE(out.isValid());
    ShowThree({1, 2, 5});
    // Here the export is reached through the grid's command, where the test above calls
    // OnImageExport directly.
    InstallDicomOutput(grid.get());
    DialogAnswer answer(1, Out("a.jpg"));
    ASSERT_TRUE(grid->OnCommand(kCmdExportImage));
    ASSERT_TRUE(answer.ran);
    QStringList names = Written();
    names.sort();
    EXPECT_EQ(names, (QStringList{"a_0.jpg", "a_1.jpg", "a_2.jpg"}));

    // one selected pane at any position: the chosen name itself
    for (int i : {1, 2})
        grid->Pane(i)->m_bActive = false;
    // The pane left selected is not at position 0, yet its file gets no _0, because the suffix is
    // used only with several panes.
    DialogAnswer single(2, Out("one.bmp"));
    grid->OnCommand(kCmdExportImage);
    ASSERT_TRUE(single.ran);
    EXPECT_TRUE(QFileInfo(Out("one.bmp")).isFile());
    EXPECT_FALSE(QFileInfo::exists(Out("one_0.bmp")));
}

TEST_F(ImageExport, AFileThatCannotBeWrittenIsReported)
{
    ASSERT_TRUE(out.isValid());
    ShowThree({0, 2, 5});
    ASSERT_TRUE(QDir().mkpath(Out("a_1.jpg")));  // a folder where the second file should go
    DialogAnswer answer(1, Out("a.jpg"));
    OnImageExport(grid.get());
    ASSERT_TRUE(answer.ran);
    EXPECT_TRUE(QFileInfo(Out("a.jpg")).isFile());
    // A failed file does not stop the export: the third pane is still written after the second one
    // failed.
    EXPECT_TRUE(QFileInfo(Out("a_2.jpg")).isFile());
    // The completion message is left out when a file fails, and the single box shown names the
    // path that could not be written.
    EXPECT_EQ(BoxesWithText(GetMultiString(20, 62)), 0) << BoxTexts();
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u) << BoxTexts();
    const tz::MessageBoxCall box = tz::RecordedMessageBoxes()[0];
    EXPECT_EQ(box.text, GetMultiString(19, 136) + Out("a_1.jpg"));
    EXPECT_FALSE(grid->HasTimer(1));
}

TEST_F(ImageExport, CancelAndRefusalsWriteNothing)
{
    ASSERT_TRUE(out.isValid());
    ShowThree({0, 1, 2});

    // An empty path makes the answer reject the dialog. Cancelling is silent: no file and no
    // message.
    DialogAnswer cancel(1, QString());
    OnImageExport(grid.get());
    ASSERT_TRUE(cancel.ran);
    EXPECT_TRUE(Written().isEmpty());
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << BoxTexts();

    struct Case {
        const char* name;
        std::function<void(ImageExport&)> set;
        std::function<void(ImageExport&)> undo;
        QString text;
    };
    // Each case breaks one precondition and undo restores it, so the message seen has a single
    // cause. In the second case only the second image loses its row, and still the whole export is
    // refused, with no files for the other two.
    const Case cases[] = {
        {"authority 0", [](ImageExport& f) { f.grid->Config()->m_nAuthority = 0; },
         [](ImageExport& f) { f.grid->Config()->m_nAuthority = 1; }, GetMultiString(20, 25)},
        {"image without a loaded row", [](ImageExport& f) { f.grid->m_LoadList.erase(f.grid->m_LoadList.begin() + 1); },
         [](ImageExport& f) { f.grid->m_LoadList.insert(f.grid->m_LoadList.begin() + 1, f.stored[1].row); },
         GetMultiString(19, 131)},
        {"patient not listed", [](ImageExport& f) { f.browser.m_patients.clear(); },
         [](ImageExport& f) { f.browser.m_patients.push_back(f.patient); }, GetMultiString(20, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tz::ClearRecordedMessageBoxes();
        c.set(*this);
        // The path given is usable, so if the dialog did open, x.jpg would be written and the
        // checks below would fail.
        DialogAnswer answer(1, Out("x.jpg"));
        OnImageExport(grid.get());
        // The refusal has to come before the save dialog, so the user is not asked for a name in
        // vain.
        EXPECT_FALSE(answer.ran);
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u) << BoxTexts();
        EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, c.text);
        EXPECT_TRUE(Written().isEmpty());
        c.undo(*this);
    }
}

} // namespace
